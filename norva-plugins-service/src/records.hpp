// The records of the `plugins` family: the parameters it reads, the installed plugin it
// answers, the HQ catalog's entries and the catalog listing beside the installed versions.
//
// Plain values with their JSON tables; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "norva-json/src/record_fwd.hpp"
#include "norva-plugins/src/manifest.hpp"
#include "norva-sdk/src/hq/connection.hpp"

namespace norva::plugins_service {

struct KeyParams {
  std::string key;
};
const json::RecordDesc& record_desc(const KeyParams*);

struct PathParams {
  std::string path;
};
const json::RecordDesc& record_desc(const PathParams*);

// plugins.installFromCatalog: the key beside the connection's members.
struct CatalogInstallParams {
  std::string key;
  sdk::HqConnection hq;  // flattened
};
const json::RecordDesc& record_desc(const CatalogInstallParams*);

// A file's signature state as a record shows it: {"kind": ..., "key_id": ...}, the key id left
// out for an unsigned file.
struct PluginTrustJson {
  std::string kind;
  std::optional<std::string> key_id;
  bool operator==(const PluginTrustJson&) const = default;
};
const json::RecordDesc& record_desc(const PluginTrustJson*);

// One installed plugin: its row beside what its opened file says.
struct PluginRecord {
  std::string key;
  std::string name;
  std::string description;
  std::string version;
  std::string tint;
  std::string icon;
  std::string base_agent_key;
  std::string sha256;  // the seal's body digest, as the row keeps it
  PluginTrustJson trust;
  std::string path;  // absolute
  std::string installed_at;
  std::vector<std::string> grants;
  std::vector<plugins::SkillSummary> skills;
};
const json::RecordDesc& record_desc(const PluginRecord*);

// One plugin of the HQ catalog (GET /plugins). Only the key, name and version are needed; the
// other texts default to empty and the size to 0.
struct PluginCatalogEntry {
  std::string key;
  std::string name;
  std::string description;
  std::string version;
  std::string base_agent_key;
  int64_t size_bytes = 0;
  std::string min_app_version;
  std::string signer_key_id;
  std::string published_at;
};
const json::RecordDesc& record_desc(const PluginCatalogEntry*);

// The answer of GET /plugins (no `plugins` is an empty catalog).
struct PluginCatalogList {
  std::vector<PluginCatalogEntry> plugins;
};
const json::RecordDesc& record_desc(const PluginCatalogList*);

// The answer of GET /plugins/:key: the entry with where its file lies and the SHA-256 of the
// file's bytes (lowercase hexadecimal).
struct ResolvedPlugin {
  PluginCatalogEntry entry;  // flattened
  std::string download_url;
  std::string sha256;
  std::string visibility;
};
const json::RecordDesc& record_desc(const ResolvedPlugin*);

// One element of plugins.catalog: the HQ entry, the installed version (none when the key is
// not installed) and whether that version differs from the catalog's, byte for byte.
struct PluginCatalogListing {
  PluginCatalogEntry entry;  // flattened
  std::optional<std::string> installed_version;
  bool update_available = false;
};
const json::RecordDesc& record_desc(const PluginCatalogListing*);

}  // namespace norva::plugins_service
