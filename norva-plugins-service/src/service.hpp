// Plugins installed on this workstation. Their sealed files are copied under `plugins` in the
// application-data directory, the catalog's `plugins` table has a row for each, and opened files
// are cached for the rest of the kit to use.
//
// A plugin has three identities that are never mixed up: its key (from the manifest), the
// SHA-256 of the file's bytes (the catalog's hash check and the installed file name) and the
// body digest of its seal (the row's and the record's `sha256`). The row keeps the signature
// state seen at install time; records show the state of the file as opened now.
//
// Locks: the rows live in the installed plugins' store (norva-plugins/src/installed.hpp), which
// serialises each statement itself. An install and a removal hold the kit's assistant change
// lock (chat_sessions::assistant_change_lock) and write their rows, with the assistants bound to
// the plugin, in one write on the catalog file; neither is held while a plugin file is opened,
// copied or deleted, nor across an HQ request: plugins.list, get and remove read their rows and
// open or delete files apart, and get reads its row again, under the change lock, before it
// writes the cache. Two installs of one key are not serialised beyond that: the last upsert
// wins.
//
// Threads: any call-pool or blocking-pool thread; everything blocks. Errors: the components' own
// (plugins::PluginError, catalog::CatalogStoreError, hq_sync::HqSyncError), which callers see as
// the kit errors Plugin, Catalog and HqSync through the service's error table (plugin_errors.hpp),
// and sdk::SdkError: Plugin (this service's texts), CatalogDisabled, Io, PoisonedLock.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norva-plugins-service/src/records.hpp"
#include "norva-plugins/src/installed.hpp"
#include "norva-plugins/src/read.hpp"
#include "norva-sdk/src/hq/connection.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::plugins_service {

using PluginHandle = std::shared_ptr<const plugins::PluginFile>;

// The largest plugin file a catalog download may bring.
inline constexpr uint64_t kPluginDownloadLimit = 33554432;
// Left-over catalog downloads older than this are swept.
inline constexpr std::chrono::seconds kStaleDownloadAge{3600};

// ---- places and names ----------------------------------------------------------------------

// The `plugins` folder of the kit's application-data directory.
std::filesystem::path plugins_dir(const sdk::NorvaKit& kit);
// A stored path that begins with "/" as it is; any other joined to the folder.
std::filesystem::path resolve_plugin_path(const std::filesystem::path& folder,
                                          std::string_view stored);
// "{key}-{first 12 hex digits of the file's SHA-256}.norvapl".
std::string installed_file_name(std::string_view key, std::string_view file_sha256);

// ---- trust and records ---------------------------------------------------------------------

// The publisher keys files are checked against.
plugins::TrustedPublisherKeys trusted_plugin_publishers();
// The row's trust word and signer key id (none for an unsigned file).
std::pair<std::string, std::optional<std::string>> plugin_row_trust(
    const plugins::PluginTrust& trust);
PluginRecord build_plugin_record(const std::filesystem::path& folder, const plugins::PluginRow& row,
                                 const plugins::PluginFile& file);

// ---- the installed plugins -----------------------------------------------------------------

struct InstalledPlugin {
  plugins::PluginRow row;
  PluginHandle file;
};

// The row and opened file of an installed plugin, from the cache while the file keeps its length
// and modification time. For the user assistants and the chat service (an
// assistant change may hold the change lock meanwhile); it takes no lock of its own. Plugin "plugin
// '{}' is not installed", "plugin
// '{}' failed to open: {}", "plugin file at {} declares key '{}', not '{}'"; CatalogDisabled; a
// CatalogStoreError.
InstalledPlugin load_installed_plugin(sdk::NorvaKit& kit, std::string_view key);
// Drops the cache entry of one file (its absolute path text).
void forget_cached_plugin(sdk::NorvaKit& kit, const std::string& path_text);

// plugins.list: every plugin whose file opens, by name without regard to case, then key. A file
// that does not open is logged and left out.
std::vector<PluginRecord> list_plugins(sdk::NorvaKit& kit);
// plugins.get: none when no row has the key; a file that does not load fails.
std::optional<PluginRecord> get_plugin(sdk::NorvaKit& kit, std::string_view key);
// Installs the plugin file at `path`. From the catalog only a signed file is accepted.
PluginRecord install_plugin(sdk::NorvaKit& kit, const std::filesystem::path& path,
                            bool from_catalog);
// plugins.remove: refused while live user assistants are bound to the plugin.
void remove_plugin(sdk::NorvaKit& kit, std::string_view key);

// ---- the HQ catalog ------------------------------------------------------------------------

// GET /plugins/:key. The key must be a plugin key; a 404 is "plugin '{}' is not in the catalog".
ResolvedPlugin fetch_plugin_catalog_entry(std::string_view key, const sdk::HqConnection& hq,
                                          platform::Env& env);
// Downloads the entry's file, checks its hash, key and version, and installs it as signed.
PluginRecord install_plugin_from_catalog(sdk::NorvaKit& kit, std::string_view key,
                                         const ResolvedPlugin& resolved,
                                         const sdk::HqConnection& hq);
// plugins.catalog: the HQ's list in its order beside the installed versions.
std::vector<PluginCatalogListing> plugin_catalog(sdk::NorvaKit& kit, const sdk::HqConnection& hq);

// ---- file helpers --------------------------------------------------------------------------

// Deletes the `.download` files of the folder modified more than kStaleDownloadAge before `now`.
// Every error is ignored.
void sweep_stale_downloads(const std::filesystem::path& folder,
                           std::chrono::system_clock::time_point now);
// Copies through "{destination without extension}.tmp" and a rename. Throws std::system_error.
void copy_into_place(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace norva::plugins_service
