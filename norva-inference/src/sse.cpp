/*
 * Turns the bytes of a streamed HTTP body into events. A piece passes through Utf8StreamDecoder
 * into the reader's buffer, next() cuts that buffer at the blank lines separator_at finds, and
 * parse_sse_event reads the text between them; take_rest() handles what is left once the body has
 * ended. The offsets start_ and scan_ carry the position from one piece to the next. ContentWatch
 * and next_body_piece serve the reading loop by turning stalls and body failures into exceptions.
 */
#include "norva-inference/src/sse.hpp"

#include "norva-inference/src/error.hpp"
#include "norva-inference/src/http_client.hpp"
#include "norva-json/src/text.hpp"

namespace norva::inference {

namespace {

// Where the end of an event starts when the '\n' at `i` is the first '\n' of one: the start of
// "\n\n" or of "\r\n\r\n", its length, or 0 when this '\n' ends no event. `undecided` is set
// when the bytes after `i` have not arrived yet.
struct Separator {
  size_t start = 0;
  size_t length = 0;
};

// `floor` bounds the look back, so that no byte before the current event is examined. In
// "a\r\n\r\n" the '\n' at 2 has "\r" before it and "\r\n" after it, which gives start 1 and length
// 4.
std::optional<Separator> separator_at(std::string_view buf, size_t floor, size_t i,
                                      bool& undecided) {
  undecided = false;
  if (i + 1 >= buf.size()) {
    undecided = true;
    return std::nullopt;
  }
  if (buf[i + 1] == '\n') return Separator{i, 2};
  if (buf[i + 1] == '\r' && i > floor && buf[i - 1] == '\r') {
    if (i + 2 >= buf.size()) {
      undecided = true;
      return std::nullopt;
    }
    if (buf[i + 2] == '\n') return Separator{i - 1, 4};
  }
  return std::nullopt;
}

// Bytes at the end of `bytes` that begin a character and could still be completed.
size_t incomplete_tail(std::string_view bytes) noexcept {
  const size_t n = bytes.size();
  // A character has at most four bytes, so an unfinished one shows its lead byte among the last
  // three. For E2 82 the loop passes 82, finds E2 at k = 2 with len 3, and returns 2.
  for (size_t k = 1; k <= 3 && k <= n; ++k) {
    const auto c = static_cast<unsigned char>(bytes[n - k]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    if (len <= k) return 0;  // complete, ASCII or not a lead byte: nothing to hold back
    // A second byte outside the lead's range, as in ED A0, can never complete a character, so the
    // bytes go on to be replaced now instead of being held.
    if (k >= 2) {
      const auto second = static_cast<unsigned char>(bytes[n - k + 1]);
      if (second < lo || second > hi) return 0;
    }
    return k;
  }
  return 0;
}

void append_text(std::string_view bytes, std::string& out) {
  if (json::is_valid_utf8(bytes)) {
    out.append(bytes);
  } else {
    out += json::utf8_lossy(bytes);
  }
}

}  // namespace

std::optional<CutSseEvent> cut_sse_event(std::string_view buffer) noexcept {
  for (size_t i = buffer.find('\n'); i != std::string_view::npos; i = buffer.find('\n', i + 1)) {
    bool undecided = false;
    if (auto sep = separator_at(buffer, 0, i, undecided)) {
      return CutSseEvent{buffer.substr(0, sep->start), sep->start + sep->length};
    }
  }
  return std::nullopt;
}

std::optional<SseEvent> parse_sse_event(std::string_view text) {
  std::string data;
  // Kept apart from `data` because an empty "data:" line still makes an event, and the next data
  // line must still add its '\n'.
  bool has_data = false;
  std::optional<std::string> event;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == ':') continue;
    const size_t colon = line.find(':');
    // Without a colon, substr(0, npos) takes the whole line as the name, and the value stays
    // empty.
    std::string_view name = line.substr(0, colon);
    std::string_view value;
    if (colon != std::string_view::npos) {
      value = line.substr(colon + 1);
      if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    }
    if (name == "data") {
      if (has_data) data += '\n';
      data.append(value);
      has_data = true;
    } else if (name == "event") {
      event = std::string(value);
    }
  }
  if (!has_data) return std::nullopt;
  return SseEvent{std::move(data), std::move(event)};
}

void Utf8StreamDecoder::decode(std::string_view bytes, std::string& out) {
  std::string joined;
  if (!held_.empty()) {
    joined.reserve(held_.size() + bytes.size());
    joined = held_;
    joined.append(bytes);
    // The view now points into `joined`, not held_, so held_ can be overwritten below while
    // `bytes` is still being read.
    bytes = joined;
  }
  const size_t tail = incomplete_tail(bytes);
  append_text(bytes.substr(0, bytes.size() - tail), out);
  held_.assign(bytes.substr(bytes.size() - tail));
}

void Utf8StreamDecoder::finish(std::string& out) {
  // One U+FFFD stands for the whole cut character, whether one or three bytes were held.
  if (!held_.empty()) out += "\xEF\xBF\xBD";
  held_.clear();
}

std::optional<SseEvent> SseStreamReader::next() {
  for (;;) {
    const std::string_view buf(buffer_);
    size_t i = buf.find('\n', std::max(scan_, start_));
    std::optional<Separator> sep;
    while (i != std::string_view::npos) {
      bool undecided = false;
      sep = separator_at(buf, start_, i, undecided);
      if (sep || undecided) break;
      i = buf.find('\n', i + 1);
    }
    if (!sep) {
      // Resume at the undecided '\n', or at the end of what has arrived (a "\r\n\r\n" is found
      // from its first '\n', looking back at the "\r" before it).
      scan_ = i != std::string_view::npos ? i : buf.size();
      // Consumed text is erased once no complete event is left, so a piece holding many events
      // moves the remainder once, not once per event. scan_ shifts by the same amount to keep
      // naming the same byte.
      if (start_ > 0) {
        buffer_.erase(0, start_);
        scan_ -= start_;
        start_ = 0;
      }
      return std::nullopt;
    }
    const std::string_view text = buf.substr(start_, sep->start - start_);
    std::optional<SseEvent> event = parse_sse_event(text);
    start_ = sep->start + sep->length;
    scan_ = start_;
    // A block of comments alone gives no event, and the loop goes on to the next block.
    if (event) return event;
  }
}

std::optional<SseEvent> SseStreamReader::take_rest() {
  std::optional<SseEvent> event;
  if (start_ < buffer_.size()) event = parse_sse_event(std::string_view(buffer_).substr(start_));
  buffer_.clear();
  start_ = scan_ = 0;
  return event;
}

bool is_keepalive_event(const SseEvent& event) noexcept {
  if (event.event == "ping") return true;
  // {"type":"ping"} with any white space between its tokens.
  constexpr std::string_view kTokens[] = {"{", "\"type\"", ":", "\"ping\"", "}"};
  std::string_view rest = event.data;
  const auto skip_space = [&rest] {
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t' || rest.front() == '\n' ||
                             rest.front() == '\r'))
      rest.remove_prefix(1);
  };
  for (const std::string_view token : kTokens) {
    skip_space();
    // The object must close right after "ping": {"type":"ping","n":1} fails at the last token and
    // counts as content.
    if (rest.substr(0, token.size()) != token) return false;
    rest.remove_prefix(token.size());
  }
  skip_space();
  return rest.empty();
}

namespace detail {

ContentWatch::ContentWatch(const HttpResponse& response)
    : response_(response), limit_(response.read_timeout()), last_(response.monotonic_now()) {}

void ContentWatch::saw(const SseEvent& event) {
  // A read time-out of zero turns the watch off, here and in check().
  if (limit_.count() > 0 && !is_keepalive_event(event)) last_ = response_.monotonic_now();
}

void ContentWatch::check() const {
  if (limit_.count() > 0 && response_.monotonic_now() - last_ >= limit_)
    throw StreamStalled(limit_);
}

std::optional<std::string_view> next_body_piece(HttpResponse& response) {
  try {
    return response.next_piece();
  } catch (const HttpError& e) {
    // This call has to leave by an exception, since no value is returned after it.
    throw_client_error(e);
  }
}

}  // namespace detail

std::vector<SseEvent> drain_sse_events(HttpResponse& response) {
  std::vector<SseEvent> events;
  read_sse_events(response, [&](SseEvent&& e) { events.push_back(std::move(e)); });
  return events;
}

}  // namespace norva::inference
