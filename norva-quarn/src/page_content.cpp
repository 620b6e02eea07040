#include "norva-quarn/src/page_content.hpp"

#include <fmt/format.h>
#include "norva-quarn/src/qpdf.hpp"

#include <set>
#include <vector>

#include "norva-quarn/src/error.hpp"
#include "norva-quarn/src/limits.hpp"
#include "norva-quarn/src/pdf_objects.hpp"

namespace norva::quarn {

namespace {

struct Exceeded {};

// Counts decoded bytes against what is left of the limit, and stops the decoder once they pass
// it.
class Counter final : public Pipeline {
 public:
  explicit Counter(uint64_t room) : Pipeline("content counter", nullptr), room(room) {}
  void write(unsigned char const*, size_t len) override {
    if (len > room) throw Exceeded{};
    room -= len;
  }
  void finish() override {}
  uint64_t room;
};

// The streams the page draws: its content streams and its annotations' normal appearances.
std::vector<QPDFObjectHandle> drawn_streams(QPDFObjectHandle page) {
  std::vector<QPDFObjectHandle> streams;
  QPDFObjectHandle contents = page.getKey("/Contents");
  if (contents.isStream()) streams.push_back(contents);
  if (contents.isArray())
    for (QPDFObjectHandle item : contents.aitems())
      if (item.isStream()) streams.push_back(item);
  QPDFObjectHandle annots = page.getKey("/Annots");
  if (!annots.isArray()) return streams;
  for (QPDFObjectHandle annot : annots.aitems()) {
    if (!annot.isDictionary()) continue;
    QPDFObjectHandle appearances = annot.getKey("/AP");
    if (!appearances.isDictionary()) continue;
    QPDFObjectHandle normal = appearances.getKey("/N");
    if (normal.isStream()) streams.push_back(normal);
    if (normal.isDictionary())
      for (auto& [state, stream] : normal.ditems())
        if (stream.isStream()) streams.push_back(stream);
  }
  return streams;
}

// Decoded bytes of one stream, up to the limit and one more.
uint64_t decoded_size(QPDFObjectHandle stream) {
  Counter counter(limits::kMaxContentBytes);
  try {
    stream.pipeStreamData(&counter, nullptr, 0, qpdf_dl_specialized, true, false);
  } catch (const Exceeded&) {
    return limits::kMaxContentBytes + 1;
  } catch (const std::exception&) {
    // what came out before the failure is counted
  }
  return limits::kMaxContentBytes - counter.room;
}

}  // namespace

void ContentMeter::check(uint32_t page_number) {
  QPDFObjectHandle page = page_by_number(doc_, page_number);
  uint64_t total = 0;
  std::set<std::pair<int, int>> counted;
  try {
    for (QPDFObjectHandle& stream : drawn_streams(page)) {
      if (!stream.isIndirect()) {
        total += decoded_size(stream);
      } else {
        const std::pair<int, int> id{stream.getObjectID(), stream.getGeneration()};
        if (!counted.insert(id).second) continue;
        auto known = decoded_.find(id);
        if (known == decoded_.end()) known = decoded_.emplace(id, decoded_size(stream)).first;
        total += known->second;
      }
      if (total > limits::kMaxContentBytes) break;
    }
  } catch (const std::exception&) {
    // an unreadable page is left to the renderer, which refuses it in its own way
  }
  if (total > limits::kMaxContentBytes)
    throw QuarnError::process(fmt::format("the content of page {} decodes to more than {} bytes",
                                          page_number, limits::kMaxContentBytes));
}

}  // namespace norva::quarn
