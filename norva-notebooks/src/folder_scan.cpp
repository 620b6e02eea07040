/*
 * Turns a finished folder scan into its JSON reply and keeps the scanner that runs such scans. The
 * writer walks the result once, appending to a single string. The scanner sits in a slot of the
 * kit behind a mutex: setting it replaces what was there, and reading it gives a copy, or nothing
 * while none has been set.
 */
#include "norva-notebooks/src/folder_scan.hpp"

#include <utility>

#include "norva-json/src/writer.hpp"
#include "norva-platform/src/mutex.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::notebooks {

namespace {

struct FolderScannerSlot {
  Mutex mutex;
  std::optional<FolderScanner> scanner GUARDED_BY(mutex);
};

// Key and value are written together or not at all, so an absent text leaves no key behind, while
// a present but empty one is still written as an empty string.
void optional_text(json::Writer& w, std::string_view key, const std::optional<std::string>& text) {
  if (!text) return;
  w.key(key);
  w.string_value(*text);
}

}  // namespace

std::string write_scan_folders_result(const ScanFoldersResult& result) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("results");
  w.begin_array();
  for (const FolderScanResult& folder : result.results) {
    w.begin_object();
    w.key("folderName");
    w.string_value(folder.folder_name);
    optional_text(w, "folderPath", folder.folder_path);
    w.key("files");
    w.begin_array();
    for (const ScanFolderInputFile& file : folder.files) {
      w.begin_object();
      w.key("name");
      w.string_value(file.name);
      w.key("ext");
      w.string_value(file.ext);
      w.key("sizeBytes");
      w.u64_value(file.size_bytes);
      w.end_object();
    }
    w.end_array();
    w.key("classification");
    w.string_value(folder.classification);
    w.key("confidence");
    w.string_value(folder.confidence);
    w.key("suggestedName");
    w.string_value(folder.suggested_name);
    optional_text(w, "borrowerName", folder.borrower_name);
    optional_text(w, "loanNumber", folder.loan_number);
    optional_text(w, "possibleDuplicate", folder.possible_duplicate);
    w.key("notes");
    w.string_value(folder.notes);
    w.end_object();
  }
  w.end_array();
  // Presence decides, not the counts: usage with 0 input and 0 output tokens is still written.
  if (result.usage) {
    w.key("usage");
    w.begin_object();
    w.key("inputTokens");
    w.u64_value(result.usage->input_tokens);
    w.key("outputTokens");
    w.u64_value(result.usage->output_tokens);
    w.key("provider");
    w.string_value(result.usage->provider);
    w.end_object();
  }
  w.end_object();
  return out;
}

void set_kit_folder_scanner(const sdk::NorvaKit& kit, FolderScanner scanner) {
  FolderScannerSlot& slot = kit.slot<FolderScannerSlot>();
  const MutexLock lock(slot.mutex);
  slot.scanner = std::move(scanner);
}

std::optional<FolderScanner> kit_folder_scanner(const sdk::NorvaKit& kit) {
  FolderScannerSlot& slot = kit.slot<FolderScannerSlot>();
  const MutexLock lock(slot.mutex);
  // Copied while the lock is held, so a scan under way keeps its own scanner when the slot's is
  // replaced.
  return slot.scanner;
}

}  // namespace norva::notebooks
