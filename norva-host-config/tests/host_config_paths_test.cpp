// Network-share and synced-folder tests, and where a default notebooks folder on a share goes.
#include "norva-host-config/tests/host_config_fixture.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::host_config::testing {
namespace {

// A credential store that the cases below never reach (the environment holds the key).
credentials::KeychainCredentialStore& unused_store() {
  // Both objects live until the program ends, so the returned reference stays valid for every
  // test. Statics are destroyed in reverse order of construction, so the keychain has to come
  // first to outlast the store built on it.
  static platform::MemoryKeychain keychain;
  static credentials::KeychainCredentialStore store(
      keychain, std::filesystem::temp_directory_path() / "norva-unused-credentials.lock",
      platform::default_env());
  return store;
}

// Two leading backslashes are enough, even with no server or share name after them. The exceptions
// are the device prefix, which is never a share, and the verbatim prefix, which counts only when
// UNC and a further backslash follow. Each backslash is doubled in the literals, so the fourth row
// is the three characters \\a.
TEST(IsUncPath, RecognisesNetworkSharesInTheBackslashForm) {
  const std::pair<const char*, bool> cases[] = {
      {"", false},
      {"\\", false},
      {"\\\\", true},
      {"\\\\a", true},
      {"/\\\\", false},
      {"\\\\server\\share\\Norva", true},
      {"\\\\.\\pipe\\norva", false},        // device path
      {"\\\\?\\UNC\\server\\share", true},  // verbatim network path
      {"\\\\?\\unc\\server\\share", true},  // letters in any case
      {"\\\\?\\C:\\Users\\me", false},      // verbatim drive path
      {"\\\\?\\UNC", false},
      {"C:\\Users\\me", false},
      {"//server/share/Norva", false},  // the slash form never counts
      {"/home/me/Norva", false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(is_unc_path(path), expected) << path;
}

TEST(DetectSyncedFolder, NamesTheProviderOfTheFirstMatchingComponent) {
  // Letter case is ignored, and the answer is the provider's display name and not the component
  // found, so "Mobile Documents" gives "iCloud Drive". OneDrive also matches with a suffix such as
  // " - Contoso Credit Union", while "Dropbox (Personal)" matches nothing. The last path is split
  // into two literals because the d of dropbox would otherwise be read as part of the hex escape
  // before it.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"/home/me/Norva", std::nullopt},
      {"/Users/me/OneDrive - Contoso Credit Union/Norva", "OneDrive"},
      {"/Users/me/onedrive/Norva", "OneDrive"},
      {"/Users/me/My Drive /Norva", "Google Drive"},  // trimmed before comparing
      {"/Volumes/GoogleDrive/Norva", "Google Drive"},
      {"/Users/me/Google Drive/Norva", "Google Drive"},
      {"/Users/me/Library/Mobile Documents/com~apple~CloudDocs", "iCloud Drive"},
      {"/Users/me/iCloud Drive/Norva", "iCloud Drive"},
      {"/Users/me/Creative Cloud Files/Norva", "Creative Cloud"},
      {"/Users/me/Box/Norva", "Box"},
      {"/Users/me/Box Sync/Norva", "Box"},
      {"/Users/me/Boxes/Norva", std::nullopt},          // exact names only, except OneDrive
      {"/Users/me/Dropbox/OneDrive/Norva", "Dropbox"},  // the first match wins
      {"/Users/me/Dropbox (Personal)/Norva", std::nullopt},
      {"\\\\server\\Dropbox", std::nullopt},  // only "/" separates components
      {"Dropbox", "Dropbox"},
      {"/Users/me/\xC2\xA0"
       "dropbox\xE3\x80\x80/x",
       "Dropbox"},  // Unicode spaces trimmed
  };
  for (const auto& [path, expected] : cases)
    EXPECT_EQ(detect_synced_folder(path), expected) << path;
}

// Fills in ResolvedHostPaths by hand, so no environment, file or platform directory takes part.
// The Documents base is on a share in every row; only the home directory and the configured
// notebooks folder change.
TEST(AssessStorageLocations, MovesADefaultNotebooksFolderOffANetworkShare) {
  const fs::path share_docs = "\\\\fs\\users\\me\\Documents";
  const fs::path share_home = "\\\\fs\\users\\me";
  struct Case {
    const char* name;
    std::optional<fs::path> home;
    std::optional<fs::path> env_notebooks;
    std::optional<std::string> file_notebooks;
    fs::path expected_dir;
    SettingSource expected_source;
    const char* expected_code;  // null: no notebooks notice
  };
  // A default folder on a share moves to the home directory if that is known and local, and
  // otherwise to the data directory. A folder the user configured, in the file or in the
  // environment, stays where it is even on a share and only gets a warning. A moved folder still
  // reports Default as its source.
  const Case cases[] = {
      {"default, local home",
       fs::path("/home/me"),
       {},
       {},
       "/home/me/Norva Notebooks",
       SettingSource::Default,
       "notebooks.relocatedOffNetwork"},
      {"default, home on the share too",
       share_home,
       {},
       {},
       "/data/Norva Notebooks",
       SettingSource::Default,
       "notebooks.relocatedOffNetwork"},
      {"default, home unknown",
       std::nullopt,
       {},
       {},
       "/data/Norva Notebooks",
       SettingSource::Default,
       "notebooks.relocatedOffNetwork"},
      {"configured in the file",
       fs::path("/home/me"),
       {},
       "\\\\fs\\nb",
       "\\\\fs\\nb",
       SettingSource::HostConfig,
       "notebooks.networkPathConfigured"},
      {"configured in the environment",
       fs::path("/home/me"),
       fs::path("\\\\fs\\nb"),
       {},
       "\\\\fs\\nb",
       SettingSource::Env,
       "notebooks.networkPathConfigured"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResolvedHostPaths paths;
    paths.user_data_dir = "/data";
    paths.default_notebooks_base = share_docs;
    paths.app_name = "Norva";
    paths.notebooks_folder_name = "Norva Notebooks";
    paths.host_config_path = "/data/host-config.json";
    paths.host_config.status = HostConfigParseStatus::Loaded;
    // Set directly as if host-config.json had been read, which is why the status above says
    // Loaded.
    paths.host_config.file.notebook_directory = c.file_notebooks;
    paths.home_dir = c.home;
    paths.env_notebooks_dir = c.env_notebooks;
    paths.env_api_key = "key";
    const HostConfigResolution res = assess_storage_locations(unused_store(), paths);

    EXPECT_EQ(res.notebooks_dir, c.expected_dir);
    EXPECT_EQ(res.notebooks_dir_source, c.expected_source);
    // The flag describes the folder finally chosen: false after a move to /home/me or /data, true
    // for the configured \\fs\nb.
    EXPECT_EQ(res.notebooks_dir_is_network, is_unc_path(c.expected_dir));
    // One notice exactly, so a moved folder is not also reported as a network path. The assertion
    // stops the test here on a mismatch, because the lines below index the first notice.
    ASSERT_EQ(res.diagnostics.size(), 1u);
    EXPECT_EQ(res.diagnostics[0].code, c.expected_code);
    EXPECT_EQ(res.diagnostics[0].status, NoticeStatus::Warn);
    // The overall status follows the single warning.
    EXPECT_EQ(res.status, NoticeStatus::Warn);
  }
}

TEST(AssessStorageLocations, RelocationNoticeNamesTheShareAndTheNewPlace) {
  ResolvedHostPaths paths;
  paths.user_data_dir = "/data";
  // On POSIX a backslash is an ordinary character in a path and joining adds a slash, hence the
  // mixed form \\fs\me\Documents/NB in the expected message.
  paths.default_notebooks_base = "\\\\fs\\me\\Documents";
  paths.notebooks_folder_name = "NB";
  // A local home directory, so the notice names /home/me/NB as the new place and not a folder
  // under /data.
  paths.home_dir = "/home/me";
  paths.env_api_key = "key";
  const HostConfigResolution res = assess_storage_locations(unused_store(), paths);
  ASSERT_EQ(res.diagnostics.size(), 1u);
  EXPECT_EQ(
      res.diagnostics[0].message,
      "The default notebooks directory resolved to network storage (\\\\fs\\me\\Documents/NB), "
      "because this account's Documents folder is redirected. Notebooks are SQLite databases "
      "and do not work reliably over a network share, so they will be kept in /home/me/NB "
      "instead. Notebooks already on the share are not moved \u2014 copy them across, or set "
      "NORVA_NOTEBOOKS_DIR (or notebookDirectory in host-config.json) to choose a location "
      "yourself.");
}

}  // namespace
}  // namespace norva::host_config::testing
