// Records that the notebook index takes and returns. Plain values; their JSON forms belong to
// the record codecs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace norva::notebook_index {

struct NotebookFolder {
  std::string id;  // random version-4 UUID, lower-case hyphenated
  std::string name;
  std::optional<std::string> parent_id;  // none for a top-level folder
  int64_t sort_order = 0;                // position among its siblings
  std::string created_at;
  bool operator==(const NotebookFolder&) const = default;
};

struct FolderItem {
  std::string folder_id;
  std::string notebook_id;
  std::string added_at;
  bool operator==(const FolderItem&) const = default;
};

struct NotebookPreferences {
  std::string notebook_id;
  bool is_starred = false;  // true only when the stored integer is exactly 1
  std::optional<std::string> color_accent;
  int64_t sort_order = 0;
  std::optional<std::string> trashed_at;  // set while the notebook is in the trash
  std::string updated_at;
  bool operator==(const NotebookPreferences&) const = default;
};

// Where a registered notebook's file lives.
struct NotebookStorageEntry {
  std::string notebook_id;
  std::string db_path;
  bool is_external = false;  // true only when the storage kind is exactly "external"
  bool operator==(const NotebookStorageEntry&) const = default;
};

struct RegistryProductId {
  std::string notebook_id;
  std::optional<std::string> product_id;
  bool operator==(const RegistryProductId&) const = default;
};

// One cached listing summary, the columns of `notebook_listing_cache` in table order.
struct ListingCacheEntry {
  std::string notebook_id;
  int64_t file_mtime_ns = 0;
  int64_t file_len = 0;
  int64_t cached_at_ns = 0;
  std::string name;
  std::string status;
  int64_t file_count = 0;
  int64_t page_count = 0;
  int64_t processed_pages = 0;
  int64_t document_count = 0;
  bool running_workflow = false;  // read back as true for any non-zero integer
  std::string created_at;
  std::string updated_at;
  std::string metadata_json;
  std::optional<std::string> stats_json = std::nullopt;
  bool operator==(const ListingCacheEntry&) const = default;
};

// A registered notebook's storage row with its listing cache row (none when it has none).
struct ListingRow {
  NotebookStorageEntry storage;
  std::optional<ListingCacheEntry> cache = std::nullopt;
  bool operator==(const ListingRow&) const = default;
};

// A change to a notebook's preferences; a field left unset changes nothing.
struct NotebookPreferenceUpdate {
  std::optional<bool> is_starred = std::nullopt;
  // Unset: keep the stored accent; holding nullopt (std::in_place, std::nullopt): clear it;
  // holding a text: use that text.
  std::optional<std::optional<std::string>> color_accent = std::nullopt;
  std::optional<int64_t> sort_order = std::nullopt;
};

}  // namespace norva::notebook_index
