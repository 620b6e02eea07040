// Page images of a PDF attachment as the model sees them: the stored JPEG of each page, rendered
// once when pages are missing, and turned into a header and one labelled image per page.
//
// The images are the page-image store of the session's notebook file (page_image_render.hpp);
// nothing here renders or reads pages by itself. A file whose render produced nothing is marked
// ("renderGaveUp" on its artifact) so later turns do not try again.
//
// Threads: the caller's; a render blocks it on the PDF engine's worker. No lock of its own.
// Errors: sdk::SdkError WorkflowRun "page images read failed: {}" when stored images cannot be
// read; the notebook file's own error when the file's references cannot be read or the marker
// cannot be written (the `chat` family maps it to Store, chat_errors.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-inference/src/records.hpp"
#include "norva-notebooks/src/processing/processing_handle.hpp"
#include "norva-quarn/src/context.hpp"

namespace norva::chat_service {

inline constexpr std::string_view kRenderGaveUpKey = "renderGaveUp";

struct PageImage {
  uint32_t page = 0;  // 1-based
  std::vector<uint8_t> jpeg;
};

// The stored images of one file, by ascending page, and the page count recorded with them.
struct PageImageSet {
  std::vector<PageImage> pages;
  std::optional<uint32_t> page_count;
};

// The stored page images of the file, all pages; the reader's own errors pass unchanged
// (processing::ProcessingStoreError).
PageImageSet read_page_images(notebooks::ProcessingHandle& session, std::string_view file_id);
// The same; a failure becomes WorkflowRun "page images read failed: {}".
PageImageSet reread_page_images(notebooks::ProcessingHandle& session, std::string_view file_id);

// Whether the file's artifact carries a "renderGaveUp" reference (any value).
bool page_render_gave_up(notebooks::ProcessingHandle& session, std::string_view file_id);

// The file's page images for a turn: a complete stored set as it is; otherwise, unless the file
// is marked, one render of the missing pages (a failure logged as "page-image repair failed:
// {}"). A render that stored new pages is read back; one that stored none, or failed, marks the
// file and the set first read is answered.
PageImageSet attach_page_images(notebooks::ProcessingHandle& session, std::string_view file_id,
                                const quarn::Context& ctx);

// The set as content blocks: a header (all pages, or n of a total with the missing pages named),
// then "Page {}" and the JPEG for each image. Empty when the set holds no page.
std::vector<inference::InferenceContentBlock> pdf_as_page_images(std::string_view file_name,
                                                                 std::string_view file_id,
                                                                 const PageImageSet& set);

}  // namespace norva::chat_service
