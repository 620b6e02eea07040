/*
 * Settles every location in two stages: resolve_host_paths gathers the inputs (environment,
 * platform folders, host-config.json) into a ResolvedHostPaths, and assess_storage_locations turns
 * that into decisions and notices. For both directories an environment value beats a non-blank
 * file value, which beats the default. Notices collect in one list in the order they are found,
 * and the overall status is taken from it once the last one is in. The user data directory has to
 * be known first, since host-config.json is found through it and the default settings directory
 * lies inside it. The path checks look only at the text of a path, so they need no file access.
 */
#include "norva-host-config/src/host_config.hpp"

#include "norva-error/src/no_destructor.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "norva-host-config/src/host_config_api_key.hpp"
#include "norva-host-config/src/host_config_error.hpp"
#include "norva-host-config/src/host_config_file.hpp"
#include "norva-host-config/src/host_config_text.hpp"
#include "norva-json/src/text.hpp"
#include "norva-platform/src/dirs.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/environment.hpp"
#include "norva-sdk/src/credentials.hpp"

namespace norva::host_config {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHostConfigFileName = "host-config.json";

// Returns nullopt for a variable that is unset or empty, so callers can chain straight to their
// next source.
std::optional<fs::path> env_path(const platform::Environment& env, std::string_view name) {
  if (auto value = env.get_nonempty(name)) return fs::path(*value);
  return std::nullopt;
}

// A file value that is not blank, untrimmed.
const std::optional<std::string>& non_blank(const std::optional<std::string>& value) {
  // The function returns a reference, so the "no value" answer needs an object that outlives the
  // call. The other answer refers to the argument itself and is valid only as long as that is.
  static const norva::NoDestructor<std::optional<std::string>> none;
  return value && !is_blank(*value) ? value : *none;
}

// Changes only the letters A to Z, whatever the locale: 'Q' (81) becomes 'q' (113). Bytes of
// multi-byte UTF-8 characters pass through untouched, and taking them as unsigned char keeps them
// from being negative.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  });
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  return ascii_lower(a) == ascii_lower(b);
}

// Only warns: a settings directory on a share stays in use whatever its source, whereas a default
// notebooks directory is moved. The source picks the wording, since a user who chose the path
// needs different advice from one whose folder was redirected.
void settings_network_notice(const fs::path& dir, SettingSource source,
                             std::vector<HostNotice>& notices) {
  if (source == SettingSource::Default) {
    notices.push_back(
        {NoticeStatus::Warn, "settings.networkPathDefault",
         fmt::format("Application data resolved to network storage ({}), because this account's "
                     "application-data folder is redirected. Norva's chat history, catalog and "
                     "run state are SQLite databases and do not work reliably over a network "
                     "share \u2014 expect every part of the app to be slow. Set Application data "
                     "under Settings, or settingsDirectory in host-config.json, to a local path.",
                     path_text(dir))});
  } else {
    notices.push_back(
        {NoticeStatus::Warn, "settings.networkPathConfigured",
         fmt::format("The configured application-data directory is on network storage ({}). "
                     "Norva's chat history, catalog and run state are SQLite databases and do not "
                     "work reliably over a network share \u2014 expect every part of the app to be "
                     "slow. Point it at local storage unless you have a specific reason not to.",
                     path_text(dir))});
  }
}

// The notebooks directory after the network-share check: a default one on a share moves to the
// home directory (or, when that is unknown or itself a share, to the user data directory).
fs::path settle_notebooks_dir(fs::path dir, SettingSource source, const ResolvedHostPaths& paths,
                              std::vector<HostNotice>& notices) {
  if (!is_unc_path(dir)) return dir;
  // A location the user chose is respected even on a share; only the default may be replaced.
  if (source != SettingSource::Default) {
    notices.push_back(
        {NoticeStatus::Warn, "notebooks.networkPathConfigured",
         fmt::format("The configured notebooks directory is on network storage ({}). Notebooks "
                     "are SQLite databases and do not work reliably over a network share \u2014 "
                     "expect imports and edits to stall indefinitely. Point it at local storage "
                     "unless you have a specific reason not to.",
                     path_text(dir))});
    return dir;
  }
  // The folder name goes directly under the base, with no "Documents" in between: a default of
  // \\srv\docs\Norva with home /home/ana becomes /home/ana/Norva. The user data directory is the
  // last resort and is not itself checked for being on a share.
  const fs::path& base =
      paths.home_dir && !is_unc_path(*paths.home_dir) ? *paths.home_dir : paths.user_data_dir;
  fs::path moved = base / paths.notebooks_folder_name;
  notices.push_back(
      {NoticeStatus::Warn, "notebooks.relocatedOffNetwork",
       fmt::format("The default notebooks directory resolved to network storage ({}), because "
                   "this account's Documents folder is redirected. Notebooks are SQLite databases "
                   "and do not work reliably over a network share, so they will be kept in {} "
                   "instead. Notebooks already on the share are not moved \u2014 copy them across, "
                   "or set NORVA_NOTEBOOKS_DIR (or notebookDirectory in host-config.json) to "
                   "choose a location yourself.",
                   path_text(dir), path_text(moved))});
  return moved;
}

// An empty list gives Success and a single Error decides at once. Every other notice counts as
// Warn, whatever status it carries.
NoticeStatus worst_status(const std::vector<HostNotice>& notices) {
  NoticeStatus worst = NoticeStatus::Success;
  for (const auto& n : notices) {
    if (n.status == NoticeStatus::Error) return NoticeStatus::Error;
    worst = NoticeStatus::Warn;
  }
  return worst;
}

}  // namespace

// The result holds references, so these process-wide objects must stay alive as long as it is
// used.
HostServices process_host_services() {
  return HostServices{platform::process_environment(), platform::process_user_dirs(),
                      sdk::process_credential_store(), platform::default_env()};
}

// The override is taken as the complete directory: `app_name` is appended only to the platform's
// configuration directory. Throws HostConfigError of kind Paths when neither source gives a
// directory.
fs::path user_data_dir(const HostServices& host, std::string_view app_name) {
  if (auto dir = env_path(host.env, "NORVA_USER_DATA_DIR")) return *dir;
  if (auto config = host.dirs.config_dir()) return *config / app_name;
  throw HostConfigError(
      HostConfigErrorKind::Paths,
      "could not determine the user's config directory (set NORVA_USER_DATA_DIR to run headless)");
}

fs::path default_notebooks_dir(const HostServices& host) {
  const auto home = host.dirs.home_dir();
  // The home directory is required even when the platform could name a Documents folder, so an
  // unknown home throws before that folder is asked for.
  if (!home) {
    throw HostConfigError(HostConfigErrorKind::Paths,
                          "could not determine the user's home directory");
  }
  if (auto documents = host.dirs.documents_dir()) return *documents;
  return *home / "Documents";
}

// A bad file shows up in the returned status, but an undeterminable user data directory still
// throws from user_data_dir.
HostConfigRead load_host_config(const HostServices& host, std::string_view app_name) {
  return read_host_config_file(user_data_dir(host, app_name) / kHostConfigFileName);
}

// Shares its path expression with load_host_config, so both work on the same file. The clock
// serves the wait for the lock in write_host_config_patch.
HostConfigFile update_host_config(const HostServices& host, std::string_view app_name,
                                  const HostConfigPatch& patch) {
  return write_host_config_patch(user_data_dir(host, app_name) / kHostConfigFileName, patch,
                                 host.clock);
}

// Gathers inputs without judging them: no location is chosen between sources here and no network
// or sync check is made. Throws when the user data directory is unknown, or when the home
// directory is unknown and NORVA_NOTEBOOKS_DIR does not make it unnecessary.
ResolvedHostPaths resolve_host_paths(const HostServices& host, std::string_view app_name,
                                     std::string_view notebooks_folder_name) {
  ResolvedHostPaths paths;
  paths.app_name = app_name;
  paths.notebooks_folder_name = notebooks_folder_name;
  paths.env_config_dir = env_path(host.env, "NORVA_CONFIG_DIR");
  paths.env_notebooks_dir = env_path(host.env, "NORVA_NOTEBOOKS_DIR");
  paths.user_data_dir = user_data_dir(host, app_name);
  // Needs user_data_dir and env_notebooks_dir to be filled already, because the handler uses both.
  // A headless account without a home directory can thus still run when NORVA_NOTEBOOKS_DIR is
  // set.
  try {
    paths.default_notebooks_base = default_notebooks_dir(host);
  } catch (const HostConfigError&) {
    if (!paths.env_notebooks_dir) throw;
    // The base is never used when the environment names the notebooks directory.
    paths.default_notebooks_base = paths.user_data_dir / "Documents";
  }
  paths.host_config_path = paths.user_data_dir / kHostConfigFileName;
  paths.host_config = read_host_config_file(paths.host_config_path);
  // May be empty here; settle_notebooks_dir then falls back to the user data directory.
  paths.home_dir = host.dirs.home_dir();
  // A key that is not valid UTF-8 or is blank is dropped, which lets the lookup go on to the
  // keychain instead of stopping at an unusable value. The encoding is tested before the text is
  // examined for blanks.
  if (auto key = host.env.get("NORVA_API_KEY"); key && json::is_valid_utf8(*key) && !is_blank(*key))
    paths.env_api_key = std::move(key);
  return paths;
}

HostConfigResolution assess_storage_locations(credentials::KeychainCredentialStore& credentials,
                                              const ResolvedHostPaths& paths) {
  HostConfigResolution res;
  const HostConfigFile& file = paths.host_config.file;
  // An alias of the result's own list, so everything appended below is already in `res`. It starts
  // with the notices from reading the file, which therefore come first.
  auto& notices = res.diagnostics;
  notices = paths.host_config.notices;

  res.host_config_path = paths.host_config_path;
  res.file_parse_status = paths.host_config.status;
  res.user_data_dir = paths.user_data_dir;
  res.default_config_dir = paths.user_data_dir / "settings";

  // A blank file value such as "  " falls through to the default. A non-blank one is used exactly
  // as written, surrounding spaces included, since they can be part of a real directory name.
  if (paths.env_config_dir) {
    res.config_dir = *paths.env_config_dir;
    res.config_dir_source = SettingSource::Env;
  } else if (const auto& configured = non_blank(file.settings_directory)) {
    res.config_dir = *configured;
    res.config_dir_source = SettingSource::HostConfig;
  } else {
    res.config_dir = res.default_config_dir;
    res.config_dir_source = SettingSource::Default;
  }
  if (is_unc_path(res.config_dir))
    settings_network_notice(res.config_dir, res.config_dir_source, notices);
  // Independent of the network check, so one directory can earn both warnings.
  describe_synced_folder(res.config_dir, res.config_dir_source, StorageKind::ApplicationData,
                         notices);
  // Recorded for the default even when another directory is in use, so it can differ from
  // config_dir_is_network.
  res.default_config_dir_is_network = is_unc_path(res.default_config_dir);

  // Kept in a local because this is only a candidate: the network check below may replace it.
  fs::path notebooks;
  if (paths.env_notebooks_dir) {
    notebooks = *paths.env_notebooks_dir;
    res.notebooks_dir_source = SettingSource::Env;
  } else if (const auto& configured = non_blank(file.notebook_directory)) {
    notebooks = *configured;
    res.notebooks_dir_source = SettingSource::HostConfig;
  } else {
    notebooks = paths.default_notebooks_base / paths.notebooks_folder_name;
    res.notebooks_dir_source = SettingSource::Default;
  }
  // Must come before the synced-folder check, which has to judge the directory really used. The
  // source stays Default after a move.
  res.notebooks_dir =
      settle_notebooks_dir(std::move(notebooks), res.notebooks_dir_source, paths, notices);
  describe_synced_folder(res.notebooks_dir, res.notebooks_dir_source, StorageKind::Notebooks,
                         notices);

  if (const auto& hq = non_blank(file.hq_url)) {
    res.hq_url = std::string(trim_unicode(*hq));
    res.hq_url_source = SettingSource::HostConfig;
  }

  // The application name serves as the keychain service, so each application name has its own
  // stored key.
  ApiKeyLookup key = lookup_norva_api_key(credentials, paths.app_name, paths.env_api_key);
  if (key.notice) notices.push_back(std::move(*key.notice));
  res.api_key_source = key.source;
  // Presence is recorded separately from the value so that it survives when
  // resolve_default_host_config drops the key.
  res.api_key_present = key.key.has_value();
  res.keychain_available = key.keychain_available;
  res.norva_api_key_active = key.norva_api_key_active;
  res.api_key = std::move(key.key);

  // Has to follow the last push to `notices`; one added later would not be reflected in the
  // status.
  res.status = worst_status(notices);
  res.config_dir_is_network = is_unc_path(res.config_dir);
  // Describes the settled directory: a default moved to a local home gives false, while a
  // configured share, or a fallback base that is itself a share, gives true.
  res.notebooks_dir_is_network = is_unc_path(res.notebooks_dir);
  res.config_dir_synced_by = detect_synced_folder(res.config_dir);
  res.notebooks_dir_synced_by = detect_synced_folder(res.notebooks_dir);
  // All four databases live in the settings directory, including the notebook index, so moving the
  // notebooks directory does not move the index.
  res.catalog_path = res.config_dir / "catalog.norvadb";
  res.notebook_index_path = res.config_dir / "notebooks.norvadb";
  res.context_store_path = res.config_dir / "context.norvadb";
  res.runtime_state_path = res.config_dir / "state.norvadb";
  return res;
}

HostConfigResolution resolve_host_config(const HostServices& host, std::string_view app_name,
                                         std::string_view notebooks_folder_name) {
  return assess_storage_locations(host.credentials,
                                  resolve_host_paths(host, app_name, notebooks_folder_name));
}

// Does the full lookup, keychain included, and then discards only the value. The key's source and
// presence flag remain, so a caller can report on the key without holding it.
HostConfigResolution resolve_default_host_config(const HostServices& host,
                                                 std::string_view app_name,
                                                 std::string_view notebooks_folder_name) {
  HostConfigResolution res = resolve_host_config(host, app_name, notebooks_folder_name);
  res.api_key.reset();
  return res;
}

bool is_unc_path(const fs::path& path) {
  const std::string text = path_text(path);
  const std::string_view t = text;
  // Texts of up to three characters are too short for a device or verbatim prefix, so two leading
  // backslashes are enough.
  if (t.size() <= 3) return t.size() >= 2 && t.starts_with("\\\\");
  // The verbatim prefix also introduces local paths, so the four characters after it decide:
  // \\?\UNC\srv\docs yields "UNC\" and counts in any letter case, while \\?\C:\data yields "C:\d"
  // and does not.
  if (t.starts_with("\\\\?\\")) return t.size() >= 8 && iequals_ascii(t.substr(4, 4), "unc\\");
  return t.starts_with("\\\\") && !t.starts_with("\\\\.\\");
}

// Walks the components from the root and returns the first match, so the outermost provider wins
// when folders are nested. Only '/' separates components. The views point into `text`, which must
// stay alive throughout the loop.
std::optional<std::string> detect_synced_folder(const fs::path& path) {
  const std::string text = path_text(path);
  std::string_view rest = text;
  while (true) {
    const size_t slash = rest.find('/');
    const std::string_view raw = rest.substr(0, slash);
    // Empty components, such as the one before a leading slash, are skipped.
    if (const std::string_view trimmed = trim_unicode(raw); !trimmed.empty()) {
      const std::string c = ascii_lower(trimmed);
      // A prefix match, because the folder name can carry a suffix: /home/ana/OneDrive -
      // Work/Notes matches at its third name. The other names must match whole; as a prefix, "box"
      // would also catch "boxes".
      if (c.starts_with("onedrive")) return "OneDrive";
      if (c == "creative cloud files") return "Creative Cloud";
      if (c == "icloud drive" || c == "mobile documents") return "iCloud Drive";
      if (c == "google drive" || c == "googledrive" || c == "my drive") return "Google Drive";
      if (c == "box" || c == "box sync") return "Box";
      if (c == "dropbox") return "Dropbox";
    }
    // Must precede the next line: npos + 1 wraps to 0, which would remove nothing and loop
    // forever.
    if (slash == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(slash + 1);
  }
}

void describe_synced_folder(const fs::path& path, SettingSource source, StorageKind kind,
                            std::vector<HostNotice>& notices) {
  const auto provider = detect_synced_folder(path);
  if (!provider) return;
  const bool app_data = kind == StorageKind::ApplicationData;
  const std::string_view subject =
      app_data ? "application-data directory (chat history, catalog, notebook index and run state)"
               : "notebooks directory";
  // Stays empty for a chosen directory, leaving no gap in the message; the default texts bring
  // their own leading space.
  std::string_view addition;
  if (source == SettingSource::Default) {
    addition = app_data ? " This is where it landed by default, because this account's "
                          "application-data folder is inside it."
                        : " This is where it landed by default, because this account's Documents "
                          "folder is inside it.";
  }
  // The arguments are numbered because the provider's name, {1}, appears twice in the text.
  notices.push_back(
      {NoticeStatus::Warn, app_data ? "settings.syncedFolder" : "notebooks.syncedFolder",
       fmt::format("The {0} is inside {1} ({2}).{3} These are SQLite databases the app writes to "
                   "constantly. {1} can mark them read-only or leave them online-only \u2014 "
                   "which fails to open them at all \u2014 and a copy it takes while a write is in "
                   "flight is a torn file that will not reopen, so its backups of them cannot be "
                   "relied on. Point this at a local folder nothing syncs.",
                   subject, *provider, path_text(path), addition)});
}

}  // namespace norva::host_config
