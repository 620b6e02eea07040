// The folder scan of `notebooks.scanFolders`: its reply records and the kit hook that serves it.
// The classifier lives with document intake, above this component; it installs itself on each
// kit the addon opens. A kit without the hook answers the method as unknown.
//
// Threads: any; the hook is read under its slot's lock and called without it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "norva-notebooks/src/records.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::notebooks {

struct FolderScanResult {
  std::string folder_name;
  std::optional<std::string> folder_path;  // left out when none
  std::vector<ScanFolderInputFile> files;
  std::string classification;
  std::string confidence;
  std::string suggested_name;
  std::optional<std::string> borrower_name;       // left out when none
  std::optional<std::string> loan_number;         // left out when none
  std::optional<std::string> possible_duplicate;  // left out when none
  std::string notes;
};

struct FolderScanUsage {
  uint32_t input_tokens = 0;
  uint32_t output_tokens = 0;
  std::string provider;
};

struct ScanFoldersResult {
  std::vector<FolderScanResult> results;
  std::optional<FolderScanUsage> usage;  // left out when none
};

// The reply: {results: [{folderName, folderPath?, files, classification, confidence,
// suggestedName, borrowerName?, loanNumber?, possibleDuplicate?, notes}], usage?}.
std::string write_scan_folders_result(const ScanFoldersResult& result);

// Runs one scan; throws the kit's error of a failed scan.
using FolderScanner = std::function<ScanFoldersResult(sdk::NorvaKit&, const ScanFoldersInput&)>;
void set_kit_folder_scanner(const sdk::NorvaKit& kit, FolderScanner scanner);
std::optional<FolderScanner> kit_folder_scanner(const sdk::NorvaKit& kit);

}  // namespace norva::notebooks
