// Page images of staged PDFs: one JPEG per page, stored as the page-image artifact
// "{file id}:page-{number}" (page_images.hpp) and rendered at most once.
//
// Both operations run on the caller's thread; rendering blocks it on the thumbnail job's worker
// thread, one batch after the other. Store failures are processing::ProcessingStoreError.
// Nothing serialises two renders of one file: a page that another render stored first is kept
// as it is and counted reused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norva-notebooks/src/processing/processing_handle.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-quarn/src/context.hpp"
#include "norva-quarn/src/records.hpp"

namespace norva::notebooks {

// The pages a render call asks for at most at once.
inline constexpr size_t kPageRenderBatch = 32;

struct PageImageRenderStats {
  uint64_t files = 0;     // PDFs whose page count was read
  uint64_t rendered = 0;  // pages rendered and stored by this call
  uint64_t reused = 0;    // pages that already had a stored image
  uint64_t failed = 0;    // pages not rendered, and one per PDF whose pages could not be counted
  uint64_t rasterize_ms = 0;
  uint64_t resize_ms = 0;
  uint64_t encode_ms = 0;
  uint64_t elapsed_ms = 0;
};

// The pages of each file a render call draws: those numbered `first` to `last` (1-based,
// inclusive, cut to the file's pages) that have no image yet, at most `most` of them (the first
// ones). Pages outside it are not counted. When `accept` is set, each page drawn is offered to
// it (its number and its JPEG) in page order before it is stored: the first page it refuses is
// not stored, and no page after it is drawn.
struct PageSelection {
  uint32_t first = 1;
  uint32_t last = UINT32_MAX;
  size_t most = SIZE_MAX;
  std::function<bool(uint32_t page, const std::vector<uint8_t>& jpeg)> accept = {};
};

// Renders the missing page images of the notebook's staged PDFs (of those among `file_ids`
// only, when given; other types are passed over uncounted), in batches of kPageRenderBatch
// pages, each batch stored in one transaction. A PDF whose pages cannot be counted and a batch
// that fails to render are warning lines ("[page-images] ...", processing/diagnostics.hpp) and
// counted failed;
// a store failure ends the call (batches stored before stay). When a page was rendered, the
// call ends with the info line "[page-images] rendered=... reused=... failed=... elapsed_ms=...".
PageImageRenderStats render_page_images(ProcessingHandle& handle,
                                        const std::optional<std::vector<std::string>>& file_ids,
                                        const quarn::ThumbnailOptions& options,
                                        const quarn::Context& ctx,
                                        const PageSelection& selection = {});

struct FilePageImages {
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> pages;  // by page number (1-based)
  std::optional<uint32_t> doc_pages;  // the page count one of the images records
  uint64_t found = 0;                 // page-image artifacts with a valid page number
};

// The stored page images of a staged file, of pages first..last (1-based, inclusive) when a
// range is given. An artifact whose "page" reference is not an unsigned decimal (a leading "+"
// allowed) is ignored; of two images of one page the later one counts.
FilePageImages load_file_page_images(ProcessingHandle& handle, std::string_view file_id,
                                     std::optional<std::pair<uint32_t, uint32_t>> range);

// The same without the images: each page's artifacts, oldest first, to be read one page at a
// time with read_page_image, and the size its latest artifact records ("bytes"; 0 when none).
struct FilePageImageIndex {
  std::map<uint32_t, std::vector<std::string>> pages;  // artifact ids by page number (1-based)
  std::map<uint32_t, uint64_t> bytes;
  std::optional<uint32_t> doc_pages;
  uint64_t found = 0;
};
FilePageImageIndex index_file_page_images(ProcessingHandle& handle, std::string_view file_id,
                                          std::optional<std::pair<uint32_t, uint32_t>> range);
// The image of the latest of a page's artifacts that has content; none when none has.
std::optional<std::vector<uint8_t>> read_page_image(ProcessingHandle& handle,
                                                    const std::vector<std::string>& artifact_ids);

}  // namespace norva::notebooks
