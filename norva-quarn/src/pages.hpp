// Counting pages and cutting a contiguous range of pages into a new file.
//
// Both open their input with open_document_repairing and work on the repaired form of a damaged
// file; both run on the caller's thread and share nothing. Counting reads the page tree from its
// counts (document.hpp). A cut holds only what its pages reach: a new catalog and page tree over
// them, each page's inherited attributes and the resources its content uses, its annotations and
// the form fields of its widgets, and nothing of the rest of the document (no other page, no
// outline, destination, structure tree or field of another page). A page whose content and forms
// decode to more than the limit of page content (page_content.hpp) is not parsed: it keeps all its
// resources. It keeps the header version and a proper binary marker of its source. Page indexes
// are 0-based.
#pragma once

#include <cstdint>
#include <vector>

#include "norva-quarn/src/context.hpp"
#include "norva-quarn/src/document.hpp"

namespace norva::quarn {

uint32_t count_pages(ByteView pdf, const Context& ctx);

// The pages from `first_index` to `last_index` (inclusive; cut to the last page, and to the
// first page alone when below it) as a new complete file. Parse "document has zero pages" and
// "requested startPage={} exceeds source page count {}".
std::vector<uint8_t> split_range(ByteView pdf, uint32_t first_index, uint32_t last_index,
                                 const Context& ctx);

}  // namespace norva::quarn
