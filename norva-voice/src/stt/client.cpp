/*
 * Opens a speech-to-text WebSocket, sends audio over it and turns what comes back into events,
 * then joins a closing transcript with the segments already collected. Opening and sending report
 * failure by throwing, while reading hands malformed messages and socket errors back as Error
 * events, so a reader handles them where it handles transcripts. The joining step compares
 * lower-cased words but returns text in its original spelling.
 */
#include "norva-voice/src/stt/client.hpp"

#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <fmt/format.h>

#include "norva-json/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/value.hpp"
#include "norva-platform/src/unicode_text.hpp"
#include "norva-voice/src/error.hpp"
#include "norva-voice/src/realtime/socket.hpp"
#include "norva-voice/src/realtime/url.hpp"

namespace norva::voice {

namespace asio = boost::asio;

namespace {

std::vector<std::string> lowered_words(std::string_view text) {
  std::vector<std::string> words;
  for (const auto& [start, end] : word_spans(text)) {
    words.push_back(platform::unicode_lower(text.substr(start, end - start)));
  }
  return words;
}

// Punctuation separates words, the apostrophe too: "don't" counts as "don" and "t".
bool is_word_char(uint32_t cp) noexcept {
  if (cp < 0x80) {
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
  }
  return platform::is_alphanumeric(cp);
}

}  // namespace

// Language and key terms are free text, so they are trimmed and percent-encoded, and blank ones
// are left out. Each key term becomes a "keyterm" parameter of its own.
std::string stt_url(const SttConfig& config) {
  std::string url = provider_socket_url(config.base_url, "stt");
  url += fmt::format("?encoding=pcm&sample_rate={}&interim_results={}&endpointing={}",
                     config.sample_rate, config.interim_results ? "true" : "false",
                     config.endpointing_ms);
  if (config.language) {
    const std::string_view language = json::trim_unicode(*config.language);
    if (!language.empty()) url += "&language=" + percent_encode(language);
  }
  for (const std::string& term : config.key_terms) {
    const std::string_view t = json::trim_unicode(term);
    if (!t.empty()) url += "&keyterm=" + percent_encode(t);
  }
  return url;
}

// The coroutine reads `config` when it first runs, so the caller must keep it alive until then. A
// URL that does not parse becomes a VoiceError with the parse error as its cause; failures of the
// connection itself pass through unchanged.
asio::awaitable<std::shared_ptr<WebSocketConnection>> connect_stt(
    const SttConfig& config, std::optional<std::chrono::milliseconds> limit) {
  const std::string url = stt_url(config);
  SocketAddress address;
  try {
    address = parse_socket_address(url);
  } catch (const ClientError&) {
    throw VoiceError(VoiceErrorKind::InvalidUrl, "invalid STT URL " + url,
                     std::current_exception());
  }
  std::string authorization = bearer_header_value(config.key);
  co_return co_await open_websocket(address, url, std::move(authorization), limit);
}

// `chunk` is only a view; its bytes must stay valid until the write has finished.
asio::awaitable<void> send_stt_audio_frame(WebSocketConnection& socket,
                                           std::span<const uint8_t> chunk) {
  try {
    co_await socket.write_binary(chunk);
  } catch (const boost::system::system_error& e) {
    throw VoiceError(VoiceErrorKind::Send, "sending STT audio frame",
                     std::make_exception_ptr(ClientError(e.code().message())));
  }
}

// Malformed JSON becomes an Error event. A root that is not an object, or has no string "type",
// gives an empty Other, and an unknown type gives an Other that carries its name.
SttEvent parse_stt_event(std::string_view text) {
  json::Value root;
  try {
    root = json::parse(text, json::Input::Bytes);
  } catch (const json::Error& e) {
    return stt_event::Error{fmt::format("malformed STT event: {}", e.what())};
  }
  auto string_of = [&](std::string_view key) -> std::optional<std::string> {
    const json::Value* v = root.is_object() ? root.find(key) : nullptr;
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->as_string()->str();
  };
  auto flag = [&](std::string_view key) {
    const json::Value* v = root.is_object() ? root.find(key) : nullptr;
    return v != nullptr && v->as_bool().value_or(false);
  };
  const std::string body = string_of("text").value_or("");
  const std::optional<std::string> type = string_of("type");
  if (!type) return stt_event::Other{};
  if (*type == "error") return stt_event::Error{string_of("message").value_or("unknown STT error")};
  if (*type == "transcript.done") return stt_event::Done{body};
  if (*type == "transcript.created") return stt_event::Created{};
  if (*type == "transcript.partial") {
    // A missing flag reads as false, so a bare partial counts as neither final nor the end of
    // speech.
    return stt_event::Partial{body, flag("is_final"), flag("speech_final")};
  }
  return stt_event::Other{*type};
}

// Returns one event per call and skips binary frames while waiting. A close and a plain end of the
// stream both come back as Closed.
asio::awaitable<SttEvent> read_stt_event(WebSocketConnection& socket) {
  for (;;) {
    SocketFrame frame;
    try {
      frame = co_await socket.read();
    } catch (const boost::system::system_error& e) {
      co_return SttEvent(stt_event::Error{e.code().message()});
    }
    switch (frame.kind) {
      case SocketFrame::Kind::Text: co_return parse_stt_event(frame.data);
      case SocketFrame::Kind::Binary: continue;
      case SocketFrame::Kind::Closed:
      case SocketFrame::Kind::Ended: co_return SttEvent(stt_event::Closed{});
    }
  }
}

// Gives half-open byte ranges, ready for substr: "Hi, Bob" yields (0, 2) and (4, 7).
std::vector<std::pair<size_t, size_t>> word_spans(std::string_view text) {
  std::vector<std::pair<size_t, size_t>> spans;
  constexpr size_t kNoWord = std::string_view::npos;
  size_t pos = 0;
  size_t start = kNoWord;  // where the word being read began
  while (pos < text.size()) {
    // Saved first, because next_code_point moves `pos` past the character.
    const size_t at = pos;
    const uint32_t cp = json::next_code_point(text, pos);
    if (is_word_char(cp)) {
      if (start == kNoWord) start = at;
    } else if (start != kNoWord) {
      spans.emplace_back(start, at);
      start = kNoWord;
    }
  }
  // A word that runs to the end of the text has no separator to close it.
  if (start != kNoWord) spans.emplace_back(start, text.size());
  return spans;
}

std::vector<std::string> merge_final_transcript(std::vector<std::string> segments,
                                                std::string_view final_text) {
  const std::string_view f = json::trim_unicode(final_text);
  if (f.empty()) return segments;
  std::vector<std::string> a;
  for (const std::string& s : segments) {
    for (std::string& w : lowered_words(s)) a.push_back(std::move(w));
  }
  const std::vector<std::pair<size_t, size_t>> spans = word_spans(f);
  std::vector<std::string> b;
  for (const auto& [start, end] : spans) {
    b.push_back(platform::unicode_lower(f.substr(start, end - start)));
  }
  // From here on `a` has words, so `segments` is not empty and back() is valid.
  if (a.empty()) return {std::string(f)};
  if (b.empty()) return segments;
  // The final text repeats everything heard and may add to it, so it replaces the segments. The
  // size test also keeps std::equal from reading past the end of `b`.
  if (b.size() >= a.size() && std::equal(a.begin(), a.end(), b.begin())) return {std::string(f)};
  const std::vector<std::string> last = lowered_words(segments.back());
  if (b == last) return segments;
  // Looks for the longest run of words that ends `a` and starts `b`. For "turn on the", "kitchen
  // lights" and the final "Kitchen lights please", m is 2 and only "please" is appended.
  size_t m = std::min(a.size(), b.size());
  for (; m > 0; --m) {
    if (std::equal(a.end() - static_cast<std::ptrdiff_t>(m), a.end(), b.begin())) break;
  }
  if (m > 0 && m <= 2 && m != last.size()) m = 0;
  // Every word of the final text is already at the end of the segments. Past this point m is a
  // valid index into `spans`.
  if (m >= b.size()) return segments;
  const std::string_view rest = json::trim_unicode(f.substr(spans[m].first));
  if (!rest.empty()) segments.emplace_back(rest);
  return segments;
}

}  // namespace norva::voice
