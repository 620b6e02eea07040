// The client of the xAI streaming speech-to-text service: the stream's address with its query,
// the opening, audio as binary frames, and the service's events; and the merge of the final
// transcript into the segments a dictation has committed.
//
// Threads: a connection runs on the run time of its coroutines; one read may be under way beside
// one write. Errors: VoiceError (error.hpp).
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

namespace norva::voice {

class WebSocketConnection;

struct SttConfig {
  std::string base_url;
  std::string key;  // only ever in the Authorization header
  std::vector<std::string> key_terms;
  std::optional<std::string> language;
  uint32_t sample_rate = 24000;
  uint32_t endpointing_ms = 400;
  bool interim_results = true;
};

namespace stt_event {
struct Created {
  bool operator==(const Created&) const = default;
};
struct Partial {
  std::string text;
  bool is_final = false;
  bool speech_final = false;
  bool operator==(const Partial&) const = default;
};
struct Done {
  std::string text;
  bool operator==(const Done&) const = default;
};
struct Error {
  std::string message;
  bool operator==(const Error&) const = default;
};
struct Other {
  std::string type;  // empty for a missing type or one that is not a string
  bool operator==(const Other&) const = default;
};
struct Closed {
  bool operator==(const Closed&) const = default;
};
}  // namespace stt_event

using SttEvent = std::variant<stt_event::Created, stt_event::Partial, stt_event::Done,
                              stt_event::Error, stt_event::Other, stt_event::Closed>;

// provider_socket_url of the base and "stt", then encoding, sample_rate, interim_results and
// endpointing; the trimmed language when not blank; each trimmed, non-blank key term as
// "keyterm", percent-encoded.
std::string stt_url(const SttConfig& config);

// Opens the stream: "invalid STT URL {}" with the parser's error, the key's header check before
// any network activity, "connecting to {}" with the client's error. `limit`, when given, bounds
// the whole opening (SocketTimeout, socket.hpp, when it passes).
boost::asio::awaitable<std::shared_ptr<WebSocketConnection>> connect_stt(
    const SttConfig& config, std::optional<std::chrono::milliseconds> limit = std::nullopt);

// One chunk as one binary frame, flushed; VoiceError Send "sending STT audio frame" with the
// client's error.
boost::asio::awaitable<void> send_stt_audio_frame(WebSocketConnection& socket,
                                                  std::span<const uint8_t> chunk);

// One event's text: "malformed STT event: {}" for text that is not JSON; "unknown STT error"
// for an error without a message.
SttEvent parse_stt_event(std::string_view text);

// The next event of the stream: text frames decoded (binary frames skipped), Closed for a close
// frame or the end of the stream, Error with the failure's text when reading fails.
boost::asio::awaitable<SttEvent> read_stt_event(WebSocketConnection& socket);

// ---- the final transcript --------------------------------------------------------------------

// The byte ranges of the words of `text`: maximal runs of letters and digits (ASCII, and the
// Unicode alphabetic and numeric characters beyond it).
std::vector<std::pair<size_t, size_t>> word_spans(std::string_view text);

// The committed segments with the final transcript merged in: the final transcript alone when
// it begins with every committed word; unchanged when it repeats the last segment or adds
// nothing; otherwise its words after the longest overlap with the end of the committed words
// appended (a one- or two-word overlap is used only if it makes up the entire last segment).
std::vector<std::string> merge_final_transcript(std::vector<std::string> segments,
                                                std::string_view final_text);

}  // namespace norva::voice
