// Counting pages and cutting a contiguous range of pages into a new file.
//
// Both open their input with open_document_repairing and work on the repaired form of a damaged
// file; both run on the caller's thread and share nothing. Counting reads the page tree and no
// other object. Page indexes are 0-based.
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
