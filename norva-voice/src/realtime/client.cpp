/*
 * Turns a call's settings and commands into JSON text frames on a realtime voice socket, and turns
 * the frames that come back into typed events. Opening a connection runs in a fixed order:
 * address, authorization header, socket, then the full session settings as the first frame. Apart
 * from audio chunks, which are written as ready text, client events are built as JSON values and
 * pass through one serialising send; both paths share the same translation of socket errors.
 * Incoming text that cannot be used becomes an Error event instead of an exception, so a reading
 * loop handles it like other events. The writer and reader of a connection share ownership of one
 * socket.
 */
#include "norva-voice/src/realtime/client.hpp"

#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <fmt/format.h>

#include "norva-crypto/src/encoding.hpp"
#include "norva-crypto/src/error.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-voice/src/error.hpp"
#include "norva-voice/src/realtime/socket.hpp"
#include "norva-voice/src/realtime/url.hpp"

namespace norva::voice {

namespace asio = boost::asio;
using Object = json::Value::Object;

namespace {

namespace ev = realtime_event;

// A member that counts only when it is a string.
std::optional<std::string> string_member(const json::Value* object, std::string_view key) {
  // A null or non-object parent is accepted, so callers can pass the result of a find directly; it
  // gives none, like a missing member.
  if (object == nullptr || !object->is_object()) return std::nullopt;
  const json::Value* v = object->find(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->as_string()->str();
}

// Looks for the text in the nested error object first, then at the top level, then falls back to a
// fixed phrase. The root must already be known to be an object. For example
// {"error":{"type":"busy","message":"try later"}} gives "busy: try later".
std::string error_message(const json::Value& root) {
  const json::Value* error = root.find("error");
  // An "error" that is not an object counts as absent, so {"error":"x","message":"y"} gives "y"
  // without a label.
  if (error != nullptr && !error->is_object()) error = nullptr;
  std::string message =
      string_member(error, "message")
          .value_or(
              string_member(&root, "message").value_or(std::string("unknown realtime error")));
  if (error == nullptr) return message;
  const json::Value* label = error->find("type");
  // "code" is consulted only when "type" is absent; a "type" that is present but not a string
  // leaves the message unlabelled.
  if (label == nullptr) label = error->find("code");
  if (label != nullptr && label->is_string()) {
    return fmt::format("{}: {}", label->as_string()->view(), message);
  }
  return message;
}

// A missing or non-string delta gives an empty chunk, while text that is not valid Base64 gives an
// Error event.
RealtimeEvent audio_delta(const json::Value& root) {
  const std::optional<std::string> delta = string_member(&root, "delta");
  if (!delta) return ev::AudioDelta{};
  try {
    return ev::AudioDelta{crypto::base64_decode(*delta)};
  } catch (const crypto::Base64Error& e) {
    return ev::Error{fmt::format("undecodable audio delta: {}", e.what())};
  }
}

// A missing transcript becomes empty text, but a missing item id stays none, so the caller can
// tell it from an empty id.
RealtimeEvent user_transcript(const json::Value& root, bool final) {
  return ev::UserTranscript{string_member(&root, "transcript").value_or(""),
                            string_member(&root, "item_id"), final};
}

// Returns the bare object, not a JSON value, so that callers can still add members before wrapping
// it.
Object client_event(std::string_view type) { return Object{{"type", json::Value(type)}}; }

}  // namespace

RealtimeEvent parse_realtime_event(std::string_view text) {
  json::Value root;
  try {
    root = json::parse(text, json::Input::Bytes);
  } catch (const json::Error& e) {
    return ev::Error{fmt::format("malformed realtime event: {}", e.what())};
  }
  const std::optional<std::string> type = string_member(&root, "type");
  // This also stops roots that are not objects: "[]" parses, but string_member finds no type in
  // it. The root.find calls below therefore run on objects only.
  if (!type || type->empty()) return ev::Error{"realtime event without a type"};
  const std::string& t = *type;
  if (t == "session.created") {
    const json::Value* session = root.find("session");
    // string_member checks its parent itself, but this direct find does not, hence the test for an
    // object first.
    const json::Value* conversation =
        session != nullptr && session->is_object() ? session->find("conversation") : nullptr;
    return ev::SessionCreated{string_member(session, "id"), string_member(conversation, "id")};
  }
  if (t == "session.updated") return ev::SessionUpdated{};
  // Two spellings of the event name are accepted and give the same event, here and for the audio
  // transcript events below.
  if (t == "response.output_audio.delta" || t == "response.audio.delta") return audio_delta(root);
  if (t == "conversation.item.input_audio_transcription.updated") {
    return user_transcript(root, false);
  }
  if (t == "conversation.item.input_audio_transcription.completed") {
    return user_transcript(root, true);
  }
  if (t == "response.text.delta") {
    return ev::AssistantDelta{string_member(&root, "delta").value_or(""), "text"};
  }
  if (t == "response.audio_transcript.delta" || t == "response.output_audio_transcript.delta") {
    return ev::AssistantDelta{string_member(&root, "delta").value_or(""), "audio_transcript"};
  }
  if (t == "response.text.done") return ev::AssistantDone{"text"};
  if (t == "response.audio_transcript.done" || t == "response.output_audio_transcript.done") {
    return ev::AssistantDone{"audio_transcript"};
  }
  if (t == "response.function_call_arguments.done") {
    // Missing arguments become "{}", so a call without them still carries a JSON object; an empty
    // string sent by the server is kept as it is.
    return ev::FunctionCall{string_member(&root, "call_id").value_or(""),
                            string_member(&root, "name").value_or(""),
                            string_member(&root, "arguments").value_or("{}")};
  }
  if (t == "input_audio_buffer.speech_started") return ev::SpeechStarted{};
  if (t == "input_audio_buffer.speech_stopped") return ev::SpeechStopped{};
  if (t == "response.created") return ev::ResponseCreated{};
  if (t == "response.done") return ev::ResponseDone{string_member(root.find("response"), "status")};
  if (t == "error") return ev::Error{error_message(root)};
  // An unrecognised type is passed on under its name and not treated as an error.
  return ev::Other{t};
}

std::string realtime_url(const RealtimeSessionConfig& config) {
  return provider_socket_url(config.base_url, "realtime") +
         "?model=" + percent_encode(config.model);
}

json::Value turn_detection_json(const RealtimeSessionConfig& config) {
  // Manual turns are written as an explicit null, so the member is present in the message in both
  // modes.
  if (config.manual_turns) return json::Value(nullptr);
  return json::Value(Object{
      {"type", json::Value("server_vad")},
      {"threshold", json::Value(config.vad_threshold)},
      {"silence_duration_ms", json::Value(static_cast<uint64_t>(config.silence_duration_ms))},
      {"prefix_padding_ms", json::Value(static_cast<uint64_t>(config.prefix_padding_ms))},
  });
}

json::Value realtime_tool_json(const RealtimeTool& tool) {
  return json::Value(Object{
      {"type", json::Value("function")},
      {"name", json::Value(tool.name)},
      {"description", json::Value(tool.description)},
      {"parameters", tool.parameters},
  });
}

// Voice, instructions, turn detection, audio and tools are written for every session, with tools
// as [] when there are none. Transcription, reasoning and replace are left out entirely when the
// config gives nothing for them.
json::Value build_session_update(const RealtimeSessionConfig& config) {
  // Builds a fresh value per call because input and output each hold their own; both declare the
  // same sample rate, so microphone and playback audio share one format.
  auto format = [&] {
    return json::Value(Object{{"type", json::Value("audio/pcm")},
                              {"rate", json::Value(static_cast<uint64_t>(config.sample_rate))}});
  };
  Object input{{"format", format()}, {"transport", json::Value("json")}};
  // Collected separately so that the member is added only if a language hint or at least one key
  // term was set.
  Object transcription;
  if (config.language_hint) {
    transcription.insert_or_assign("language_hint", json::Value(*config.language_hint));
  }
  if (!config.key_terms.empty()) {
    json::Array terms;
    for (const std::string& term : config.key_terms) terms.emplace_back(term);
    transcription.insert_or_assign("keyterms", json::Value(std::move(terms)));
  }
  if (!transcription.empty()) {
    input.insert_or_assign("transcription", json::Value(std::move(transcription)));
  }
  Object output{{"format", format()},
                {"transport", json::Value("json")},
                {"speed", json::Value(config.speed)}};
  json::Array tools;
  for (const RealtimeTool& tool : config.tools) tools.push_back(realtime_tool_json(tool));
  Object session{
      {"voice", json::Value(config.voice)},
      {"instructions", json::Value(config.instructions)},
      {"turn_detection", turn_detection_json(config)},
      {"audio", json::Value(Object{{"input", json::Value(std::move(input))},
                                   {"output", json::Value(std::move(output))}})},
      {"tools", json::Value(std::move(tools))},
  };
  if (config.reasoning_effort) {
    session.insert_or_assign(
        "reasoning", json::Value(Object{{"effort", json::Value(*config.reasoning_effort)}}));
  }
  if (!config.replace_pairs.empty()) {
    Object replace;
    for (const auto& [written, spoken] : config.replace_pairs) {
      replace.insert_or_assign(written, json::Value(spoken));  // the last pair of a form wins
    }
    session.insert_or_assign("replace", json::Value(std::move(replace)));
  }
  return json::Value(Object{{"type", json::Value("session.update")},
                            {"session", json::Value(std::move(session))}});
}

std::string realtime_json_text(const json::Value& event) { return json::to_string(event); }

// The config is held by reference and read again after the socket opens, so it must outlive the
// awaited operation. The limit is handed to the opening only; the settings send that follows is
// not bounded by it. If that send fails, the exception leaves here and no connection is returned.
asio::awaitable<RealtimeConnection> connect_realtime(
    const RealtimeSessionConfig& config, std::optional<std::chrono::milliseconds> limit) {
  const std::string url = realtime_url(config);
  SocketAddress address;
  try {
    address = parse_socket_address(url);
  } catch (const ClientError&) {
    // The parser's exception is captured while it is still being handled, which keeps it as the
    // cause.
    throw VoiceError(VoiceErrorKind::InvalidUrl, "invalid realtime URL " + url,
                     std::current_exception());
  }
  std::string authorization = bearer_header_value(config.key);
  std::shared_ptr<WebSocketConnection> socket =
      co_await open_websocket(address, url, std::move(authorization), limit);
  // Each half takes its own shared reference, so the socket lives until both halves have released
  // it.
  RealtimeConnection connection{RealtimeWriter(socket), RealtimeReader(socket)};
  co_await send_realtime_event(connection.writer, build_session_update(config));
  co_return connection;
}

namespace {

// The single source of the send error's wording, used both for throwing and by
// send_failure_message, so the two cannot drift apart.
VoiceError send_failure(const boost::system::error_code& ec) {
  return VoiceError(VoiceErrorKind::Send, "sending realtime event",
                    std::make_exception_ptr(ClientError(ec.message())));
}

// The text is only a view: its owner must keep it alive and unchanged until the write completes.
asio::awaitable<void> send_realtime_text(RealtimeWriter& writer, std::string_view text) {
  try {
    co_await writer.socket().write_text(text);
  } catch (const boost::system::system_error& e) {
    throw send_failure(e.code());
  }
}

}  // namespace

asio::awaitable<void> send_realtime_event(RealtimeWriter& writer, const json::Value& event) {
  // A local of the coroutine, so the text survives the suspension while the frame is being
  // written.
  const std::string text = realtime_json_text(event);
  co_await send_realtime_text(writer, text);
}

// Fifty of these a second while the microphone is open: written straight into its text, the
// same bytes the JSON writer gives (members in byte order; Base64 needs no escaping).
std::string_view input_audio_text(RealtimeWriter& writer, std::span<const uint8_t> audio) {
  // The fixed parts must keep "audio" before "type" to match the sorted order of the serialiser.
  // The bytes 01 02 03 give {"audio":"AQID","type":"input_audio_buffer.append"}; empty audio gives
  // an empty string.
  constexpr std::string_view kHead = R"({"audio":")";
  constexpr std::string_view kTail = R"(","type":"input_audio_buffer.append"})";
  std::string& text = writer.audio_text();
  // Assigning discards the previous chunk's text, so a view returned earlier must no longer be in
  // use; the Base64 and the tail are then appended in order.
  text.assign(kHead);
  crypto::append_base64(text, audio);
  text.append(kTail);
  return text;
}

std::string send_failure_message(const boost::system::error_code& ec) {
  return send_failure(ec).what();
}

// The text lies in the writer's own buffer, so a second append must not start before this one
// completes. The audio is encoded when the coroutine starts running, so it must still exist then.
asio::awaitable<void> append_input_audio(RealtimeWriter& writer,
                                         const std::vector<uint8_t>& audio) {
  co_await send_realtime_text(writer, input_audio_text(writer, audio));
}

asio::awaitable<void> commit_input_audio(RealtimeWriter& writer) {
  // The temporary event lives until the end of the whole co_await expression, which covers the
  // send that refers to it.
  co_await send_realtime_event(writer, json::Value(client_event("input_audio_buffer.commit")));
}

asio::awaitable<void> clear_input_audio(RealtimeWriter& writer) {
  co_await send_realtime_event(writer, json::Value(client_event("input_audio_buffer.clear")));
}

// Adds the message to the conversation without asking for an answer; create_response does that
// separately.
asio::awaitable<void> create_user_message(RealtimeWriter& writer, std::string_view text) {
  json::Array content;
  content.emplace_back(Object{{"type", json::Value("input_text")}, {"text", json::Value(text)}});
  Object e = client_event("conversation.item.create");
  e.insert_or_assign("item", json::Value(Object{{"type", json::Value("message")},
                                                {"role", json::Value("user")},
                                                {"content", json::Value(std::move(content))}}));
  co_await send_realtime_event(writer, json::Value(std::move(e)));
}

asio::awaitable<void> send_text_and_respond(RealtimeWriter& writer, std::string_view text) {
  // The message goes first so that it is already part of the conversation when the response is
  // requested.
  co_await create_user_message(writer, text);
  co_await create_response(writer);
}

asio::awaitable<void> create_response(RealtimeWriter& writer) {
  co_await send_realtime_event(writer, json::Value(client_event("response.create")));
}

asio::awaitable<void> cancel_response(RealtimeWriter& writer) {
  co_await send_realtime_event(writer, json::Value(client_event("response.cancel")));
}

// The call id should be the one received in the FunctionCall event, which ties the result to its
// call. The output is written as a JSON string even when it is JSON itself: {"a":1} travels as
// "{\"a\":1}". No response is requested here.
asio::awaitable<void> send_function_call_output(RealtimeWriter& writer, std::string_view call_id,
                                                std::string_view output) {
  Object e = client_event("conversation.item.create");
  e.insert_or_assign("item", json::Value(Object{{"type", json::Value("function_call_output")},
                                                {"call_id", json::Value(call_id)},
                                                {"output", json::Value(output)}}));
  co_await send_realtime_event(writer, json::Value(std::move(e)));
}

// Only the turn-detection fields of the config are read, and no other setting is put in the
// message. With manual turns the session sent is {"turn_detection":null}.
asio::awaitable<void> update_turn_detection(RealtimeWriter& writer,
                                            const RealtimeSessionConfig& config) {
  Object e = client_event("session.update");
  e.insert_or_assign("session",
                     json::Value(Object{{"turn_detection", turn_detection_json(config)}}));
  co_await send_realtime_event(writer, json::Value(std::move(e)));
}

asio::awaitable<void> close_realtime(RealtimeWriter& writer) { co_await writer.socket().close(); }

// Each call reads one frame, so the caller repeats it until it gets none. A failed read and an
// error reported by the server arrive as the same Error type, differing only in their message.
asio::awaitable<std::optional<RealtimeEvent>> read_realtime_events(RealtimeReader& reader) {
  SocketFrame frame;
  try {
    frame = co_await reader.socket().read();
  } catch (const boost::system::system_error& e) {
    co_return RealtimeEvent(realtime_event::Error{e.code().message()});
  }
  switch (frame.kind) {
    case SocketFrame::Kind::Text: co_return parse_realtime_event(frame.data);
    case SocketFrame::Kind::Binary:
      // Binary frames carry the audio bytes directly, so they skip both the JSON and the Base64
      // decoding.
      co_return RealtimeEvent(
          realtime_event::AudioDelta{std::vector<uint8_t>(frame.data.begin(), frame.data.end())});
    case SocketFrame::Kind::Closed:
    case SocketFrame::Kind::Ended: co_return std::nullopt;
  }
  // Reached only for a kind outside the four cases above, and treated like the end of the stream.
  co_return std::nullopt;
}

}  // namespace norva::voice
