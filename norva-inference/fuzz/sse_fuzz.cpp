// libFuzzer target for the server-sent-events reader: any body gives the same events whether it
// arrives whole or in pieces of any size (every size from 1 to 64, and a size pattern taken
// from the body itself), and those events are the ones the one-event cutter and parser find in
// the body decoded at once. A reader holds nothing once its body is finished.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "norva-inference/src/sse.hpp"
#include "norva-json/src/text.hpp"

using namespace norva;
using namespace norva::inference;

namespace {

// The events of `body` fed in pieces, the i-th of size sizes[i % sizes.size()].
std::vector<SseEvent> fed(std::string_view body, const std::vector<size_t>& sizes) {
  SseStreamReader reader;
  std::vector<SseEvent> events;
  auto keep = [&events](SseEvent&& e) { events.push_back(std::move(e)); };
  size_t at = 0;
  for (size_t i = 0; at < body.size(); ++i) {
    const size_t n = std::min(sizes[i % sizes.size()], body.size() - at);
    reader.feed(body.substr(at, n), keep);
    at += n;
  }
  reader.finish(keep);
  if (reader.buffered() != 0) std::abort();
  return events;
}

// The events of the body decoded whole and cut one event at a time.
std::vector<SseEvent> cut(std::string_view body) {
  const std::string text = json::utf8_lossy(body);
  std::string_view rest = text;
  std::vector<SseEvent> events;
  while (const std::optional<CutSseEvent> one = cut_sse_event(rest)) {
    if (one->consumed == 0 || one->consumed > rest.size()) std::abort();
    if (std::optional<SseEvent> e = parse_sse_event(one->text)) events.push_back(std::move(*e));
    rest.remove_prefix(one->consumed);
  }
  if (std::optional<SseEvent> e = parse_sse_event(rest)) events.push_back(std::move(*e));
  return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const std::vector<SseEvent> whole = fed(body, {body.size() + 1});
  if (cut(body) != whole) std::abort();
  for (size_t n = 1; n <= 64 && n < body.size(); ++n) {
    if (fed(body, {n}) != whole) std::abort();
  }
  // Pieces of uneven sizes, from the body's own bytes.
  std::vector<size_t> sizes;
  for (size_t i = 0; i < body.size() && i < 16; ++i) {
    sizes.push_back(static_cast<unsigned char>(body[i]) % 7 + 1);
  }
  if (!sizes.empty() && fed(body, sizes) != whole) std::abort();
  for (const SseEvent& e : whole) (void)is_keepalive_event(e);
  return 0;
}
