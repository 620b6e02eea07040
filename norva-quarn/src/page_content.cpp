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

}  // namespace

void check_page_content(const Document& doc, uint32_t page_number) {
  QPDFObjectHandle page = page_by_number(doc, page_number);
  Counter counter(limits::kMaxContentBytes);
  std::set<QPDFObjGen> counted;
  try {
    for (QPDFObjectHandle& stream : drawn_streams(page)) {
      if (stream.isIndirect() && !counted.insert(stream.getObjGen()).second) continue;
      try {
        stream.pipeStreamData(&counter, nullptr, 0, qpdf_dl_specialized, true, false);
      } catch (const std::exception&) {
        // what came out before the failure is counted
      }
    }
  } catch (const Exceeded&) {
    throw QuarnError::process(fmt::format("the content of page {} decodes to more than {} bytes",
                                          page_number, limits::kMaxContentBytes));
  } catch (const std::exception&) {
    // an unreadable page is left to the renderer, which refuses it in its own way
  }
}

}  // namespace norva::quarn
