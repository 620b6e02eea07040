#include "norva-notebooks/src/processing/sheet_artifacts.hpp"

#include <fmt/format.h>

namespace norva::notebooks {

namespace {

std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

void explode_workbook(ProcessingHandle& handle, std::string_view file_id,
                      std::span<const processing::SheetTable> sheets, platform::Env& env) {
  const std::string manifest = processing::sheet_manifest_json(sheets);
  store_new_artifact(handle,
                     derived_artifact_row(handle, fmt::format("{}:xlsx-manifest", file_id), file_id,
                                          "derived", "xlsx-manifest", "application/json", env),
                     bytes_of(manifest), {});
  for (const processing::SheetTable& sheet : sheets) {
    const notebook_file::NewArtifactRef refs[] = {
        {"name", sheet.name, "string"},
        {"sheetIndex", std::to_string(sheet.index), "int"},
        {"rows", std::to_string(sheet.rows), "int"},
        {"cols", std::to_string(sheet.cols), "int"},
    };
    store_new_artifact(
        handle,
        derived_artifact_row(handle, fmt::format("{}:xlsx-sheet:{}", file_id, sheet.index), file_id,
                             "derived", "xlsx-sheet", "text/csv", env),
        bytes_of(sheet.text), refs);
  }
}

}  // namespace norva::notebooks
