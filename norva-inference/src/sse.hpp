// The reader of server-sent events: every streamed model reply arrives as one event stream in
// the body of an HTTP response.
//
// An event ends at the earlier of the first "\n\n" and the first "\r\n\r\n" (a bare "\r" ends
// nothing, nor does "\n\r\n"). Its lines are split at "\n" with trailing "\r" removed; empty
// lines and comments (":...") are skipped; "data" lines are joined with "\n", the last "event"
// line names it, every other field is ignored; an event without data is no event. The body is
// decoded as UTF-8 across piece boundaries (a character cut by the end of a piece waits for the
// next; ill-formed bytes become U+FFFD). When the body ends, what remains (unless it is only
// white space) is parsed as one last event, so the last event needs no blank line.
//
// SseStreamReader keeps only the text after the last complete event and resumes its search for
// the end of an event where the last search stopped, so feeding a body one byte at a time costs
// no more than feeding it whole. One reader belongs to one stream and one thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norva::inference {

class HttpResponse;

struct SseEvent {
  std::string data;
  std::optional<std::string> event;
  bool operator==(const SseEvent&) const = default;
};

struct CutSseEvent {
  std::string_view text;  // the event's text, without its separator
  size_t consumed = 0;    // the text and the separator
};

// The first complete event at the start of `buffer`, or none yet.
std::optional<CutSseEvent> cut_sse_event(std::string_view buffer) noexcept;
// The event of one event text, or none when it holds no data line.
std::optional<SseEvent> parse_sse_event(std::string_view text);

// Decodes a byte stream as UTF-8 across piece boundaries.
class Utf8StreamDecoder {
 public:
  // Appends the text of `bytes` to `out`, holding back the start of a character cut at the end.
  void decode(std::string_view bytes, std::string& out);
  // Appends U+FFFD for a character left incomplete at the end of the stream.
  void finish(std::string& out);

 private:
  std::string held_;  // at most three bytes of a character begun at the end of the last piece
};

class SseStreamReader {
 public:
  // Feeds one piece of the body; calls `on_event(SseEvent&&)` for each event it completes.
  template <class OnEvent>
  void feed(std::string_view piece, OnEvent&& on_event) {
    decoder_.decode(piece, buffer_);
    while (auto event = next()) on_event(std::move(*event));
  }
  // Ends the body: the remaining text, unless it is only white space, is one last event.
  template <class OnEvent>
  void finish(OnEvent&& on_event) {
    decoder_.finish(buffer_);
    if (auto event = take_rest()) on_event(std::move(*event));
  }

  // Bytes held that belong to no complete event yet.
  size_t buffered() const noexcept { return buffer_.size() - start_; }

 private:
  std::optional<SseEvent> next();
  std::optional<SseEvent> take_rest();

  Utf8StreamDecoder decoder_;
  std::string buffer_;
  size_t start_ = 0;  // the first byte not consumed
  size_t scan_ = 0;   // no event ends before this offset
};

// Reads the body of `response` to its end and returns its events in order (the gathering
// reader). A failure while reading ends it with TruncatedResponse "reading the response body
// failed: ..." (output generated); cancellation and the deadline pass through as HttpError.
std::vector<SseEvent> drain_sse_events(HttpResponse& response);

// Reads as bytes arrive, handing each event to `on_event` the moment it is whole. Stops at the
// end of the body, or at the first error, whether from the body (like drain_sse_events) or from
// `on_event`.
//
// Both readers bound the wait for content, not only for bytes: a body that goes on arriving
// while no event but keep-alive ones (is_keepalive_event) has come for the response's read
// time-out ends with StreamStalled, as a body silent that long ends with the client's time-out.
template <class OnEvent>
void read_sse_events(HttpResponse& response, OnEvent&& on_event);

// An event that only keeps the connection open: named "ping", or whose data is the object
// {"type": "ping"} (white space aside). Comments are no events at all.
bool is_keepalive_event(const SseEvent& event) noexcept;

namespace detail {
// Pulls the next piece of the body, mapping a body failure to TruncatedResponse.
std::optional<std::string_view> next_body_piece(HttpResponse& response);

// The time since the last content event, against the response's read time-out.
class ContentWatch {
 public:
  explicit ContentWatch(const HttpResponse& response);
  void saw(const SseEvent& event);
  // Throws StreamStalled once the read time-out has passed without content.
  void check() const;

 private:
  const HttpResponse& response_;
  std::chrono::milliseconds limit_;
  std::chrono::steady_clock::time_point last_;
};
}  // namespace detail

template <class OnEvent>
void read_sse_events(HttpResponse& response, OnEvent&& on_event) {
  SseStreamReader reader;
  detail::ContentWatch watch(response);
  const auto seen = [&](SseEvent&& event) {
    watch.saw(event);
    on_event(std::move(event));
  };
  while (auto piece = detail::next_body_piece(response)) {
    reader.feed(*piece, seen);
    watch.check();
  }
  reader.finish(on_event);
}

}  // namespace norva::inference
