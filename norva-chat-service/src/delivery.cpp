/*
 * Runs chat turns through a given runner and settles what a failure leaves behind. Typed text and
 * the outbox both become a TurnInput and meet in deliver_turn, which converts the error to the
 * chat form, reports queued messages as failed where that applies, and rethrows the converted
 * error. The outbox path reads each message's stored state and text first, so its turn holds what
 * was still waiting at that moment. The session helpers check that the conversation exists before
 * they read its scope and selected source.
 */
#include "norva-chat-service/src/delivery.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "norva-chat-service/src/chat_errors.hpp"
#include "norva-chat-service/src/outbox.hpp"
#include "norva-chat-service/src/prompt/sources.hpp"
#include "norva-chat-service/src/session_settings.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/value.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/log.hpp"

namespace norva::chat_service {

namespace {

constexpr std::string_view kLogTarget = "norva_chat_service::delivery";

// An exception_ptr can be inspected only by rethrowing it, hence the throw and catch. Anything
// that is not an SdkError counts as not busy.
bool is_session_busy(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const sdk::SdkError& e) {
    return e.kind() == sdk::SdkErrorKind::SessionBusy;
  } catch (...) {
    return false;
  }
}

std::string error_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// Marks the messages of a failed queued turn and tells the stream.
void report_failed_messages(const std::vector<std::string>& ids, sdk::NorvaKit& kit,
                            std::string_view session_id, const chat::ChatEventSink& sink,
                            const std::exception_ptr& failure) {
  // Marking is best effort: an error here is logged and must not replace the turn's own failure or
  // stop the event below. The notebook handle ends with the try block, before the sink runs.
  try {
    notebook_file::NotebookDb session = notebooks::resolve_notebook_ref(kit, session_id);
    set_message_ref(session, ids, kDeliveryFailed);
  } catch (const std::exception&) {
    sdk::log_warn(kLogTarget, "delivery: failed mark not written: {} session={}",
                  chat_error_text(std::current_exception()), session_id);
  }
  sink(chat::FailedEvent{ids, error_text(failure)});
}

}  // namespace

chat::ChatLoopOutcome deliver_turn(const TurnInput& input, sdk::NorvaKit& kit,
                                   std::string_view session_id, std::string_view agent_key,
                                   const chat::ChatEventSink& sink,
                                   const std::shared_ptr<chat::ChatCancel>& cancel,
                                   const TurnRunner& runner) {
  const std::vector<std::string> ids = input.queued_ids;
  try {
    return runner(input, kit, session_id, agent_key, sink, cancel);
  } catch (...) {
    // Converted once, up front, so that the busy check, the event text and the rethrown error all
    // rest on the same exception.
    const std::exception_ptr failure = chat_kit_error(std::current_exception());
    // After a busy session the messages keep their "queued" state, which drain_outbox requires, so
    // a later pass can still take them.
    if (input.queued && !is_session_busy(failure)) {
      report_failed_messages(ids, kit, session_id, sink, failure);
    }
    std::rethrow_exception(failure);
  }
}

chat::ChatLoopOutcome deliver_message(sdk::NorvaKit& kit, std::string_view session_id,
                                      std::string_view agent_key, std::string_view text,
                                      const chat::ChatEventSink& sink,
                                      const std::shared_ptr<chat::ChatCancel>& cancel,
                                      const TurnRunner& runner) {
  // Typed input has `queued` false, so a failure here marks no message and sends no failed event
  // from deliver_turn; the caller learns of it from the exception alone.
  return deliver_turn(TurnInput::typed(std::string(text)), kit, session_id, agent_key, sink, cancel,
                      runner);
}

chat::ChatLoopOutcome drain_outbox(const std::vector<std::string>& ids, sdk::NorvaKit& kit,
                                   std::string_view session_id, std::string_view agent_key,
                                   const chat::ChatEventSink& sink,
                                   const std::shared_ptr<chat::ChatCancel>& cancel,
                                   const TurnRunner& runner) {
  std::vector<std::string> kept;
  std::string joined;
  {
    notebook_file::NotebookDb session = notebooks::resolve_notebook_ref(kit, session_id);
    for (const std::string& id : ids) {
      // The state is read again here because a message may have been withdrawn or delivered since
      // the caller collected the ids.
      if (read_delivery_state(session, id) != kDeliveryQueued) continue;
      const std::optional<std::vector<uint8_t>> content = session.load_artifact_content(id);
      // Missing content becomes an empty text, which the blank check below then skips.
      const std::string text = json::utf8_lossy(
          content
              ? std::string_view(reinterpret_cast<const char*>(content->data()), content->size())
              : std::string_view());
      if (json::is_blank(text)) continue;
      // The separator depends on messages kept, not on position: "a", " ", "b" give "a\n\nb" with
      // two ids, and a blank first message leaves no leading gap.
      if (!kept.empty()) joined += "\n\n";
      joined += text;
      kept.push_back(id);
    }
  }
  // Thrown before deliver_turn is entered, so no message is marked and no event is sent.
  if (kept.empty()) {
    throw sdk::SdkError::with_text(sdk::SdkErrorKind::WorkflowRun, std::string(kNothingToDeliver));
  }
  return deliver_turn(TurnInput::from_queue(std::move(kept), std::move(joined)), kit, session_id,
                      agent_key, sink, cancel, runner);
}

std::optional<std::vector<std::string>> require_chat_session(sdk::NorvaKit& kit,
                                                             std::string_view session_id) {
  // The opened notebook serves only as an existence test and is dropped; the scope is read through
  // the handle resolved below.
  if (!notebooks::open_run_notebook(kit, session_id)) {
    throw sdk::SdkError::with_text(sdk::SdkErrorKind::NotebookScope,
                                   fmt::format("no chat session \"{}\"", session_id));
  }
  notebook_file::NotebookDb session = notebooks::resolve_notebook_ref(kit, session_id);
  return read_scope_meta(session);
}

SessionView open_chat_session(sdk::NorvaKit& kit, std::string_view session_id) {
  // Called for its exception on an unknown id. The returned scope is ignored, and scope and source
  // are then read through one handle.
  require_chat_session(kit, session_id);
  notebook_file::NotebookDb session = notebooks::resolve_notebook_ref(kit, session_id);
  SessionView view;
  view.session_id = std::string(session_id);
  view.scope = read_scope_meta(session);
  view.selected_source = cel_source_notebook(session, session_id);
  // With no scope the selection stands, while an empty scope list removes any selection. Scope
  // {"a"} with source "b" leaves the source out of the view; the stored selection is not changed.
  if (view.scope && view.selected_source &&
      std::find(view.scope->begin(), view.scope->end(), *view.selected_source) ==
          view.scope->end()) {
    view.selected_source.reset();
  }
  return view;
}

}  // namespace norva::chat_service
