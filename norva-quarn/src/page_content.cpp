#include "norva-quarn/src/page_content.hpp"

#include <fmt/format.h>
#include "norva-quarn/src/qpdf.hpp"

#include <deque>
#include <set>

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

// The page's content streams, in order, each as often as /Contents names it.
void content_streams(QPDFObjectHandle page, std::vector<QPDFObjectHandle>& streams) {
  QPDFObjectHandle contents = page.getKey("/Contents");
  if (contents.isStream()) streams.push_back(contents);
  if (contents.isArray())
    for (QPDFObjectHandle item : contents.aitems())
      if (item.isStream()) streams.push_back(item);
}

// The normal appearances of the page's annotations.
void appearance_streams(QPDFObjectHandle page, std::vector<QPDFObjectHandle>& streams) {
  QPDFObjectHandle annots = page.getKey("/Annots");
  if (!annots.isArray()) return;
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
}

bool is_form(QPDFObjectHandle value) {
  return value.isStream() && value.getDict().getKey("/Subtype").isNameAndEquals("/Form");
}

// The form XObjects of the page's resources and of theirs, each once, in the order they are
// found: those that a walk through the page's resources for their names parses.
void form_streams(QPDFObjectHandle page, std::vector<QPDFObjectHandle>& streams) {
  std::set<QPDFObjGen> seen;
  std::deque<QPDFObjectHandle> resources{inherited_attribute(page, "/Resources")};
  while (!resources.empty()) {
    QPDFObjectHandle xobjects = resources.front().isDictionary()
                                    ? resources.front().getKey("/XObject")
                                    : QPDFObjectHandle::newNull();
    resources.pop_front();
    if (!xobjects.isDictionary()) continue;
    for (auto& [name, value] : xobjects.ditems()) {
      if (!is_form(value) || !seen.insert(value.getObjGen()).second) continue;
      streams.push_back(value);
      resources.push_back(value.getDict().getKey("/Resources"));
    }
  }
}

}  // namespace

uint64_t ContentMeter::decoded(QPDFObjectHandle stream) {
  const auto count = [&] {
    Counter counter(limits::kMaxContentBytes);
    try {
      stream.pipeStreamData(&counter, nullptr, 0, qpdf_dl_specialized, true, false);
    } catch (const Exceeded&) {
      return limits::kMaxContentBytes + 1;
    } catch (const std::exception&) {
      // what came out before the failure is counted
    }
    return limits::kMaxContentBytes - counter.room;
  };
  if (!stream.isIndirect()) return count();
  const std::pair<int, int> id{stream.getObjectID(), stream.getGeneration()};
  auto known = decoded_.find(id);
  if (known == decoded_.end()) known = decoded_.emplace(id, count()).first;
  return known->second;
}

uint64_t ContentMeter::total(const std::vector<QPDFObjectHandle>& streams) {
  uint64_t sum = 0;
  for (const QPDFObjectHandle& stream : streams) {
    sum += decoded(stream);
    if (sum > limits::kMaxContentBytes) return limits::kMaxContentBytes + 1;
  }
  return sum;
}

void ContentMeter::check(uint32_t page_number) {
  QPDFObjectHandle page = page_by_number(doc_, page_number);
  uint64_t sum = 0;
  try {
    std::vector<QPDFObjectHandle> streams;
    content_streams(page, streams);
    appearance_streams(page, streams);
    sum = total(streams);
  } catch (const std::exception&) {
    // an unreadable page is left to the renderer, which refuses it in its own way
  }
  if (sum > limits::kMaxContentBytes)
    throw QuarnError::process(fmt::format("the content of page {} decodes to more than {} bytes",
                                          page_number, limits::kMaxContentBytes));
}

bool ContentMeter::resources_readable(uint32_t page_number) {
  try {
    QPDFObjectHandle page = page_by_number(doc_, page_number);
    std::vector<QPDFObjectHandle> streams;
    content_streams(page, streams);
    form_streams(page, streams);
    return total(streams) <= limits::kMaxContentBytes;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace norva::quarn
