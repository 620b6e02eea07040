// Page images of staged PDFs and the page-read cache.
//
// Each page of a staged file has one id, "{file id}:page-{number}" with the 1-based number
// zero-padded to at least four digits; its page-image artifact, its stored content and its
// cached reading hang on that id. The store functions take the processing handle of the
// notebook and run on the caller's thread; a store failure is processing::ProcessingStoreError
// NorvaDb, and a page that has no artifact reads as nothing, never as an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-notebook-file/src/records.hpp"
#include "norva-notebooks/src/processing/processing_handle.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::notebooks {

// The key of the cached reading of a page.
inline constexpr std::string_view kLadderCacheKey = "ladder-haiku-5-5-v1";

std::string page_artifact_id(std::string_view file_id, uint32_t page_number);

// A page as the renderer made it.
struct RenderedPage {
  std::vector<uint8_t> bytes;
  std::string mime_type;
  std::optional<uint32_t> dpi;  // none: not rendered at a set resolution
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t long_edge = 0;
  uint32_t render_ms = 0;
  uint32_t doc_pages = 0;
  uint8_t jpeg_quality = 0;
};

// A page-image artifact ready to be stored: its row, content and references in order.
struct PageImageArtifact {
  notebook_file::ArtifactRow row;
  std::vector<uint8_t> content;
  std::vector<notebook_file::NewArtifactRef> refs;
};

// The page-image artifact of a rendered page, stamped with the current time of `env`.
PageImageArtifact page_image_record(std::string_view notebook_id, std::string_view file_id,
                                    uint32_t page_number, const RenderedPage& page,
                                    platform::Env& env);

// The stored image of the page; none when the artifact has no content.
std::optional<std::vector<uint8_t>> load_page_content(ProcessingHandle& handle,
                                                      std::string_view file_id,
                                                      uint32_t page_number);
bool page_artifact_exists(ProcessingHandle& handle, std::string_view file_id, uint32_t page_number);
// The first value stored under the cache key, if any.
std::optional<std::string> read_ladder_cache(ProcessingHandle& handle, std::string_view file_id,
                                             uint32_t page_number);
// Replaces every cached reading of the page by `text` (one transaction).
void write_ladder_cache(ProcessingHandle& handle, std::string_view file_id, uint32_t page_number,
                        std::string_view text);

}  // namespace norva::notebooks
