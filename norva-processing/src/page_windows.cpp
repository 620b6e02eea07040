/*
 * Cuts a page range into overlapping windows, working in 64 bits so that a large chunk size cannot
 * wrap the end index.
 */
#include "norva-processing/src/page_windows.hpp"

#include <algorithm>

#include "norva-processing/src/error.hpp"

namespace norva::processing {

std::vector<PageWindow> check_chunk_config(uint32_t page_count, uint32_t chunk_pages,
                                           uint32_t overlap_pages) {
  std::vector<PageWindow> windows;
  if (page_count == 0) return windows;
  if (chunk_pages == 0)
    throw ProcessingError::invalid_chunk_config("chunk_pages must be greater than zero");
  if (overlap_pages >= chunk_pages) {
    throw ProcessingError::invalid_chunk_config("overlap_pages must be smaller than chunk_pages");
  }
  const uint64_t step = chunk_pages - overlap_pages;
  const uint64_t last = page_count - 1;
  for (uint64_t start = 0;; start += step) {
    uint64_t unclamped = start + chunk_pages - 1;
    windows.push_back(
        {static_cast<uint32_t>(start), static_cast<uint32_t>(std::min(unclamped, last))});
    // Stopping at the first window to reach the last page avoids a tail of pure overlap: 10 pages,
    // chunk 4, overlap 1 give 0-3, 3-6, 6-9.
    if (unclamped >= last) break;
  }
  return windows;
}

}  // namespace norva::processing
