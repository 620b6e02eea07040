// Page windows: the overlapping runs of pages that segment detection and page transcription
// walk through.
//
// Pure; any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace norva::processing {

// Zero-based, inclusive page indices.
struct PageWindow {
  uint32_t start = 0;
  uint32_t end = 0;
  bool operator==(const PageWindow&) const = default;
};

// The windows of `chunk_pages` pages, each starting `chunk_pages - overlap_pages` after the one
// before, the last clamped to the last page. A page count of 0 gives none (whatever the other
// two values). Throws ProcessingError InvalidChunkConfig for a chunk of 0 pages or an overlap
// that is not smaller than the chunk.
std::vector<PageWindow> check_chunk_config(uint32_t page_count, uint32_t chunk_pages,
                                           uint32_t overlap_pages);

}  // namespace norva::processing
