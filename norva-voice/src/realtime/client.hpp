// The client of the xAI realtime voice service: the session settings sent first on every
// connection, the client events a call writes (microphone audio, turn commands, typed text,
// tool results, responses, turn detection), the server events it reads, and the close. It holds
// no call state: the session loop decides what to send and what each event means. Values that
// mean something only to the service (model, voice, turn-detection numbers, reasoning effort, key
// terms, replace pairs) are passed through as the caller supplies them.
//
// JSON we send the service is compact, every object's keys sorted byte by byte
// (tool parameters included), integers as integers, other numbers in their shortest round-trip
// form ("1.0" for one), and numbers that are not finite as null.
//
// Threads: a connection runs on the run time of its coroutines; one read may be under way beside
// one write. Errors: VoiceError (error.hpp) for connecting and sending.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "norva-json/src/value.hpp"

namespace norva::voice {

class WebSocketConnection;

struct RealtimeTool {
  std::string name;
  std::string description;
  json::Value parameters;  // JSON Schema of the arguments, written unchanged
};

struct RealtimeSessionConfig {
  std::string base_url;
  std::string key;  // only ever in the Authorization header
  std::string model;
  std::string voice;
  std::string instructions;
  std::vector<RealtimeTool> tools;
  std::vector<std::string> key_terms;
  std::vector<std::pair<std::string, std::string>> replace_pairs;  // written form, spoken form
  std::optional<std::string> language_hint;
  std::optional<std::string> reasoning_effort;
  double speed = 1.0;
  double vad_threshold = 0.85;
  uint32_t sample_rate = 24000;
  uint32_t silence_duration_ms = 600;
  uint32_t prefix_padding_ms = 333;
  bool manual_turns = false;
};

// ---- server events ---------------------------------------------------------------------------

namespace realtime_event {
struct SessionCreated {
  std::optional<std::string> session_id;
  std::optional<std::string> conversation_id;
  bool operator==(const SessionCreated&) const = default;
};
struct SessionUpdated {
  bool operator==(const SessionUpdated&) const = default;
};
struct AudioDelta {
  std::vector<uint8_t> audio;
  bool operator==(const AudioDelta&) const = default;
};
struct UserTranscript {
  std::string text;
  std::optional<std::string> item_id;
  bool final = false;
  bool operator==(const UserTranscript&) const = default;
};
// `source` is "text" or "audio_transcript".
struct AssistantDelta {
  std::string text;
  std::string source;
  bool operator==(const AssistantDelta&) const = default;
};
struct AssistantDone {
  std::string source;
  bool operator==(const AssistantDone&) const = default;
};
struct FunctionCall {
  std::string call_id;
  std::string name;
  std::string arguments;
  bool operator==(const FunctionCall&) const = default;
};
struct SpeechStarted {
  bool operator==(const SpeechStarted&) const = default;
};
struct SpeechStopped {
  bool operator==(const SpeechStopped&) const = default;
};
struct ResponseCreated {
  bool operator==(const ResponseCreated&) const = default;
};
struct ResponseDone {
  std::optional<std::string> status;
  bool operator==(const ResponseDone&) const = default;
};
struct Error {
  std::string message;
  bool operator==(const Error&) const = default;
};
struct Other {
  std::string type;
  bool operator==(const Other&) const = default;
};
}  // namespace realtime_event

using RealtimeEvent =
    std::variant<realtime_event::SessionCreated, realtime_event::SessionUpdated,
                 realtime_event::AudioDelta, realtime_event::UserTranscript,
                 realtime_event::AssistantDelta, realtime_event::AssistantDone,
                 realtime_event::FunctionCall, realtime_event::SpeechStarted,
                 realtime_event::SpeechStopped, realtime_event::ResponseCreated,
                 realtime_event::ResponseDone, realtime_event::Error, realtime_event::Other>;

// One server event's text decoded; failures are Error events ("malformed realtime event: {}",
// "realtime event without a type", "undecodable audio delta: {}").
RealtimeEvent parse_realtime_event(std::string_view text);

// ---- addresses and the session settings ------------------------------------------------------

// provider_socket_url of the base and "realtime", then "?model=" and the model id
// percent-encoded (ids of letters, digits, "-", ".", "_" and "~" come out unchanged).
std::string realtime_url(const RealtimeSessionConfig& config);
json::Value build_session_update(const RealtimeSessionConfig& config);
// Null for manual turns, else the server's voice-activity detection with the config's numbers.
json::Value turn_detection_json(const RealtimeSessionConfig& config);
json::Value realtime_tool_json(const RealtimeTool& tool);
// The compact text of a client event by the writing rule above.
std::string realtime_json_text(const json::Value& event);

// ---- the connection --------------------------------------------------------------------------

// The writing half of a connection (every send and the close).
class RealtimeWriter {
 public:
  RealtimeWriter() = default;
  explicit RealtimeWriter(std::shared_ptr<WebSocketConnection> socket)
      : socket_(std::move(socket)) {}
  WebSocketConnection& socket() const noexcept { return *socket_; }
  // The text of the audio event being sent, kept from one send to the next so a chunk costs no
  // allocation; sends through one writer never overlap.
  std::string& audio_text() noexcept { return audio_text_; }

 private:
  std::shared_ptr<WebSocketConnection> socket_;
  std::string audio_text_;
};

// The reading half.
class RealtimeReader {
 public:
  RealtimeReader() = default;
  explicit RealtimeReader(std::shared_ptr<WebSocketConnection> socket)
      : socket_(std::move(socket)) {}
  WebSocketConnection& socket() const noexcept { return *socket_; }

 private:
  std::shared_ptr<WebSocketConnection> socket_;
};

struct RealtimeConnection {
  RealtimeWriter writer;
  RealtimeReader reader;
};

// Opens the connection and sends the first "session.update". Fails with "invalid realtime URL
// {}" (the parser's error as cause), "xAI API key is not a valid header value" before any
// network activity, "connecting to {}" (the client's error as cause), or the send's error.
// `limit`, when given, bounds the opening (SocketTimeout, socket.hpp, when it passes).
boost::asio::awaitable<RealtimeConnection> connect_realtime(
    const RealtimeSessionConfig& config,
    std::optional<std::chrono::milliseconds> limit = std::nullopt);

// One client event as one text frame, flushed before it completes; VoiceError Send "sending
// realtime event" with the client's error as cause.
boost::asio::awaitable<void> send_realtime_event(RealtimeWriter& writer, const json::Value& event);

boost::asio::awaitable<void> append_input_audio(RealtimeWriter& writer,
                                                const std::vector<uint8_t>& audio);
// The text append_input_audio sends for `audio`, written into the writer's kept text, for a
// caller that sends it itself (WebSocketConnection::write_text_result); valid until the next.
std::string_view input_audio_text(RealtimeWriter& writer, std::span<const uint8_t> audio);
// What the VoiceError of a failed send says (the one the sends above throw) for the client's
// error `ec`.
std::string send_failure_message(const boost::system::error_code& ec);
boost::asio::awaitable<void> commit_input_audio(RealtimeWriter& writer);
boost::asio::awaitable<void> clear_input_audio(RealtimeWriter& writer);
boost::asio::awaitable<void> create_user_message(RealtimeWriter& writer, std::string_view text);
// create_user_message, then create_response (not sent when the first send fails).
boost::asio::awaitable<void> send_text_and_respond(RealtimeWriter& writer, std::string_view text);
boost::asio::awaitable<void> create_response(RealtimeWriter& writer);
boost::asio::awaitable<void> cancel_response(RealtimeWriter& writer);
boost::asio::awaitable<void> send_function_call_output(RealtimeWriter& writer,
                                                       std::string_view call_id,
                                                       std::string_view output);
boost::asio::awaitable<void> update_turn_detection(RealtimeWriter& writer,
                                                   const RealtimeSessionConfig& config);
// A close frame without a status code, then the end of the writing half; never fails.
boost::asio::awaitable<void> close_realtime(RealtimeWriter& writer);

// The next server frame that yields an event: a text frame decoded, a binary frame as audio;
// none for a close frame or the end of the stream; a read failure as an Error event.
boost::asio::awaitable<std::optional<RealtimeEvent>> read_realtime_events(RealtimeReader& reader);

}  // namespace norva::voice
