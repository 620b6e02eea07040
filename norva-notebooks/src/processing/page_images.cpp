/*
 * Turns a rendered page into an artifact ready to store, and reads or writes what is already kept
 * for a page. The record builder and the lookups derive the artifact id from file id and page
 * number in the same way, so a stored record is found again. Building a record touches no store:
 * the caller has to store it before its content or existence can be seen. The cached reading is
 * kept as one more reference on the page's artifact, beside those that describe the image.
 */
#include "norva-notebooks/src/processing/page_images.hpp"

#include <fmt/format.h>

#include "norva-platform/src/env.hpp"
#include "norva-platform/src/time_text.hpp"

namespace norva::notebooks {

// Page 7 of file "f" gives "f:page-0007" and page 12345 gives "f:page-12345", since four is a
// minimum width. Another format would no longer find images stored under the present ids.
std::string page_artifact_id(std::string_view file_id, uint32_t page_number) {
  return fmt::format("{}:page-{:04}", file_id, page_number);
}

PageImageArtifact page_image_record(std::string_view notebook_id, std::string_view file_id,
                                    uint32_t page_number, const RenderedPage& page,
                                    platform::Env& env) {
  PageImageArtifact a;
  a.row.id = page_artifact_id(file_id, page_number);
  a.row.notebook_id = std::string(notebook_id);
  a.row.provenance = "source";
  a.row.artifact_type = "page-image";
  a.row.mime_type = page.mime_type;
  a.row.parent_id = std::string(file_id);
  a.row.inputs = inputs_of(file_id);
  a.row.created_at = platform::format_utc_millis(env.now());
  a.content = page.bytes;
  auto add = [&](std::string_view key, std::string value, std::string_view type) {
    a.refs.push_back({std::string(key), std::move(value), std::string(type)});
  };
  add("page", std::to_string(page_number), "int");
  add("width_px", std::to_string(page.width), "int");
  add("height_px", std::to_string(page.height), "int");
  add("long_edge_px", std::to_string(page.long_edge), "int");
  // A page without a set resolution records the word "direct", so this value is typed string while
  // the pixel sizes are int.
  add("render_dpi", page.dpi ? std::to_string(*page.dpi) : std::string("direct"), "string");
  add("jpeg_quality", std::to_string(page.jpeg_quality), "int");
  add("bytes", std::to_string(page.bytes.size()), "int");
  add("render_ms", std::to_string(page.render_ms), "int");
  add("doc_pages", std::to_string(page.doc_pages), "int");
  add("rebuildable", "true", "string");
  return a;
}

std::optional<std::vector<uint8_t>> load_page_content(ProcessingHandle& handle,
                                                      std::string_view file_id,
                                                      uint32_t page_number) {
  const std::string id = page_artifact_id(file_id, page_number);
  return processing_db_step([&] { return handle.notebook.read_artifact_content(id); });
}

bool page_artifact_exists(ProcessingHandle& handle, std::string_view file_id,
                          uint32_t page_number) {
  const std::string id = page_artifact_id(file_id, page_number);
  // Looks for the row only, so a page can exist here while load_page_content finds no content for
  // it.
  return processing_db_step([&] { return handle.notebook.select_artifact(id).has_value(); });
}

std::optional<std::string> read_ladder_cache(ProcessingHandle& handle, std::string_view file_id,
                                             uint32_t page_number) {
  const std::string id = page_artifact_id(file_id, page_number);
  const std::vector<notebook_file::ArtifactRefRow> refs =
      processing_db_step([&] { return handle.notebook.select_artifact_refs(id); });
  for (const notebook_file::ArtifactRefRow& ref : refs)
    if (ref.ref_key == kLadderCacheKey) return ref.ref_value;
  return std::nullopt;
}

void write_ladder_cache(ProcessingHandle& handle, std::string_view file_id, uint32_t page_number,
                        std::string_view text) {
  const std::string id = page_artifact_id(file_id, page_number);
  // The store replaces the whole list of values under a key, so a list of one leaves a single
  // reading.
  const std::string values[] = {std::string(text)};
  processing_db_step(
      [&] { handle.notebook.replace_artifact_refs(id, kLadderCacheKey, values, "string"); });
}

}  // namespace norva::notebooks
