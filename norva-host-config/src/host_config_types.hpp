// The records of host configuration: the content of host-config.json and its patches, the
// outcome of reading it, the API-key lookup, and the resolution of the workspace directories
// with its notices. Plain values: copyable, unsynchronised, owned by whoever holds them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norva::json {
struct EnumDesc;
}

namespace norva::host_config {

// The content of host-config.json. Each field absent or a text (stored untrimmed).
struct HostConfigFile {
  std::optional<std::string> settings_directory;  // "settingsDirectory"
  std::optional<std::string> notebook_directory;  // "notebookDirectory"
  std::optional<std::string> hq_url;              // "hqUrl"
  bool operator==(const HostConfigFile&) const = default;
};

// What a patch does to one field: keep the stored value, remove it, or set a text.
struct PatchField {
  enum class Op : uint8_t { Keep, Clear, Set };
  Op op = Op::Keep;
  std::string value;  // for Set

  static PatchField keep() { return {}; }
  static PatchField clear() { return {Op::Clear, {}}; }
  static PatchField set(std::string v) { return {Op::Set, std::move(v)}; }
  void apply_to(std::optional<std::string>& field) const;
  bool operator==(const PatchField&) const = default;
};

struct HostConfigPatch {
  PatchField settings_directory;
  PatchField notebook_directory;
  PatchField hq_url;
  void apply_to(HostConfigFile& file) const;
  bool operator==(const HostConfigPatch&) const = default;
};

enum class HostConfigParseStatus : uint8_t { Missing, Loaded, Malformed, Unreadable };
enum class SettingSource : uint8_t { Env, HostConfig, Default, None };
enum class ApiKeySource : uint8_t { Env, Keychain, None };
enum class NoticeStatus : uint8_t { Success, Warn, Error };

// The names of the enumerations in replies ("Missing", "HostConfig", "Warn", ...), as for every
// enumeration of the JSON support (json::wire_name).
const json::EnumDesc& enum_desc(const HostConfigParseStatus*);
const json::EnumDesc& enum_desc(const SettingSource*);
const json::EnumDesc& enum_desc(const ApiKeySource*);
const json::EnumDesc& enum_desc(const NoticeStatus*);

// A problem found while resolving, for the user: status, a stable code, and a message.
struct HostNotice {
  NoticeStatus status = NoticeStatus::Warn;
  std::string code;
  std::string message;
  bool operator==(const HostNotice&) const = default;
};

// The outcome of reading host-config.json: its fields (all absent unless Loaded), the status,
// and at most one notice.
struct HostConfigRead {
  HostConfigFile file;
  HostConfigParseStatus status = HostConfigParseStatus::Missing;
  std::vector<HostNotice> notices;
};

struct ApiKeyLookup {
  std::optional<std::string> key;
  std::optional<HostNotice> notice;
  bool keychain_available = false;
  bool norva_api_key_active = false;
  ApiKeySource source = ApiKeySource::None;
};

// What the resolution gathers from the platform, the environment and the file before it
// decides anything.
struct ResolvedHostPaths {
  std::filesystem::path user_data_dir;
  std::filesystem::path default_notebooks_base;  // the Documents folder
  std::string app_name;
  std::string notebooks_folder_name;
  std::filesystem::path host_config_path;
  HostConfigRead host_config;
  std::optional<std::filesystem::path> home_dir;
  std::optional<std::filesystem::path> env_config_dir;     // NORVA_CONFIG_DIR
  std::optional<std::filesystem::path> env_notebooks_dir;  // NORVA_NOTEBOOKS_DIR
  std::optional<std::string> env_api_key;                  // NORVA_API_KEY, untrimmed
};

// Where the workspace lives and what is wrong with it. Fields in the order of the resolution
// reply.
struct HostConfigResolution {
  std::filesystem::path host_config_path;
  HostConfigParseStatus file_parse_status = HostConfigParseStatus::Missing;
  std::filesystem::path user_data_dir;
  std::filesystem::path config_dir;
  SettingSource config_dir_source = SettingSource::Default;
  bool config_dir_is_network = false;
  std::filesystem::path notebooks_dir;
  SettingSource notebooks_dir_source = SettingSource::Default;
  std::filesystem::path default_config_dir;
  bool default_config_dir_is_network = false;
  bool notebooks_dir_is_network = false;
  std::optional<std::string> config_dir_synced_by;
  std::optional<std::string> notebooks_dir_synced_by;
  std::optional<std::string> hq_url;
  SettingSource hq_url_source = SettingSource::None;
  std::filesystem::path catalog_path;
  std::filesystem::path notebook_index_path;
  std::filesystem::path context_store_path;
  std::filesystem::path runtime_state_path;
  ApiKeySource api_key_source = ApiKeySource::None;
  bool api_key_present = false;
  bool keychain_available = false;
  bool norva_api_key_active = false;
  NoticeStatus status = NoticeStatus::Success;
  std::vector<HostNotice> diagnostics;
  // The key itself, for the kit; never written into any reply.
  std::optional<std::string> api_key;
};

}  // namespace norva::host_config
