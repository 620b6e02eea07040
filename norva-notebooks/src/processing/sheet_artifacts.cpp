/*
 * Turns the sheets of a workbook into a batch of artifacts and stores the batch with a single
 * call. The batch is made of views and pointers into local vectors, the manifest string and the
 * caller's sheets, so all of these must stay alive and unmoved until that call returns.
 * explode_workbook is the same path without a leading artifact.
 */
#include "norva-notebooks/src/processing/sheet_artifacts.hpp"

#include <fmt/format.h>

#include <array>
#include <vector>

namespace norva::notebooks {

namespace {

// The result only views the text, so the text must outlive it.
std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

using SheetRefs = std::array<notebook_file::NewArtifactRef, 4>;

}  // namespace

void store_with_sheet_artifacts(ProcessingHandle& handle, const notebook_file::NewArtifact* first,
                                std::string_view file_id,
                                std::span<const processing::SheetTable> sheets,
                                platform::Env& env) {
  const std::string manifest = processing::sheet_manifest_json(sheets);
  // Sized before any span or pointer points into them.
  std::vector<SheetRefs> sheet_refs;
  sheet_refs.reserve(sheets.size());
  std::vector<notebook_file::StreamedContent> streamed;
  streamed.reserve(sheets.size());
  std::vector<notebook_file::NewArtifact> artifacts;
  // The two extra places are for the manifest and the optional first artifact: three sheets with a
  // first artifact make five entries.
  artifacts.reserve(sheets.size() + 2);
  if (first != nullptr) artifacts.push_back(*first);
  artifacts.push_back(
      {derived_artifact_row(handle, fmt::format("{}:xlsx-manifest", file_id), file_id, "derived",
                            "xlsx-manifest", "application/json", env),
       bytes_of(manifest),
       {}});
  for (const processing::SheetTable& sheet : sheets) {
    const SheetRefs& refs = sheet_refs.emplace_back(SheetRefs{{
        {"name", sheet.name, "string"},
        {"sheetIndex", std::to_string(sheet.index), "int"},
        {"rows", std::to_string(sheet.rows), "int"},
        {"cols", std::to_string(sheet.cols), "int"},
    }});
    // The sheet's own index goes into the id, not its position in the span, so the indexes must
    // differ within one workbook for the ids to differ.
    notebook_file::NewArtifact& artifact = artifacts.emplace_back(notebook_file::NewArtifact{
        derived_artifact_row(handle, fmt::format("{}:xlsx-sheet:{}", file_id, sheet.index), file_id,
                             "derived", "xlsx-sheet", "text/csv", env),
        bytes_of(sheet.text), refs});
    // A sheet's text made while it is written goes into its value a piece at a time.
    if (sheet.streamed) {
      // The callback refers to the caller's streamed text instead of copying it, and runs when the
      // store asks for the content. The size is given up front, separately from the pieces.
      artifact.streamed = &streamed.emplace_back(notebook_file::StreamedContent{
          sheet.streamed->size,
          [&text = *sheet.streamed](const std::function<void(std::span<const uint8_t>)>& sink) {
            text.write([&](std::string_view piece) { sink(bytes_of(piece)); });
          }});
    }
  }
  store_new_artifacts(handle, artifacts);
}

void explode_workbook(ProcessingHandle& handle, std::string_view file_id,
                      std::span<const processing::SheetTable> sheets, platform::Env& env) {
  store_with_sheet_artifacts(handle, nullptr, file_id, sheets, env);
}

}  // namespace norva::notebooks
