/*
 * Runs one voice call as a coroutine loop that handles one ready item at a time: a server event, a
 * finished tool call, a host command from the audio or control lane, or the idle deadline.
 * run_voice_session connects and builds the Session, run_passes loops until something ends it, and
 * finish settles tools, saves what is left and closes the connection. A second coroutine reads
 * server events, and tools run on detached threads that answer through a mailbox. Those threads
 * and the host wake the loop through an armed flag, so it is disturbed only when it sleeps.
 */
#include "norva-voice/src/session/session.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>
#include <random>
#include <stop_token>
#include <thread>
#include <utility>

#include "norva-chat/src/repeats.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/text.hpp"
#include "norva-platform/src/mutex.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/log.hpp"
#include "norva-voice/src/denoise/noise_filter.hpp"
#include "norva-voice/src/error.hpp"
#include "norva-voice/src/realtime/socket.hpp"
#include "norva-voice/src/vocabulary/vocabulary.hpp"
#include "norva-voice/src/wake.hpp"

namespace norva::voice {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

constexpr std::string_view kLogTarget = "norva_sdk::voice";
// At 48000 bytes per second, 4800 bytes are 100 ms of audio; a manual turn with less is discarded
// by end_turn.
constexpr uint64_t kMinManualTurnBytes = 4800;
constexpr uint64_t kBytesPerSecond = 48000;
// How long a requested response may wait for the server's announcement before its entry is
// forgotten. The shorter window below applies when a request is to be cancelled before it was
// announced.
constexpr auto kPendingWindow = std::chrono::seconds(5);
constexpr auto kCancelWindow = std::chrono::milliseconds(1500);

uint64_t saturating_add(uint64_t a, uint64_t b) {
  // Comparing with max - a avoids the overflow that testing a + b would cause. A wrapped sum would
  // make the session's tool byte count look small again.
  return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

std::string optional_ms(std::optional<Clock::time_point> since, Clock::time_point now) {
  // A moment that has not occurred yet gives empty text, which the log shows as a blank and not as
  // 0 ms.
  if (!since) return {};
  return std::to_string(std::chrono::duration_cast<milliseconds>(now - *since).count());
}

// How turns end, as the logs name it: "Detected" or "Manual".
std::string_view turns_text(bool manual) {
  return json::debug_name(manual ? TurnMode::Manual : TurnMode::Detected);
}

bool is_interrupted_status(const std::optional<std::string>& status) {
  // A response that reports no status counts as completed.
  return status && (*status == "failed" || *status == "cancelled" || *status == "incomplete");
}

// A finished tool call on its way from its thread to the loop.
struct FinishedCall {
  std::string name;
  VoiceToolOutcome outcome;
};

// Where the tool threads leave their outcomes. Closed by the loop when it lets go of its calls;
// from then on outcomes are dropped and the waker is never called again.
class ToolMailbox {
 public:
  void set_waker(std::function<void()> waker) {
    const MutexLock lock(mutex_);
    waker_ = std::move(waker);
  }
  void post(FinishedCall call) {
    const MutexLock lock(mutex_);
    if (closed_) return;
    done_.push_back(std::move(call));
    // The waker runs under the lock, so close() cannot return while a call to it is still in
    // progress. It must therefore not call back into this mailbox; the one installed here only
    // flips a flag and posts to the executor.
    if (waker_) waker_();
  }
  std::optional<FinishedCall> take() {
    const MutexLock lock(mutex_);
    if (done_.empty()) return std::nullopt;
    FinishedCall call = std::move(done_.front());
    done_.pop_front();
    return call;
  }
  void close() {
    const MutexLock lock(mutex_);
    closed_ = true;
    waker_ = nullptr;
    done_.clear();
  }

 private:
  Mutex mutex_;
  std::deque<FinishedCall> done_ GUARDED_BY(mutex_);
  std::function<void()> waker_ GUARDED_BY(mutex_);
  bool closed_ GUARDED_BY(mutex_) = false;
};

// The reading side of the connection: one event at a time handed to the loop.
struct EventStream {
  EventStream(const asio::any_io_executor& executor, RealtimeReader r)
      : reader(std::move(r)), taken(executor), wake(executor) {}
  RealtimeReader reader;
  std::optional<std::optional<RealtimeEvent>> event;  // read and not yet handled; none = ended
  bool stopping = false;
  // `taken` tells the reader that the slot is free again; `wake` tells the loop that there is
  // news, from the reader, the host or a tool thread.
  Wake taken;
  Wake wake;
};

// Holds the stream by shared pointer, because it runs detached and may still be waiting in a read
// when the session has finished. It reads no further event until the loop has emptied the slot, so
// a slow loop slows the reading down instead of building a queue.
asio::awaitable<void> read_events(std::shared_ptr<EventStream> s) {
  while (!s->stopping) {
    std::optional<RealtimeEvent> event = co_await read_realtime_events(s->reader);
    // finish() may have set this while the read was waiting; the event is then dropped, since
    // nobody will take it.
    if (s->stopping) break;
    const bool last = !event.has_value();
    s->event = std::move(event);
    s->wake.notify();
    if (last) break;
    while (s->event && !s->stopping) co_await s->taken.wait(std::nullopt);
  }
}

// Turns an exception of a send into its text. A coroutine cannot await inside a catch block, so
// callers get a value and can go on sending afterwards; none means success.
template <class F>
asio::awaitable<std::optional<std::string>> attempt(F send) {
  try {
    co_await send();
  } catch (const std::exception& e) {
    co_return std::string(e.what());
  }
  co_return std::nullopt;
}

struct RunningCall {
  std::string name;
  std::stop_source stop;
};

struct TimingRecord {
  std::optional<Clock::time_point> speech_stopped;
  std::optional<Clock::time_point> response_created;
  // Start times by call id. An entry is removed when its call is logged, so no call is counted
  // twice in tool_ms.
  std::map<std::string, Clock::time_point, std::less<>> tool_started;
  uint64_t tool_count = 0;
  uint64_t tool_ms = 0;
  bool first_audio_logged = false;
};

enum class Source : uint8_t { Events, Tools, Audio, Idle, Control };
// Must equal the number of enumerators above: take_ready rotates modulo this number, and a source
// beyond it would never be looked at.
constexpr size_t kSources = 5;

// The loop's state for one connection. It refers to the spec, the inbox and the armed flag held by
// run_voice_session, so it must not outlive that coroutine. That function fills it with designated
// initializers, which have to follow the order of the members here.
struct Session {
  VoiceSessionSpec& spec;
  RealtimeSessionConfig config;
  RealtimeWriter writer;
  std::shared_ptr<EventStream> stream;
  std::shared_ptr<ToolMailbox> mailbox;
  LaneInbox& inbox;
  std::atomic<bool>& wake_armed;  // the waker hands news on only while this is set
  ThreadTurns turns;
  SessionTurnState state;
  UserTurnTracker tracker;
  VoiceToolLedger ledger;
  TimingRecord timing;
  PendingResponses pending;
  NoiseFilterSlot filter;
  std::optional<SendWatch> append_watch;  // bounds each microphone chunk's send
  std::map<std::string, RunningCall, std::less<>> running;
  std::optional<std::string> opening;
  SpokenReply transcript;
  // The source of the response's first text delta. Deltas from another source are ignored until
  // the next response, so the same reply is not collected twice.
  std::optional<std::string> delta_source;
  Clock::time_point last_activity = Clock::now();
  // Bytes sent to the service since the last clear or commit, counted after the noise filter. Only
  // manual turns make use of it, and set_turns resets it when they begin.
  uint64_t appended = 0;
  uint64_t response_tool_calls = 0;
  // Bytes of tool results given to the model over the whole session; it is not reset between
  // turns.
  uint64_t tool_bytes = 0;
  bool ready_sent = false;
  // Pending also covers a response that was asked for by a committed turn or the opening text;
  // active starts with the server's announcement. Both end with ResponseDone, and barge_in can
  // drop a pending one that was never announced.
  bool response_pending = false;
  bool response_active = false;
  bool cancel_sent = false;
  bool user_speaking = false;
  bool suppress_speech_stopped = false;
  // A response ended after calling tools, so another one must be requested once all results are
  // in.
  bool follow_up_owed = false;
  bool audio_closed = false;
  bool restart = false;
  bool manual = false;
  bool armed = false;  // wake_armed was set by this loop and not yet cleared

  const std::string& sid() const { return spec.session_id; }

  // The loop sleeps only after it armed the waker and then found nothing on a last look at its
  // sources: a command or outcome that came before the arming is seen by that look, one that
  // comes after it wakes the loop. While the loop works, nothing is handed over per command.
  bool arm_before_sleeping() {
    // True asks the caller for one more look at the sources; false, the second time round, lets it
    // sleep.
    if (armed) return false;
    wake_armed.store(true);
    armed = true;
    return true;
  }
  void disarm() {
    // The waker may already have cleared the shared flag with its exchange; storing false once
    // more changes nothing.
    if (!armed) return;
    wake_armed.store(false);
    armed = false;
  }
  // The pending queue can run on a clock given in the limits; the other times in the session come
  // from the steady clock directly.
  Clock::time_point queue_now() const { return spec.limits.now ? spec.limits.now() : Clock::now(); }
  void emit(VoiceEvent e) const {
    if (spec.events) spec.events(std::move(e));
  }
  void emit_error(std::optional<std::string> failure) const {
    if (failure) emit(event::Error{std::move(*failure)});
  }
  bool restart_requested() const { return spec.restart && spec.restart->load(); }

  // ---- latency lines
  void mark_speech_stopped() {
    // Tool counts restart here and not at a new response, so that the audio of a follow-up
    // response is logged with the tools that the same user turn needed before it.
    timing.speech_stopped = Clock::now();
    timing.tool_count = 0;
    timing.tool_ms = 0;
    timing.first_audio_logged = false;
  }
  void mark_response_created() {
    timing.response_created = Clock::now();
    timing.first_audio_logged = false;
  }
  void log_first_audio() {
    if (timing.first_audio_logged) return;
    timing.first_audio_logged = true;
    const Clock::time_point now = Clock::now();
    sdk::log_info(kLogTarget,
                  "voice: first audio session={} ms_since_speech_stopped={} "
                  "ms_since_response_created={} tools_before_audio={} tool_ms_before_audio={}",
                  sid(), optional_ms(timing.speech_stopped, now),
                  optional_ms(timing.response_created, now), timing.tool_count, timing.tool_ms);
  }
  void log_response_done(const std::optional<std::string>& status) const {
    const Clock::time_point now = Clock::now();
    sdk::log_info(kLogTarget,
                  "voice: response done session={} ms_since_speech_stopped={} "
                  "ms_since_response_created={} tools={} tool_ms={} status={}",
                  sid(), optional_ms(timing.speech_stopped, now),
                  optional_ms(timing.response_created, now), timing.tool_count, timing.tool_ms,
                  status.value_or(""));
  }
  void log_tool_finished(std::string_view call_id, bool ok) {
    const auto it = timing.tool_started.find(call_id);
    // A call without a start time, such as one for an unavailable tool, is not logged.
    if (it == timing.tool_started.end()) return;
    const uint64_t ms = static_cast<uint64_t>(
        std::chrono::duration_cast<milliseconds>(Clock::now() - it->second).count());
    timing.tool_started.erase(it);
    timing.tool_ms += ms;
    ++timing.tool_count;
    sdk::log_info(kLogTarget, "voice: tool finished session={} call_id={} ms={} ok={}", sid(),
                  call_id, ms, ok);
  }

  // ---- turn control
  asio::awaitable<bool> interrupt_response() {
    // An announced response is cancelled at the server, and counts as cancelled even if that send
    // fails. One only asked for is marked in the queue and cancelled when ResponseCreated arrives.
    // The result tells whether there was anything to cancel.
    if (response_active) {
      (void)co_await attempt([&] { return cancel_response(writer); });
      cancel_sent = true;
      co_return true;
    }
    co_return pending.cancel(queue_now());
  }

  asio::awaitable<void> barge_in() {
    // Sends no second cancel for the same response.
    if (!response_pending || cancel_sent) co_return;
    const bool cancelling = co_await interrupt_response();
    // Nothing is active and no recent request is left, so no ResponseDone can be counted on to
    // clear the flag. Left set, it would hold back tool follow-ups and a restart.
    if (!cancelling) response_pending = false;
  }

  // False when the call must end. Fifty of these a second: the event is written into the
  // writer's kept text and handed to the socket's own write, with one clock reading per chunk.
  asio::awaitable<bool> forward_audio(std::vector<uint8_t> chunk) {
    const Clock::time_point now = Clock::now();
    // Set before filtering, so a chunk that yields nothing to send still shows that the host is
    // there.
    last_activity = now;
    std::vector<uint8_t> bytes =
        spec.options->noise_filter ? feed_noise_filter(&filter, chunk) : std::move(chunk);
    if (bytes.empty()) co_return true;
    WebSocketConnection& socket = writer.socket();
    // Created with the first chunk, because it needs the coroutine's executor, and then reused for
    // every later one.
    if (!append_watch) {
      append_watch.emplace(co_await asio::this_coro::executor, spec.limits.append,
                           [&socket] { socket.abort(); });
    }
    append_watch->begin(now);
    // Chunks that already wait behind this one (a backlog the host built up) are sent right
    // after it, so the socket may gather them; the last of them goes out at once.
    const auto [ec, written] = co_await socket.write_text_result(input_audio_text(writer, bytes),
                                                                 inbox.pending_audio() > 0);
    (void)written;
    std::optional<std::string> failure;
    if (ec) failure = send_failure_message(ec);
    // When the watch has run out it has aborted the socket, and the write may report that abort.
    // This message replaces it, so the host learns of the timeout.
    if (!append_watch->end()) failure = "The voice service stopped accepting audio.";
    if (failure) {
      emit(event::Error{std::move(*failure)});
      co_return false;
    }
    appended += bytes.size();
    co_return true;
  }

  asio::awaitable<void> start_turn() {
    if (!manual) co_return;
    // Audio sent since the last turn is still in the server's buffer and would otherwise become
    // the start of this turn.
    if (appended != 0) {
      appended = 0;
      emit_error(co_await attempt([&] { return clear_input_audio(writer); }));
    }
    co_await barge_in();
    emit(event::SpeechStarted{});
  }

  asio::awaitable<void> end_turn() {
    if (!manual) co_return;
    mark_speech_stopped();
    chat::clear_session_repeats(chat::process_repeat_registry(), sid());
    emit(event::SpeechStopped{});
    // Resets the count on every path. A turn of 2400 bytes is reported as discarded with 2400 *
    // 1000 / 48000 = 50 ms; one of 0 bytes is reported too, but has nothing to clear at the
    // server.
    const uint64_t n = std::exchange(appended, 0);
    if (n < kMinManualTurnBytes) {
      if (n != 0) emit_error(co_await attempt([&] { return clear_input_audio(writer); }));
      emit(event::TurnDiscarded{n * 1000 / kBytesPerSecond});
      co_return;
    }
    // Must come before the push below: cancelling marks every entry in the queue, and would also
    // mark the response to this very turn.
    co_await barge_in();
    if (std::optional<std::string> failure =
            co_await attempt([&] { return commit_input_audio(writer); })) {
      emit(event::Error{std::move(*failure)});
      co_return;
    }
    response_pending = true;
    pending.push(queue_now());
  }

  asio::awaitable<void> set_turns(bool to_manual) {
    // Asking for the mode already in use must not clear audio or send an update.
    if (to_manual == manual) co_return;
    manual = to_manual;
    config.manual_turns = to_manual;
    pending.prune(queue_now());
    emit_error(co_await attempt([&] { return update_turn_detection(writer, config); }));
    if (to_manual) {
      appended = 0;
      // The user was speaking when the host took over the turns. The host hears of the stop now,
      // and the server's own stop event, should it still come, is swallowed once.
      if (user_speaking) {
        user_speaking = false;
        suppress_speech_stopped = true;
        emit(event::SpeechStopped{});
      }
      // Brings the server's buffer in line with the count of zero, so the first manual turn starts
      // empty.
      emit_error(co_await attempt([&] { return clear_input_audio(writer); }));
    }
    sdk::log_info(kLogTarget, "voice: turns switched session={} turns={}", sid(),
                  turns_text(to_manual));
  }

  asio::awaitable<void> send_user_text(std::string_view raw) {
    const std::string text(json::trim_unicode(raw));
    if (text.empty()) co_return;
    chat::clear_session_repeats(chat::process_repeat_registry(), sid());
    // Saves speech that is still being collected first, so the thread keeps spoken and typed turns
    // in order.
    turns.flush_user_turn(tracker, state);
    if (turns.save_voice_turn("user", text)) ++state.turns;
    emit(event::UserTranscript{text, true});
    co_await barge_in();
    // The session is not ready yet, so the opening text is still waiting. It goes ahead of the
    // typed text as a plain message, and clearing it keeps send_opening_text from sending it
    // again.
    if (opening) {
      const std::string first = std::move(*opening);
      opening.reset();
      emit_error(co_await attempt([&] { return create_user_message(writer, first); }));
    }
    // With tool calls open, the text is only added to the conversation: the response that follows
    // the tool results will answer it. Otherwise a response is requested at once.
    if (!running.empty() || response_tool_calls != 0 || follow_up_owed) {
      emit_error(co_await attempt([&] { return create_user_message(writer, text); }));
    } else if (std::optional<std::string> failure =
                   co_await attempt([&] { return send_text_and_respond(writer, text); })) {
      emit(event::Error{std::move(*failure)});
    } else {
      pending.push(queue_now());
    }
  }

  asio::awaitable<void> send_opening_text() {
    if (!opening) co_return;
    const std::string text = std::move(*opening);
    // Cleared before the send, so the text goes out at most once, even when sending fails.
    opening.reset();
    if (std::optional<std::string> failure =
            co_await attempt([&] { return send_text_and_respond(writer, text); })) {
      emit(event::Error{std::move(*failure)});
      co_return;
    }
    response_pending = true;
    pending.push(queue_now());
  }

  asio::awaitable<void> request_response() {
    if (std::optional<std::string> failure =
            co_await attempt([&] { return create_response(writer); })) {
      emit(event::Error{std::move(*failure)});
      co_return;
    }
    pending.push(queue_now());
    // With a restart waiting, run_passes would find the session idle on its next pass and leave
    // before this response was announced. The flag keeps it until ResponseDone.
    if (restart_requested()) response_pending = true;
  }

  // ---- the reply's text
  // Keeps and relays what the reply's bound leaves of `delta`; the first delta past the bound
  // is logged and reported once, the rest of the response's text is dropped unseen.
  void collect_reply(std::string_view delta) {
    // The state before the append tells the delta that crosses the bound from later ones. The
    // crossing delta still passes on the part that fits and triggers the warning; later ones emit
    // nothing.
    const bool was_cut = transcript.cut();
    const std::string_view kept = transcript.append(delta);
    if (!transcript.cut() || !kept.empty()) emit(event::AssistantDelta{std::string(kept)});
    if (was_cut || !transcript.cut()) return;
    sdk::log_warn(kLogTarget, "voice: reply cut at its bound session={} chars={}", sid(),
                  kSpokenReplyChars);
    emit(event::Error{fmt::format(
        "The assistant's reply passed {} characters; the rest of its text is not shown or kept.",
        kSpokenReplyChars)});
  }

  // ---- tool calls
  asio::awaitable<void> dispatch_tool(realtime_event::FunctionCall call) {
    ++state.tool_calls;
    // Unavailable tools count as well, so ResponseDone also requests a follow-up for their error
    // output.
    ++response_tool_calls;
    json::Value arguments = parse_tool_arguments(call.arguments);
    emit(event::ToolUse{call.call_id, call.name, arguments});
    ledger.record_pending(call.call_id, call.name, arguments);
    chat::ToolHandle tool = spec.agent_tools ? spec.agent_tools->lookup_available_tool(
                                                   spec.resolved_agent_key, call.name)
                                             : nullptr;
    // Answered on the spot with an error the model can read. No running entry is made, so this
    // call never delays the follow-up.
    if (!tool) {
      const std::string message = tool_not_available_text(call.name);
      ledger.record_output(call.call_id, message);
      emit(event::ToolResult{call.call_id, message, std::nullopt, std::nullopt});
      const std::string output = tool_error_json(message);
      emit_error(co_await attempt(
          [&] { return send_function_call_output(writer, call.call_id, output); }));
      co_return;
    }
    timing.tool_started.insert_or_assign(call.call_id, Clock::now());
    VoiceToolRun run;
    run.tool = std::move(tool);
    run.arguments = std::move(arguments);
    run.call_id = call.call_id;
    run.session_id = sid();
    run.agent_key = spec.resolved_agent_key;
    run.source_reference = spec.source_reference;
    run.env = &spec.options->kit->env();
    if (spec.host) {
      // Yields either a host or the text of why there is none; both forms go to the tool run,
      // which starts in either case.
      run.host = spec.host->tool_host(spec.resolve_scope);
      run.turn = spec.host->turn_number();
    } else {
      run.host = std::string("no chat host is available to this voice session");
    }
    // Outcomes are taken from the mailbox only while this map has entries, and the entry's stop
    // source is how finish() reaches the thread.
    RunningCall& entry = running[call.call_id];
    entry.name = call.name;
    std::stop_token stop = entry.stop.get_token();
    // The thread owns its run, stop token, name and a share of the mailbox, and does not touch the
    // Session. If finish() gives up on it, its late outcome lands in a closed mailbox and is
    // dropped.
    std::thread([mailbox = mailbox, run = std::move(run), stop, name = call.name]() mutable {
      VoiceToolOutcome outcome = run_voice_tool_call(std::move(run), stop);
      mailbox->post(FinishedCall{std::move(name), std::move(outcome)});
    }).detach();
  }

  static std::optional<chat::ChatWidget> card_widget(const VoiceToolOutcome& o) {
    const auto* output = std::get_if<chat::ToolOutput>(&o.body);
    return output != nullptr ? output->widget : std::nullopt;
  }
  static std::optional<std::string> card_record(const VoiceToolOutcome& o) {
    const auto* output = std::get_if<chat::ToolOutput>(&o.body);
    // The further text counts as a card's record only if the output has a widget; without one,
    // none is reported.
    return output != nullptr && output->widget ? output->further_text : std::nullopt;
  }

  asio::awaitable<void> finish_tool(FinishedCall call) {
    running.erase(call.outcome.call_id);
    last_activity = Clock::now();
    log_tool_finished(call.outcome.call_id, !std::holds_alternative<ToolFailed>(call.outcome.body));
    // The budget depends on the bytes of earlier results, so this one is added only afterwards.
    // The model gets model_text, while the ledger and the host get the shorter-lived view in
    // summary.
    WrappedToolResult wrapped = wrap_voice_tool_result(call.outcome, voice_tool_budget(tool_bytes));
    tool_bytes = saturating_add(tool_bytes, wrapped.model_text.size());
    ledger.record_output(call.outcome.call_id, wrapped.summary);
    emit(event::ToolResult{call.outcome.call_id, wrapped.summary, card_widget(call.outcome),
                           card_record(call.outcome)});
    Watchdog watch(co_await asio::this_coro::executor, spec.limits.delivery);
    std::optional<std::string> failure = co_await attempt([&] {
      return send_function_call_output(writer, call.outcome.call_id, wrapped.model_text);
    });
    // Checked after the send and put over whatever error it gave, so an expired delivery is
    // reported as a timeout with its call id.
    if (watch.expired()) {
      failure = fmt::format("voice: timed out delivering the result of tool call {}",
                            call.outcome.call_id);
    }
    if (failure) {
      emit(event::Error{std::move(*failure)});
      // The last result did not reach the service, so no follow-up response is requested for it.
      if (running.empty()) follow_up_owed = false;
      co_return;
    }
    // The last call to finish requests the follow-up. If the response that made the calls is still
    // going, its ResponseDone does so instead.
    if (running.empty() && follow_up_owed && !response_pending) {
      follow_up_owed = false;
      co_await request_response();
    }
  }

  // ---- server events; false when the session ends
  asio::awaitable<bool> on_event(std::optional<RealtimeEvent> maybe) {
    if (!maybe) {
      emit(event::Error{"The voice connection was closed by the server."});
      co_return false;
    }
    RealtimeEvent& e = *maybe;
    if (std::holds_alternative<realtime_event::SessionCreated>(e) ||
        std::holds_alternative<realtime_event::SessionUpdated>(e)) {
      // Whichever of the two events comes first makes the session ready and releases the opening
      // text; later ones change nothing.
      if (!ready_sent) {
        ready_sent = true;
        emit(event::Ready{sid()});
        co_await send_opening_text();
      }
    } else if (auto* audio = std::get_if<realtime_event::AudioDelta>(&e)) {
      last_activity = Clock::now();
      log_first_audio();
      emit(event::Audio{std::move(audio->audio)});
    } else if (auto* heard = std::get_if<realtime_event::UserTranscript>(&e)) {
      turns.update_user_turn(tracker, heard->item_id, heard->text, response_pending, state);
    } else if (auto* delta = std::get_if<realtime_event::AssistantDelta>(&e)) {
      if (!delta_source) delta_source = delta->source;
      if (*delta_source == delta->source) {
        last_activity = Clock::now();
        collect_reply(delta->text);
      }
    } else if (auto* call = std::get_if<realtime_event::FunctionCall>(&e)) {
      co_await dispatch_tool(std::move(*call));
    } else if (std::holds_alternative<realtime_event::SpeechStarted>(e)) {
      user_speaking = true;
      suppress_speech_stopped = false;
      emit(event::SpeechStarted{});
    } else if (std::holds_alternative<realtime_event::SpeechStopped>(e)) {
      // set_turns has already reported this stop, so neither the latency marks nor the repeat
      // registry are touched again.
      if (suppress_speech_stopped) {
        suppress_speech_stopped = false;
        user_speaking = false;
      } else {
        user_speaking = false;
        mark_speech_stopped();
        chat::clear_session_repeats(chat::process_repeat_registry(), sid());
        emit(event::SpeechStopped{});
      }
    } else if (std::holds_alternative<realtime_event::ResponseCreated>(e)) {
      mark_response_created();
      // Saves the user's words before the reply to them is collected, so their row comes first.
      turns.flush_user_turn(tracker, state);
      response_pending = true;
      response_active = true;
      cancel_sent = false;
      last_activity = Clock::now();
      // The announcement belongs to the oldest request in the queue. If the user interrupted
      // before it arrived, the response is cancelled now, at the first moment the server knows it.
      if (pending.pop(queue_now())) {
        emit_error(co_await attempt([&] { return cancel_response(writer); }));
        cancel_sent = true;
      }
      transcript.clear();
      delta_source.reset();
      response_tool_calls = 0;
    } else if (auto* done = std::get_if<realtime_event::ResponseDone>(&e)) {
      log_response_done(done->status);
      response_pending = false;
      response_active = false;
      cancel_sent = false;
      last_activity = Clock::now();
      const std::string reply = transcript.take();
      // A response without text, such as one that only calls tools, saves no assistant turn here.
      if (!reply.empty()) {
        turns.finish_assistant_turn(reply, is_interrupted_status(done->status), ledger, state);
      }
      delta_source.reset();
      // Moves the debt from this response to follow_up_owed. If every call has already finished it
      // is paid at once, otherwise by finish_tool after the last one.
      if (response_tool_calls != 0) {
        follow_up_owed = true;
        response_tool_calls = 0;
      }
      if (follow_up_owed && running.empty()) {
        follow_up_owed = false;
        co_await request_response();
      }
    } else if (auto* error = std::get_if<realtime_event::Error>(&e)) {
      sdk::log_warn(kLogTarget, "voice: server error session={} error={}", sid(), error->message);
      emit(event::Error{std::move(error->message)});
    } else if (auto* other = std::get_if<realtime_event::Other>(&e)) {
      sdk::log_debug(kLogTarget, "voice: unhandled event session={} event={}", sid(), other->type);
    }
    co_return true;
  }

  // A command of the audio channel other than audio (which goes straight to forward_audio).
  asio::awaitable<bool> on_audio(HostCommand command) {
    last_activity = Clock::now();
    if (std::holds_alternative<command::StartTurn>(command)) {
      co_await start_turn();
    } else if (std::holds_alternative<command::EndTurn>(command)) {
      co_await end_turn();
    } else if (auto* set = std::get_if<command::SetTurns>(&command)) {
      co_await set_turns(set->turns == TurnMode::Manual);
    }
    co_return true;
  }

  asio::awaitable<bool> on_control(HostCommand command) {
    last_activity = Clock::now();
    if (auto* text = std::get_if<command::SendText>(&command)) {
      co_await send_user_text(text->text);
    } else if (std::holds_alternative<command::Stop>(command)) {
      state.stopped_by_host = true;
      co_return false;
    } else if (auto* playback = std::get_if<command::Playback>(&command)) {
      state.playback = std::move(playback->stats);
    }
    co_return true;
  }

  // Worked out anew before each look, because the limit depends on whether tools are running.
  std::optional<Clock::time_point> idle_deadline() const {
    const std::optional<milliseconds>& limit = spec.options->host_idle_limit;
    if (!limit) return std::nullopt;
    return last_activity +
           effective_idle_limit(*limit, !running.empty(), spec.limits.idle_floor_while_tools);
  }

  // What one look at the sources took: the first ready one from `start` in the rotating order.
  struct Taken {
    Source source = Source::Idle;
    std::optional<RealtimeEvent> event;  // Events: none when the stream ended
    std::optional<FinishedCall> call;    // Tools
    std::optional<HostCommand> command;  // Audio and Control: none when the channel closed
  };
  // With a start of 3 the order is Idle, Control, Events, Tools, Audio. Returns none when nothing
  // is ready, and never waits.
  std::optional<Taken> take_ready(size_t start, const std::optional<Clock::time_point>& deadline) {
    for (size_t i = 0; i < kSources; ++i) {
      const auto source = static_cast<Source>((start + i) % kSources);
      switch (source) {
        case Source::Events:
          if (stream->event) {
            Taken t{source, std::move(*stream->event), std::nullopt, std::nullopt};
            // Moving from an optional leaves it filled, so it must be reset before the reader is
            // told that the slot is free.
            stream->event.reset();
            stream->taken.notify();
            return t;
          }
          break;
        case Source::Tools:
          if (!running.empty()) {
            if (std::optional<FinishedCall> done = mailbox->take()) {
              return Taken{source, std::nullopt, std::move(done), std::nullopt};
            }
          }
          break;
        case Source::Audio:
          if (!audio_closed) {
            if (std::optional<HostCommand> c = inbox.take_audio()) {
              return Taken{source, std::nullopt, std::nullopt, std::move(c)};
            }
            // Looked at after the queue, so commands sent before closing are still handled. The
            // flag makes the closing show up once; otherwise this source would be ready on every
            // look and the loop would never sleep.
            if (inbox.audio_closed()) {
              audio_closed = true;
              return Taken{source, std::nullopt, std::nullopt, std::nullopt};
            }
          }
          break;
        case Source::Idle:
          if (deadline && Clock::now() >= *deadline) return Taken{.source = source};
          break;
        case Source::Control:
          if (std::optional<HostCommand> c = inbox.take_control()) {
            return Taken{source, std::nullopt, std::nullopt, std::move(c)};
          }
          if (inbox.control_closed()) return Taken{.source = source};
          break;
      }
    }
    return std::nullopt;
  }

  // The passes until the session ends, in one coroutine (a frame per pass would cost an
  // allocation per chunk). Each pass starts at a random source, waits until one is ready (the
  // idle timer only with a limit) and handles that one.
  asio::awaitable<void> run_passes(std::minstd_rand& random) {
    // A random start keeps a source that is constantly ready, such as steady audio, from shutting
    // out those after it.
    std::uniform_int_distribution<size_t> first(0, kSources - 1);
    for (;;) {
      disarm();
      // A restart waits for a quiet moment: no response expected, no tool running and no follow-up
      // owed. It is tested once per pass, before the wait.
      if (restart_requested() && !response_pending && running.empty() && !follow_up_owed) {
        restart = true;
        co_return;
      }
      const size_t start = first(random);
      std::optional<Taken> taken;
      for (;;) {
        const std::optional<Clock::time_point> deadline = idle_deadline();
        taken = take_ready(start, deadline);
        if (taken) break;
        // The first empty look arms the waker and looks again; only a second empty look leads to
        // sleep. Without that, a command arriving in between would wait until something else woke
        // the loop.
        if (arm_before_sleeping()) continue;
        co_await stream->wake.wait(deadline);
        disarm();
      }
      bool go = true;
      switch (taken->source) {
        case Source::Events: go = co_await on_event(std::move(taken->event)); break;
        case Source::Tools: co_await finish_tool(std::move(*taken->call)); break;
        case Source::Audio:
          // A closed audio lane does not end the call: typed text, tools and replies go on. A
          // closed control lane does.
          if (!taken->command) break;  // the channel closed
          if (auto* audio = std::get_if<command::Audio>(&*taken->command)) {
            go = co_await forward_audio(std::move(audio->bytes));
          } else {
            go = co_await on_audio(std::move(*taken->command));
          }
          break;
        case Source::Idle:
          sdk::log_info(kLogTarget,
                        "voice: no word from the host within its idle limit; ending the call "
                        "session={}",
                        sid());
          state.ended_idle = true;
          go = false;
          break;
        case Source::Control:
          if (taken->command) {
            go = co_await on_control(std::move(*taken->command));
          } else {
            state.stopped_by_host = true;  // the channel closed
            go = false;
          }
          break;
      }
      if (!go) co_return;
    }
  }

  asio::awaitable<VoiceSessionOutcome> finish() {
    // Gives running tools a grace period. Their results are recorded and shown to the host, but no
    // longer sent to the model, since the conversation is over.
    if (!running.empty()) {
      const Clock::time_point until = Clock::now() + spec.limits.grace;
      while (!running.empty() && Clock::now() < until) {
        if (std::optional<FinishedCall> done = mailbox->take()) {
          running.erase(done->outcome.call_id);
          const std::string summary = voice_tool_summary(done->outcome);
          ledger.record_output(done->outcome.call_id, summary);
          emit(event::ToolResult{done->outcome.call_id, summary, card_widget(done->outcome),
                                 card_record(done->outcome)});
          continue;
        }
        if (arm_before_sleeping()) continue;
        co_await stream->wake.wait(until);
        disarm();
      }
      disarm();
    }
    if (!running.empty()) {
      sdk::log_warn(kLogTarget,
                    "voice: tool calls still running at stop were abandoned session={} "
                    "abandoned={}",
                    sid(), running.size());
      emit(event::Error{fmt::format(
          "{} tool call(s) were still running when voice mode ended and did not finish.",
          running.size())});
    }
    // Must precede the clear, which destroys the stop sources; after that the threads could no
    // longer be asked to stop.
    for (auto& [id, call] : running) call.stop.request_stop();
    running.clear();
    mailbox->close();
    // The order follows the conversation: the user's last words, then the partial reply marked as
    // interrupted, then tool calls that no reply has taken up. Open ledger entries are finished
    // first so that both of the latter see them settled.
    turns.flush_user_turn(tracker, state);
    ledger.finish_interrupted();
    const std::string reply = transcript.take();
    if (!reply.empty()) turns.finish_assistant_turn(reply, true, ledger, state);
    turns.file_unanswered_tool_calls(ledger, state);
    // Set before the notify, so the reader leaves its loop when it wakes instead of waiting for
    // the slot again.
    stream->stopping = true;
    stream->taken.notify();
    co_await close_realtime(writer);
    writer.socket().abort();
    sdk::log_info(kLogTarget,
                  "voice: session ended session={} turns={} tool_calls={} stopped_by_host={} "
                  "ended_idle={} restart={}",
                  sid(), state.turns, state.tool_calls, state.stopped_by_host, state.ended_idle,
                  restart);
    // After a restart the caller can run another session on the same inbox, so the host is not
    // told that the call ended.
    if (!restart) emit(event::Ended{});
    co_return VoiceSessionOutcome{.state = std::move(state), .restart = restart};
  }
};

[[noreturn]] void could_not_connect(std::string_view why) {
  throw sdk::SdkError::with_text(sdk::SdkErrorKind::WorkflowRun,
                                 std::string("voice session could not connect: ").append(why));
}

std::optional<std::string> reasoning_effort_word(const std::optional<ReasoningEffort>& effort) {
  // Unset stays unset in the configuration, which differs from the explicit word "none".
  if (!effort) return std::nullopt;
  return std::string(*effort == ReasoningEffort::High ? "high" : "none");
}

}  // namespace

// ---- the pending-response queue ----------------------------------------------------------------

void PendingResponses::drop_older_than(Clock::time_point now, Clock::duration age) {
  // The age limit is exclusive: with a window of 5 s, an entry exactly 5 s old is dropped.
  std::erase_if(entries_, [&](const Entry& e) { return now - e.at >= age; });
}

void PendingResponses::push(Clock::time_point now) {
  drop_older_than(now, kPendingWindow);
  entries_.push_back(Entry{now, false});
}

void PendingResponses::prune(Clock::time_point now) { drop_older_than(now, kPendingWindow); }

// Old entries go first, so a request that was never announced is not matched with a later
// response. An empty queue gives false: the response was not requested here, or too long ago, and
// is left running.
bool PendingResponses::pop(Clock::time_point now) {
  drop_older_than(now, kPendingWindow);
  if (entries_.empty()) return false;
  const bool cancelled = entries_.front().cancelled;
  entries_.pop_front();
  return cancelled;
}

// Uses the shorter window: an entry 2 s old is removed here and not marked, although push and pop
// would keep it up to 5 s. False means that no recent request was left to cancel.
bool PendingResponses::cancel(Clock::time_point now) {
  drop_older_than(now, kCancelWindow);
  for (Entry& e : entries_) e.cancelled = true;
  return !entries_.empty();
}

// With a limit of 30 s and a floor of 120 s, the host may be silent for 120 s while tools run and
// 30 s otherwise; a limit of 180 s stays 180 s in both cases.
milliseconds effective_idle_limit(milliseconds limit, bool tools_running, milliseconds floor) {
  return tools_running ? std::max(limit, floor) : limit;
}

// ---- the session -------------------------------------------------------------------------------

asio::awaitable<VoiceSessionOutcome> run_voice_session(VoiceSessionSpec spec) {
  sdk::NorvaKit& kit = *spec.options->kit;
  // Done before the key is read and the connection opened, so a conversation without a usable
  // scope fails early.
  if (spec.resolve_scope && spec.host) spec.host->resolve_scope();
  chat::clear_session_repeats(chat::process_repeat_registry(), spec.session_id);
  const XaiCredentials credentials = require_xai_key(kit);

  RealtimeSessionConfig config;
  config.base_url = credentials.base_url;
  config.key = credentials.key;
  config.model = spec.model;
  config.instructions = spec.instructions;
  config.voice = spec.settings.voice;
  config.speed = spec.settings.speed;
  config.silence_duration_ms = spec.settings.silence_duration_ms;
  config.vad_threshold = spec.settings.vad_threshold;
  config.prefix_padding_ms = spec.settings.prefix_padding_ms;
  if (!spec.settings.language.empty()) config.language_hint = spec.settings.language;
  config.reasoning_effort = reasoning_effort_word(spec.settings.reasoning_effort);
  config.tools = spec.tool_definitions;
  config.key_terms = speech_vocabulary(kit);
  config.replace_pairs = spoken_name_aliases();
  // Has to agree with kBytesPerSecond: 24000 samples of two bytes are the 48000 bytes that turn
  // lengths are computed from.
  config.sample_rate = 24000;
  config.manual_turns = spec.options->turn_mode == TurnMode::Manual;

  sdk::log_info(kLogTarget,
                "voice: opening realtime session session={} agent={} turns={} tools={} voice={} "
                "speed={} silence_ms={} vad_threshold={} reasoning={}",
                spec.session_id, spec.agent_key, turns_text(config.manual_turns),
                config.tools.size(), config.voice, config.speed, config.silence_duration_ms,
                config.vad_threshold, config.reasoning_effort.value_or(""));

  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  LaneInbox& inbox = *spec.inbox;
  // Commands and finished tool calls wake the loop from other threads, through the run time,
  // when it sleeps (see Session::arm_before_sleeping).
  auto wake_target = std::make_shared<std::shared_ptr<EventStream>>();
  auto wake_armed = std::make_shared<std::atomic<bool>>(false);
  // Of several commands that arrive while the loop sleeps, only the first finds the flag set and
  // posts a wake. The target is a pointer to a pointer because the stream exists only after
  // connecting; shared ownership keeps both valid for a post that runs late.
  auto waker = [executor, wake_target, wake_armed] {
    if (!wake_armed->exchange(false)) return;
    asio::post(executor, [wake_target] {
      if (*wake_target) (*wake_target)->wake.notify();
    });
  };
  inbox.set_waker(waker);
  auto mailbox = std::make_shared<ToolMailbox>();
  mailbox->set_waker(waker);
  // Detaches the waker and closes the mailbox on every way out, including a failed connection.
  struct Release {
    LaneInbox* inbox;
    ToolMailbox& mailbox;
    ~Release() {
      if (inbox != nullptr) inbox->clear_waker();
      mailbox.close();
    }
  } release{&inbox, *mailbox};

  RealtimeConnection connection;
  try {
    connection = co_await connect_realtime(config, spec.limits.connect);
  } catch (const SocketTimeout&) {
    could_not_connect("the voice service did not answer within 15 seconds");
  } catch (const VoiceError& e) {
    could_not_connect(e.what());
  }

  // Comes after connecting, so audio that queued up during the connection is dropped as well.
  if (spec.discard_queued) (void)inbox.take_all_audio();

  Session s{.spec = spec,
            .config = std::move(config),
            .writer = std::move(connection.writer),
            .stream = std::make_shared<EventStream>(executor, std::move(connection.reader)),
            .mailbox = mailbox,
            .inbox = inbox,
            .wake_armed = *wake_armed,
            .turns = ThreadTurns{spec.session_id, spec.events, spec.thread}};
  s.state.session_id = spec.session_id;
  s.ledger =
      spec.agent_tools ? new_tool_ledger(*spec.agent_tools, spec.options->log) : VoiceToolLedger{};
  s.ledger.recording = spec.options->log;
  s.manual = s.config.manual_turns;
  s.opening = spec.opening_text;
  if (spec.options->noise_filter) s.filter = start_noise_filter();
  // The host's idle time starts here, so connecting and starting the noise filter do not use it
  // up.
  s.last_activity = Clock::now();
  *wake_target = s.stream;
  asio::co_spawn(executor, read_events(s.stream), asio::detached);
  // The start of each pass: random, from a generator seeded once by the kit's randomness (a
  // system call per pass would cost more than forwarding a chunk).
  std::minstd_rand random(static_cast<std::minstd_rand::result_type>(
      kit.env().random_below(std::minstd_rand::modulus - 1) + 1));
  co_await s.run_passes(random);
  VoiceSessionOutcome outcome = co_await s.finish();
  // The inbox goes back to the caller, which may run another session on it.
  inbox.clear_waker();
  // From here on the caller owns the inbox, so the destructor of `release` must leave it alone.
  release.inbox = nullptr;
  outcome.inbox = std::move(spec.inbox);
  co_return outcome;
}

}  // namespace norva::voice
