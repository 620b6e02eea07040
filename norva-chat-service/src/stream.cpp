/*
 * Runs chat turns for streaming calls and passes their events on as JSON text. A single message
 * goes to deliver_message under one cancel flag. A drain works through the queued ids by way of
 * the DrainSteps callbacks until nothing is queued, a pass changes nothing or the busy waits run
 * out. It holds the session's claim while it works and gives it up before its last look at the
 * queue.
 */
#include "norva-chat-service/src/stream.hpp"

#include <chrono>
#include <optional>
#include <utility>

#include "norva-chat-service/src/delivery.hpp"
#include "norva-chat-service/src/outbox.hpp"
#include "norva-chat-service/src/registry.hpp"
#include "norva-json/src/record.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::chat_service {

namespace {

// Busy is kept apart from Failed because a busy pass is tried again and not counted as a turn.
enum class PassEnd { Delivered, Failed, Busy };

PassEnd run_pass(std::string_view session_id, const std::vector<std::string>& ids,
                 const DrainSteps& steps) {
  auto cancel = chat::new_chat_cancel();
  // Lives until the function returns, so the flag is unregistered after success and failure alike.
  // An error from registering itself is outside the try and ends the drain.
  const TurnRegistration registration = register_running_turn(session_id, cancel);
  try {
    steps.pass(ids, cancel);
    return PassEnd::Delivered;
  } catch (const sdk::SdkError& error) {
    return error.kind() == sdk::SdkErrorKind::SessionBusy ? PassEnd::Busy : PassEnd::Failed;
  } catch (...) {
    return PassEnd::Failed;
  }
}

}  // namespace

DrainResult drain_session(std::string_view session_id, const DrainSteps& steps) {
  std::optional<DrainClaim> claim = claim_drain(session_id);
  DrainResult result;
  if (!claim) {
    result.already_draining = true;
    return result;
  }
  unsigned busy_waits = 0;
  std::vector<std::string> previous;
  for (;;) {
    std::vector<std::string> ids = steps.list();
    if (ids.empty()) {
      // Release before the second look: whoever queues a message now sees no drain running
      // and starts one, or this look finds the message.
      claim.reset();
      if (steps.list().empty()) return result;
      std::optional<DrainClaim> again = claim_drain(session_id);
      // Another drain took the claim in between and will find the message.
      if (!again) return result;
      claim.emplace(std::move(*again));
      continue;
    }
    // `previous` is set after a counted pass, not after a busy one, so a retry with the same ids
    // is not mistaken for a standstill. If [a, b] fails and is still listed, the drain ends with
    // turns 1 and failed 1.
    if (ids == previous) return result;  // the last pass changed nothing
    switch (run_pass(session_id, ids, steps)) {
      case PassEnd::Busy:
        // The count runs across the whole call and is not reset by a delivered pass; the 121st
        // busy answer ends the drain.
        if (++busy_waits > kMaxBusyWaits) return result;
        steps.busy_wait();
        continue;
      case PassEnd::Failed: ++result.failed; break;
      case PassEnd::Delivered: break;
    }
    ++result.turns;
    previous = std::move(ids);
  }
}

chat::ChatEventSink stream_sink(const dispatch::EventSink& events) {
  // The sink refers to `events` without owning it, so it must not outlive the streaming call.
  return [&events](chat::ChatEvent event) { events(chat::chat_event_to_string(event)); };
}

std::string run_chat_turn_stream(dispatch::Call& call) {
  const auto params = json::parse_params<SendChatParams>(call.params);
  const chat::ChatEventSink sink = stream_sink(*call.events);
  auto cancel = chat::new_chat_cancel();
  chat::ChatLoopOutcome outcome;
  {
    const TurnRegistration registration = register_running_turn(params.session_id, cancel);
    outcome = deliver_message(call.kit, params.session_id, params.agent_key, params.content, sink,
                              cancel);
  }
  return json::to_json(outcome);
}

std::string drain_chat_stream(dispatch::Call& call) {
  const auto params = json::parse_params<DrainParams>(call.params);
  const chat::ChatEventSink sink = stream_sink(*call.events);
  sdk::NorvaKit& kit = call.kit;
  const DrainSteps steps{
      .list = [&] { return queued_message_ids(kit, params.session_id); },
      .pass =
          [&](const std::vector<std::string>& ids,
              const std::shared_ptr<chat::ChatCancel>& cancel) {
            drain_outbox(ids, kit, params.session_id, params.agent_key, sink, cancel);
          },
      .busy_wait = [&] { kit.env().sleep_for(std::chrono::milliseconds(500)); },
  };
  return json::to_json(drain_session(params.session_id, steps));
}

}  // namespace norva::chat_service
