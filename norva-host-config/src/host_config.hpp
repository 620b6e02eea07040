// Host configuration: where the workspace lives, before any kit is opened.
//
// Works out the user data directory (where host-config.json is), the settings directory (for the
// workspace databases), the notebooks directory and the HQ address, using the environment
// (NORVA_USER_DATA_DIR, NORVA_CONFIG_DIR, NORVA_NOTEBOOKS_DIR; a variable counts only when set and
// not empty), host-config.json and the platform's folders; looks up the API key; and raises
// notices when a directory lies on a network share or inside a cloud-synced folder. Nothing here
// creates the settings or notebooks directory; paths are used as given, never made absolute or
// checked for existence.
//
// Everything outside (environment, user folders, the keychain's credential store) comes in
// through HostServices, so tests run against fakes. All functions are thread-safe and blocking
// (file and keychain work). Failures: HostConfigError (Paths when a platform directory cannot be
// determined; Io and Serialize from rewriting the file). A bad host-config.json is never a failure:
// it becomes a status and a notice.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-host-config/src/host_config_types.hpp"

namespace norva::platform {
class Env;
class Environment;
class UserDirs;
}  // namespace norva::platform
namespace norva::credentials {
class KeychainCredentialStore;
}

namespace norva::host_config {

// What host configuration reads from outside. Borrowed: the referenced objects must outlive
// every call that is given them.
struct HostServices {
  const platform::Environment& env;
  const platform::UserDirs& dirs;
  credentials::KeychainCredentialStore& credentials;
  platform::Env& clock;  // the wait for another process's update of host-config.json
};

// The process environment, the user's folders, the process's credential store over the system
// keychain, and the real clocks.
HostServices process_host_services();

// NORVA_USER_DATA_DIR, else `app_name` in the platform's per-user configuration directory.
std::filesystem::path user_data_dir(const HostServices& host, std::string_view app_name);
// The user's Documents folder, else "Documents" in the home directory.
std::filesystem::path default_notebooks_dir(const HostServices& host);

// host-config.json in the user data directory, read (never throws for the file's sake).
HostConfigRead load_host_config(const HostServices& host, std::string_view app_name);
// Applies `patch` to host-config.json in the user data directory; the values written.
HostConfigFile update_host_config(const HostServices& host, std::string_view app_name,
                                  const HostConfigPatch& patch);

ResolvedHostPaths resolve_host_paths(const HostServices& host, std::string_view app_name,
                                     std::string_view notebooks_folder_name);
// Decides every directory and raises the notices; the API key is looked up in the credential
// store under the service `paths.app_name`. Never throws.
HostConfigResolution assess_storage_locations(credentials::KeychainCredentialStore& credentials,
                                              const ResolvedHostPaths& paths);
// resolve_host_paths, then assess_storage_locations. The result holds the API key.
HostConfigResolution resolve_host_config(const HostServices& host, std::string_view app_name,
                                         std::string_view notebooks_folder_name);
// The same resolution without the key's value.
HostConfigResolution resolve_default_host_config(const HostServices& host,
                                                 std::string_view app_name,
                                                 std::string_view notebooks_folder_name);

// True for a network-share path in the backslash form (\\server\share, \\?\UNC\server\share);
// device paths (\\.\) and slash-separated paths never count.
bool is_unc_path(const std::filesystem::path& path);
// The cloud-sync provider whose folder holds `path` ("OneDrive", "Creative Cloud",
// "iCloud Drive", "Google Drive", "Box", "Dropbox"), judged by the path's components.
std::optional<std::string> detect_synced_folder(const std::filesystem::path& path);

enum class StorageKind : uint8_t { ApplicationData, Notebooks };
// Appends the synced-folder warning for `path` to `notices` when a provider holds it.
void describe_synced_folder(const std::filesystem::path& path, SettingSource source,
                            StorageKind kind, std::vector<HostNotice>& notices);

}  // namespace norva::host_config
