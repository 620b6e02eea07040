/*
 * Runs one dictation as two coroutines on the caller's executor. A reader takes events off the
 * speech socket, while a main loop picks one ready source at a time: that event, the lane's audio,
 * its control commands or the drain deadline. They share a StreamState with a single event slot,
 * which the reader fills and the loop empties, each notifying the other. Final texts gather in
 * order beside one pending partial text, and the ending joins them into the transcript.
 */
#include "norva-voice/src/dictation/dictation.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>
#include <utility>

#include "norva-json/src/text.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/log.hpp"
#include "norva-voice/src/error.hpp"
#include "norva-voice/src/options/options.hpp"
#include "norva-voice/src/realtime/socket.hpp"
#include "norva-voice/src/stt/client.hpp"
#include "norva-voice/src/vocabulary/vocabulary.hpp"
#include "norva-voice/src/wake.hpp"

namespace norva::voice {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kLogTarget = "norva_sdk::voice";
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// The stream's side: a reading loop that hands over one event at a time.
struct StreamState {
  explicit StreamState(const asio::any_io_executor& executor,
                       std::shared_ptr<WebSocketConnection> s)
      : socket(std::move(s)), taken(executor), wake(executor) {}
  std::shared_ptr<WebSocketConnection> socket;
  std::optional<SttEvent> event;  // read, not yet handled
  // Set by finish() so that the reader leaves its loop.
  bool stopping = false;
  Wake taken;  // the main loop took `event`
  Wake wake;   // the main loop's wake-up
};

// Runs detached, so it holds the state by shared pointer and may end after the main coroutine has
// let go of it.
asio::awaitable<void> read_events(std::shared_ptr<StreamState> s) {
  while (!s->stopping) {
    SttEvent event = co_await read_stt_event(*s->socket);
    // The flag may have been set while the read was suspended; an event that arrives after that is
    // dropped.
    if (s->stopping) break;
    // Nothing is read after Closed or Error; the event is still handed over first, so that the
    // main loop learns of the ending.
    const bool last = std::holds_alternative<stt_event::Closed>(event) ||
                      std::holds_alternative<stt_event::Error>(event);
    // The slot is filled before the notification, because the main loop looks at the slot when it
    // wakes. The reader then waits until it is empty, so a new event never overwrites one not yet
    // handled.
    s->event = std::move(event);
    s->wake.notify();
    if (last) break;
    while (s->event && !s->stopping) co_await s->taken.wait(std::nullopt);
  }
}

std::string joined(const std::vector<std::string>& segments) {
  std::string out;
  for (const std::string& s : segments) {
    if (!out.empty()) out += ' ';
    out += s;
  }
  return out;
}

// Holds references to the parameters of run_dictation, so it must not outlive that coroutine; the
// options belong to the caller and must last just as long.
struct Dictation {
  const VoiceCallOptions& options;
  const std::string& session_id;
  LaneInbox& inbox;
  const DictationLimits& limits;
  std::shared_ptr<StreamState> stream;
  // Final texts in the order they came, trimmed and never blank when added here.
  std::vector<std::string> segments;
  // The latest text that is not final: replaced by each partial, cleared by a final one, and kept
  // by finish() if it is still here at the end.
  std::string pending;
  // Takes the closed audio channel out of the choice. Without it, pass() would keep returning at
  // once for that channel instead of sleeping.
  bool audio_ended = false;
  // Empty until the stop. Once set, it also shuts the audio and control sources in pass(), so
  // on_stop() runs at most once.
  std::optional<Clock::time_point> drain_deadline;
  std::optional<SendWatch> chunk_watch;  // bounds each chunk's send

  void emit(VoiceEvent e) const {
    if (options.events) options.events(std::move(e));
  }
  void emit_partial(std::string text, bool is_final) const {
    emit(event::DictationPartial{joined(segments), std::move(text), is_final});
  }

  // Sends one chunk within its bound; the error text to show when it could not be sent.
  asio::awaitable<std::optional<std::string>> send_chunk(const std::vector<uint8_t>& bytes) {
    // Made with the first chunk, since the executor is asked for inside a coroutine, and reused
    // for later ones. Its callback holds the socket itself, not this object.
    if (!chunk_watch) {
      chunk_watch.emplace(co_await asio::this_coro::executor, limits.chunk,
                          [socket = stream->socket] { socket->abort(); });
    }
    chunk_watch->begin();
    // The error is kept rather than returned at once, so that the watch is ended on this path too.
    std::optional<std::string> failure;
    try {
      co_await send_stt_audio_frame(*stream->socket, bytes);
    } catch (const VoiceError& e) {
      failure = e.what();
    }
    // Checked before the send's own error, so that a chunk over its bound shows this text even
    // when the send threw as well.
    if (!chunk_watch->end()) co_return std::string("The speech service stopped accepting audio.");
    co_return failure;
  }

  // Handles one audio-channel command; false when the dictation ends.
  asio::awaitable<bool> on_audio(HostCommand command) {
    auto* audio = std::get_if<command::Audio>(&command);
    if (audio == nullptr) co_return true;  // turn commands mean nothing here
    if (std::optional<std::string> failure = co_await send_chunk(audio->bytes)) {
      emit(event::Error{std::move(*failure)});
      co_return false;
    }
    co_return true;
  }

  // The stop (or the control channel closed): the chunks waiting now, then "audio.done".
  asio::awaitable<bool> on_stop() {
    for (HostCommand& command : inbox.take_all_audio()) {
      if (!co_await on_audio(std::move(command))) co_return false;
    }
    // Counted from after the waiting chunks have gone out, so their sending time does not shorten
    // the wait; with the default limits it is 8 seconds.
    drain_deadline = Clock::now() + limits.drain;
    try {
      co_await stream->socket->write_text(R"({"type":"audio.done"})");
    } catch (const boost::system::system_error& e) {
      emit(event::Error{"sending STT control message: " + e.code().message()});
      co_return false;
    }
    co_return true;
  }

  // Handles one stream event; false when the dictation ends.
  bool on_event(SttEvent e) {
    if (std::holds_alternative<stt_event::Created>(e)) {
      emit(event::DictationReady{});
    } else if (auto* p = std::get_if<stt_event::Partial>(&e)) {
      if (!p->is_final) {
        pending = p->text;
        emit_partial(pending, false);
      } else {
        // A blank final adds no segment but still clears the pending text and is announced. With
        // "hello" gathered, a final " world " makes the segments "hello", "world" and sends
        // committed "hello world" with an empty text.
        const std::string_view text = json::trim_unicode(p->text);
        if (!text.empty()) segments.emplace_back(text);
        pending.clear();
        emit_partial("", true);
      }
    } else if (auto* d = std::get_if<stt_event::Done>(&e)) {
      // The pending text is dropped here, or finish() would append it after the service's final
      // transcript.
      segments = merge_final_transcript(std::move(segments), d->text);
      pending.clear();
      return false;
    } else if (auto* err = std::get_if<stt_event::Error>(&e)) {
      emit(event::Error{err->message});
      return false;
    } else if (auto* other = std::get_if<stt_event::Other>(&e)) {
      sdk::log_debug(kLogTarget, "dictation: unhandled event event={} session={}", other->type,
                     session_id);
    } else {
      return false;  // Closed
    }
    return true;
  }

  // One pass: the first ready source from a random start; false when the dictation ends.
  asio::awaitable<bool> pass(size_t start) {
    // Each round tries all four sources, beginning at the start given: 2 tries control, deadline,
    // event, audio. At most one is handled before returning, and the caller draws a new start, so
    // a busy source cannot keep the others waiting for good.
    for (;;) {
      for (size_t i = 0; i < 4; ++i) {
        switch ((start + i) % 4) {
          case 0:
            if (stream->event) {
              // The slot is emptied before the notification, as the reader checks it again on
              // waking and would go back to waiting if it were still full.
              SttEvent e = std::move(*stream->event);
              stream->event.reset();
              stream->taken.notify();
              co_return on_event(std::move(e));
            }
            break;
          case 1:
            if (!drain_deadline && !audio_ended) {
              // Taking comes before the check for a closed channel, so that chunks still queued
              // are sent first.
              if (std::optional<HostCommand> c = inbox.take_audio()) {
                co_return co_await on_audio(std::move(*c));
              }
              if (inbox.audio_closed()) {
                audio_ended = true;  // the service is not told
                co_return true;
              }
            }
            break;
          case 2:
            if (!drain_deadline) {
              if (std::optional<HostCommand> c = inbox.take_control()) {
                if (std::holds_alternative<command::Stop>(*c)) co_return co_await on_stop();
                co_return true;  // typed text and playback reports mean nothing here
              }
              // A control channel closed without a stop ends the dictation the same way as a stop.
              if (inbox.control_closed()) co_return co_await on_stop();
            }
            break;
          case 3:
            if (drain_deadline && Clock::now() >= *drain_deadline) {
              sdk::log_warn(kLogTarget,
                            "dictation: no final transcript within the drain window session={}",
                            session_id);
              co_return false;
            }
            break;
        }
      }
      // Nothing was ready. Before the stop there is no deadline and only a notification ends the
      // wait; afterwards the deadline ends it too, and source 3 then finds it passed.
      co_await stream->wake.wait(drain_deadline);
    }
  }

  asio::awaitable<std::string> finish() {
    // The flag goes first: a reader waiting for its event to be taken checks it on waking and
    // leaves.
    stream->stopping = true;
    stream->taken.notify();
    co_await stream->socket->close();
    stream->socket->abort();
    const std::string_view rest = json::trim_unicode(pending);
    // Words that never became final are kept: "hello" gathered and " wor" pending give "hello
    // wor".
    if (!rest.empty()) segments.emplace_back(rest);
    std::string transcript = joined(segments);
    emit(event::DictationDone{transcript});
    co_return transcript;
  }
};

[[noreturn]] void could_not_connect(std::string_view why) {
  throw sdk::SdkError::with_text(sdk::SdkErrorKind::WorkflowRun,
                                 std::string("dictation could not connect: ").append(why));
}

}  // namespace

asio::awaitable<std::string> run_dictation(const VoiceCallOptions& options, std::string session_id,
                                           LaneInbox inbox, DictationLimits limits) {
  sdk::NorvaKit& kit = *options.kit;
  const XaiCredentials credentials = require_xai_key(kit);
  SttConfig config;
  config.base_url = credentials.base_url;
  config.key = credentials.key;
  config.language =
      fill_voice_defaults(load_active_voice_persona(kit, options.settings_override)).language;
  config.key_terms = speech_vocabulary(kit);

  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  // Commands wake the loop from the senders' threads, through the run time.
  auto stream_wake = std::make_shared<std::shared_ptr<StreamState>>();
  // The inner pointer is filled only after connecting. A command that comes earlier wakes nobody
  // but is not missed, as the first pass looks at the inbox before it sleeps.
  inbox.set_waker([executor, stream_wake] {
    asio::post(executor, [stream_wake] {
      if (*stream_wake) (*stream_wake)->wake.notify();
    });
  });
  // Clears the waker on every way out, including a failed connection.
  struct ClearWaker {
    LaneInbox& inbox;
    ~ClearWaker() { inbox.clear_waker(); }
  } clear_waker{inbox};

  std::shared_ptr<WebSocketConnection> socket;
  try {
    socket = co_await connect_stt(config, limits.connect);
  } catch (const SocketTimeout&) {
    // The figure in this text is the default of DictationLimits::connect; change them together.
    could_not_connect("the speech service did not answer within 15 seconds");
  } catch (const VoiceError& e) {
    could_not_connect(e.what());
  }

  Dictation d{.options = options,
              .session_id = session_id,
              .inbox = inbox,
              .limits = limits,
              .stream = std::make_shared<StreamState>(executor, std::move(socket))};
  *stream_wake = d.stream;
  asio::co_spawn(executor, read_events(d.stream), asio::detached);
  while (co_await d.pass(kit.env().random_below(4))) {
  }
  co_return co_await d.finish();
}

}  // namespace norva::voice
