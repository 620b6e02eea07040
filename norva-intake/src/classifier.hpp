// The folder classifier behind `notebooks.scanFolders`: one model request naming every scanned
// folder with its files and the existing notebook names, and a reply read as one JSON array of
// classifications matched to the folders by their `index`.
//
// The model's texts are carried into the reply only; nothing here stores them or uses them as
// paths or names.
//
// Errors: classify_folders never throws; it answers the failure's text. scan_folders throws the
// kit's WorkflowRun error "workflow run failed: folder classifier failed: {}" and the kit errors
// of building the registry. Threads: a worker thread (the model call blocks).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "norva-json/src/record_fwd.hpp"
#include "norva-notebooks/src/folder_scan.hpp"

namespace norva::inference {
class InferenceRegistry;
}
namespace norva::sdk {
class NorvaKit;
}

namespace norva::intake {

inline constexpr std::string_view kFolderClassifierModel = "claude-haiku-4-5-20251001";

// One block of the request: "[n] Folder: \"{name}\"\n" and a line per file, "  {name} ({KB}KB)",
// the kilobytes rounded half to even, no line break after the last.
std::string folder_prompt_line(uint64_t position, const notebooks::ScanFolderInput& folder);
// The request text: the blocks joined with "\n\n", then the existing notebook names.
std::string folder_request_text(const notebooks::ScanFoldersInput& input);

// One entry of the model's array.
struct RawClassification {
  uint64_t index = 0;
  std::optional<std::string> classification;
  std::optional<std::string> confidence;
  std::optional<std::string> suggested_name;
  std::optional<std::string> borrower_name;
  std::optional<std::string> loan_number;
  std::optional<std::string> possible_duplicate;
  std::optional<std::string> notes;
};
const json::RecordDesc& record_desc(const RawClassification*);

// The reply text read into one result per folder, or the failure's text.
std::variant<std::vector<notebooks::FolderScanResult>, std::string> read_classifier_reply(
    std::string_view reply, const notebooks::ScanFoldersInput& input);

// The model call and the reading of its reply; the failure's text when either fails.
std::variant<notebooks::ScanFoldersResult, std::string> classify_folders(
    const inference::InferenceRegistry& registry, std::string_view model,
    const notebooks::ScanFoldersInput& input);

// `notebooks.scanFolders`: the kit's registry, then classify_folders on the blocking pool.
notebooks::ScanFoldersResult scan_folders(sdk::NorvaKit& kit,
                                          const notebooks::ScanFoldersInput& input);

}  // namespace norva::intake
