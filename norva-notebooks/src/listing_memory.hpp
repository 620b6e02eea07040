// What the notebook registry remembers of a kit between its operations: the lock that keeps the
// operations that change which notebooks exist one after the other, and per folder what the last
// listing learned. One per kit, in the kit's slot (registry_memory(kit)).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "norva-sdk/src/kit.hpp"

namespace norva::notebooks {

// What the registry remembers between listings of one folder.
struct NotebookListingMemory {
  // The last reading of the folder's listing clock file: nanoseconds since the epoch, and the
  // monotonic time it was read at. None until the first listing.
  std::optional<int64_t> clock_ns;
  std::chrono::steady_clock::time_point clock_read_at{};
  // Notebook files already reported as unopenable (each is reported once per streak).
  std::set<std::string> unopenable_paths;
  bool cache_write_warned = false;
  bool product_copy_warned = false;

  // What the last scan found in one folder below the notebooks folder. A later scan reuses it
  // instead of listing the folder again while the folder's modification time is unchanged and
  // lay at least 2 s (by the listing clock) before that scan.
  struct ScannedFolder {
    int64_t mtime_ns = 0;
    int64_t scanned_at_ns = 0;
    std::vector<std::string> notebook_files;  // names of the notebook files in it
    std::vector<std::string> folders;         // names of the folders the scan entered
  };
  using ScannedFolders = std::unordered_map<std::string, ScannedFolder>;  // by path
  ScannedFolders scanned_folders;
};

// The registry's per-kit memory: one listing memory per folder that notebooks are looked up in
// (the notebooks folder, the chat sessions, the builder runs, in that order). `lock` serialises
// the registry's operations (listing, creation, import, deletion), held across their file and
// index work; that is why it is not part of the kit state, which never is.
struct NotebookRegistryMemory {
  std::mutex lock;
  std::array<NotebookListingMemory, 3> folders;
};

// The kit's registry memory (made on first use).
inline NotebookRegistryMemory& registry_memory(const sdk::NorvaKit& kit) {
  return kit.slot<NotebookRegistryMemory>();
}

}  // namespace norva::notebooks
