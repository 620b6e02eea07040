#include "norva-quarn/src/pages.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "norva-quarn/src/error.hpp"
#include "norva-quarn/src/pdf_objects.hpp"

namespace norva::quarn {

uint32_t count_pages(ByteView pdf, const Context& ctx) {
  return open_document_repairing(pdf, ctx, Reading::page_count()).page_count();
}

std::vector<uint8_t> split_range(ByteView pdf, uint32_t first_index, uint32_t last_index,
                                 const Context& ctx) {
  Document doc = open_document_repairing(pdf, ctx);
  const uint64_t count = doc.page_count();
  if (count == 0) throw QuarnError::parse("document has zero pages");
  if (first_index >= count)
    throw QuarnError::parse(
        fmt::format("requested startPage={} exceeds source page count {}", first_index, count));
  const uint64_t first = uint64_t{first_index} + 1;
  const uint64_t last = std::max(first, std::min(count, uint64_t{last_index} + 1));
  try {
    QPDF& qpdf = *doc.impl().pdf;
    QPDFObjectHandle tree = qpdf.getRoot().getKey("/Pages");
    QPDFObjectHandle kids = QPDFObjectHandle::newArray();
    for (uint64_t n = first; n <= last; ++n) {
      QPDFObjectHandle page = doc.impl().pages[n - 1];
      // The kept pages hang directly under the root of the tree: give them what they
      // inherited from the nodes in between.
      for (const char* key : {"/MediaBox", "/CropBox", "/Resources", "/Rotate"}) {
        if (page.hasKey(key)) continue;
        QPDFObjectHandle value = inherited_attribute(page, key);
        if (!value.isNull()) page.replaceKey(key, value.isIndirect() ? value : value.shallowCopy());
      }
      page.replaceKey("/Parent", tree);
      kids.appendItem(page);
    }
    tree.replaceKey("/Kids", kids);
    tree.replaceKey("/Count",
                    QPDFObjectHandle::newInteger(static_cast<long long>(last - first + 1)));
  } catch (const QuarnError&) {
    throw;
  } catch (const std::exception& e) {
    throw QuarnError::parse(reader_error_text(e));
  }
  // Pages left out of the tree are no longer reachable, so the writer leaves them out.
  return write_document(doc);
}

}  // namespace norva::quarn
