// The installed plugins' store: their table `plugins` in the catalog file (file.hpp), its
// migration steps and every statement on it. One row per installed plugin file: its key, name,
// version, the seal's digest, the file's name in the plugins folder (an absolute path for rows
// of earlier releases that named a file elsewhere), the trust word and signer, and when it was
// installed.
//
// Schema module: "008_plugins" creates `plugins` and adds `plugin_key` to the user assistants'
// table (the binding of an assistant to the plugin it came from); "010_plugin_paths_to_file_names"
// turns the stored paths of earlier releases into their file names (plugin_file_name).
//
// Ownership: an InstalledPluginStore borrows the catalog file (or a write on it), which must
// outlive it; callers make one per use. Threads: any; each operation holds the file's lock once
// (inside a write, the write's). Errors: catalog::CatalogStoreError (Sqlite kind, "storage
// error: {}"); a text column must hold valid UTF-8 text.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norva-catalog-store/src/file.hpp"
#include "norva-sqlite/src/migrations.hpp"

namespace norva::plugins {

struct PluginRow {
  std::string key;
  std::string name;
  std::string version;
  std::string sha256;
  std::string path;
  std::string trust;
  std::optional<std::string> signer_key_id;
  std::string installed_at;
};

class InstalledPluginStore {
 public:
  explicit InstalledPluginStore(catalog::CatalogFile& file) noexcept : access_(file) {}
  // A store whose operations join the caller's write on the file.
  explicit InstalledPluginStore(catalog::CatalogAccess access) noexcept : access_(access) {}

  std::optional<PluginRow> get(std::string_view key);
  // By name without regard to ASCII case, then key.
  std::vector<PluginRow> list();
  // Inserts the row, or replaces every column of the key's row.
  void upsert(const PluginRow& row);
  // Whether a row went.
  bool remove(std::string_view key);

 private:
  catalog::CatalogAccess access_;
};

std::span<const sqlite::MigrationStep> installed_plugin_schema_steps();
catalog::CatalogSchemaModule installed_plugin_schema_module();

// The name of the plugin file that a stored plugin path names: its last path component, or
// none for a path without one (empty, the root, ending in "..").
std::optional<std::string> plugin_file_name(std::string_view stored_path);

}  // namespace norva::plugins
