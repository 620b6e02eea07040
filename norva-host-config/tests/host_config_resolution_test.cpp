// Resolving the workspace directories from the environment, host-config.json and the platform.
#include "norva-host-config/src/host_config_api_key.hpp"
#include "norva-host-config/src/host_config_error.hpp"
#include "norva-host-config/tests/host_config_fixture.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::host_config::testing {
namespace {

// Reduces the notices to their codes in the order given, so that one comparison checks which
// notices came, how many and in what order.
std::vector<std::string> codes(const HostConfigResolution& res) {
  std::vector<std::string> out;
  for (const auto& n : res.diagnostics) out.push_back(n.code);
  return out;
}

// Every test starts with a key in the environment, which keeps the keychain out of the resolution
// and its notices out of the result. Tests about the keychain blank or unset the variable first.
class ResolutionTest : public HostConfigTest {
 protected:
  ResolutionTest() { env_.set("NORVA_API_KEY", "env-key"); }
  // Resolves afresh on each call, so a test can change the environment, the directories or the
  // file and call it again to see the effect.
  HostConfigResolution resolve() { return resolve_host_config(host(), kApp, kFolder); }
};

TEST_F(ResolutionTest, DefaultsWhenNothingIsConfigured) {
  const HostConfigResolution res = resolve();
  EXPECT_EQ(res.host_config_path, data_dir_ / "host-config.json");
  EXPECT_EQ(res.file_parse_status, HostConfigParseStatus::Missing);
  EXPECT_EQ(res.user_data_dir, data_dir_);
  EXPECT_EQ(res.config_dir, data_dir_ / "settings");
  EXPECT_EQ(res.config_dir_source, SettingSource::Default);
  EXPECT_EQ(res.default_config_dir, data_dir_ / "settings");
  // No Documents folder from the platform: "Documents" in the home directory.
  EXPECT_EQ(res.notebooks_dir, root_ / "home" / "Documents" / "Norva Notebooks");
  EXPECT_EQ(res.notebooks_dir_source, SettingSource::Default);
  EXPECT_EQ(res.hq_url, std::nullopt);
  EXPECT_EQ(res.hq_url_source, SettingSource::None);
  // The four database files sit in the settings directory and not directly in the data directory,
  // so they move with it when another one is configured.
  EXPECT_EQ(res.catalog_path, data_dir_ / "settings" / "catalog.norvadb");
  EXPECT_EQ(res.notebook_index_path, data_dir_ / "settings" / "notebooks.norvadb");
  EXPECT_EQ(res.context_store_path, data_dir_ / "settings" / "context.norvadb");
  EXPECT_EQ(res.runtime_state_path, data_dir_ / "settings" / "state.norvadb");
  EXPECT_EQ(res.status, NoticeStatus::Success);
  EXPECT_TRUE(res.diagnostics.empty());

  // A Documents folder named by the platform goes before the one assumed in the home directory.
  dirs_.documents = root_ / "Docs";
  EXPECT_EQ(resolve().notebooks_dir, root_ / "Docs" / "Norva Notebooks");

  // Without NORVA_USER_DATA_DIR: the application's folder in the configuration directory.
  env_.set("NORVA_USER_DATA_DIR", "");
  EXPECT_EQ(resolve().user_data_dir, root_ / "config" / "Norva");
  // Nothing is created by resolving.
  EXPECT_FALSE(fs::exists(data_dir_));
}

// The order of precedence is environment, then file, then default. The rows leave both variables
// unset, set both to an empty string, and set both to a path.
TEST_F(ResolutionTest, EnvironmentBeatsTheFileAndAnEmptyVariableCountsAsUnset) {
  write_config(
      R"({"settingsDirectory":"/f/settings","notebookDirectory":"/f/nb","hqUrl":"  https://hq.example  "})");
  struct Case {
    const char* config_env;  // null: unset
    const char* notebooks_env;
    fs::path config_dir;
    SettingSource config_source;
    fs::path notebooks_dir;
    SettingSource notebooks_source;
  };
  // The last row also shows that a relative path from the environment is taken as it stands and
  // not made absolute.
  const Case cases[] = {
      {nullptr, nullptr, "/f/settings", SettingSource::HostConfig, "/f/nb",
       SettingSource::HostConfig},
      {"", "", "/f/settings", SettingSource::HostConfig, "/f/nb", SettingSource::HostConfig},
      {"/e/settings", "relative/nb", "/e/settings", SettingSource::Env, "relative/nb",
       SettingSource::Env},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config_env ? c.config_env : "(unset)");
    // The environment is shared by all rows, so both variables are cleared first; otherwise a row
    // that leaves one unset would inherit the value of the row before.
    env_.unset("NORVA_CONFIG_DIR");
    env_.unset("NORVA_NOTEBOOKS_DIR");
    if (c.config_env) env_.set("NORVA_CONFIG_DIR", c.config_env);
    if (c.notebooks_env) env_.set("NORVA_NOTEBOOKS_DIR", c.notebooks_env);
    const HostConfigResolution res = resolve();
    EXPECT_EQ(res.file_parse_status, HostConfigParseStatus::Loaded);
    EXPECT_EQ(res.config_dir, c.config_dir);
    EXPECT_EQ(res.config_dir_source, c.config_source);
    // The catalog follows the directory that won, whichever source it came from.
    EXPECT_EQ(res.catalog_path, c.config_dir / "catalog.norvadb");
    EXPECT_EQ(res.notebooks_dir, c.notebooks_dir);
    EXPECT_EQ(res.notebooks_dir_source, c.notebooks_source);
    // The default directory is reported unchanged even when another one is in use.
    EXPECT_EQ(res.default_config_dir, data_dir_ / "settings");
    // The spaces around the address in the file are trimmed off.
    EXPECT_EQ(res.hq_url, "https://hq.example");
    EXPECT_EQ(res.hq_url_source, SettingSource::HostConfig);
    EXPECT_EQ(res.status, NoticeStatus::Success);
  }
}

// The notebooks value is a no-break space in UTF-8, so blank covers Unicode white space and not
// just ASCII spaces. Such values fall back to the defaults, while the file itself still counts as
// Loaded.
TEST_F(ResolutionTest, BlankFileValuesCountAsAbsent) {
  write_config("{\"settingsDirectory\":\"  \",\"notebookDirectory\":\"\xC2\xA0\",\"hqUrl\":\"\"}");
  const HostConfigResolution res = resolve();
  EXPECT_EQ(res.file_parse_status, HostConfigParseStatus::Loaded);
  EXPECT_EQ(res.config_dir_source, SettingSource::Default);
  EXPECT_EQ(res.notebooks_dir_source, SettingSource::Default);
  EXPECT_EQ(res.hq_url, std::nullopt);
  EXPECT_EQ(res.hq_url_source, SettingSource::None);
}

TEST_F(ResolutionTest, ABadFileIsAnErrorNoticeAndItsValuesCountAsAbsent) {
  // The object breaks off after its first member, which makes the whole file malformed. The
  // settings directory comes from the environment instead.
  write_config("{\"settingsDirectory\":\"/Users/me/Dropbox/Norva\",");
  env_.set("NORVA_CONFIG_DIR", "/Users/me/OneDrive - Contoso/Norva");
  HostConfigResolution res = resolve();
  EXPECT_EQ(res.file_parse_status, HostConfigParseStatus::Malformed);
  // The notice about the file comes before those about the storage locations. It turns the overall
  // status into Error, yet the resolution still returns a full result.
  EXPECT_EQ(codes(res),
            (std::vector<std::string>{"hostConfig.malformed", "settings.syncedFolder"}));
  EXPECT_EQ(res.config_dir_synced_by, "OneDrive");
  EXPECT_EQ(res.status, NoticeStatus::Error);

  fs::remove(config_file());
  // A directory in the file's place exists but cannot be read as a file, which gives Unreadable
  // and not Missing. Unlike permission bits, this also works when the tests run as root. The file
  // has to be removed first, since a directory cannot be created over it.
  fs::create_directories(config_file());
  res = resolve();
  EXPECT_EQ(res.file_parse_status, HostConfigParseStatus::Unreadable);
  EXPECT_EQ(codes(res),
            (std::vector<std::string>{"hostConfig.unreadable", "settings.syncedFolder"}));
  EXPECT_EQ(res.status, NoticeStatus::Error);
}

TEST_F(ResolutionTest, NoticesComeInTheirOrderWithTheirTexts) {
  // Every Warn notice at once: a settings directory on a share and a notebooks directory in a
  // synced folder by default, then the keychain failure last.
  env_.set("NORVA_USER_DATA_DIR", "\\\\fs\\me\\Norva");
  // A key made only of spaces counts as unset, so the lookup goes on to the keychain and its
  // failure becomes the third notice.
  env_.set("NORVA_API_KEY", "   ");
  // The default notebooks folder becomes /Users/me/Dropbox/Norva Notebooks, inside a synced folder
  // though nobody configured it.
  dirs_.documents = "/Users/me/Dropbox";
  keychain_.fail_with(std::make_exception_ptr(
      platform::KeychainError(platform::KeychainErrorKind::Platform, "no secret service")));
  const HostConfigResolution res = resolve();
  // Settings first, then notebooks, then credentials.
  EXPECT_EQ(codes(res),
            (std::vector<std::string>{"settings.networkPathDefault", "notebooks.syncedFolder",
                                      "credentials.keychainUnavailable"}));
  // Nothing configures a settings directory, so the one in use is the default one and both flags
  // agree.
  EXPECT_TRUE(res.config_dir_is_network);
  EXPECT_TRUE(res.default_config_dir_is_network);
  EXPECT_EQ(res.notebooks_dir_synced_by, "Dropbox");
  // The keychain notice is an Error and outranks the warnings before it.
  EXPECT_EQ(res.status, NoticeStatus::Error);
  EXPECT_EQ(res.diagnostics[0].message,
            "Application data resolved to network storage (\\\\fs\\me\\Norva/settings), because "
            "this account's application-data folder is redirected. Norva's chat history, catalog "
            "and run state are SQLite databases and do not work reliably over a network share "
            "\u2014 expect every part of the app to be slow. Set Application data under Settings, "
            "or settingsDirectory in host-config.json, to a local path.");
  // The sentence on where the folder landed by default belongs to the Default source only; a
  // configured folder gets the same text without it.
  EXPECT_EQ(
      res.diagnostics[1].message,
      "The notebooks directory is inside Dropbox (/Users/me/Dropbox/Norva Notebooks). This "
      "is where it landed by default, because this account's Documents folder is inside it. "
      "These are SQLite databases the app writes to constantly. Dropbox can mark them "
      "read-only or leave them online-only \u2014 which fails to open them at all \u2014 and a "
      "copy it takes while a write is in flight is a torn file that will not reopen, so its "
      "backups of them cannot be relied on. Point this at a local folder nothing syncs.");
  EXPECT_EQ(res.diagnostics[2].message,
            "OS keychain is unavailable. Enable the system keychain / Secret Service, or set "
            "NORVA_API_KEY for this session. (no secret service)");
}

// The same problems as with default locations, but here the user chose the folders, so the texts
// speak of the configured directory and leave out the explanation about redirected account
// folders.
TEST_F(ResolutionTest, ConfiguredLocationsGetTheirOwnNoticeTexts) {
  env_.set("NORVA_CONFIG_DIR", "\\\\fs\\settings");
  write_config(R"({"notebookDirectory":"/Users/me/OneDrive - Contoso/NB"})");
  const HostConfigResolution res = resolve();
  EXPECT_EQ(codes(res),
            (std::vector<std::string>{"settings.networkPathConfigured", "notebooks.syncedFolder"}));
  // The default directory is judged separately from the one in use, and it is still the local one
  // under the data directory.
  EXPECT_FALSE(res.default_config_dir_is_network);
  EXPECT_EQ(
      res.diagnostics[0].message,
      "The configured application-data directory is on network storage (\\\\fs\\settings). "
      "Norva's chat history, catalog and run state are SQLite databases and do not work "
      "reliably over a network share \u2014 expect every part of the app to be slow. Point it "
      "at local storage unless you have a specific reason not to.");
  // The expected start runs on into "These are" to show that the sentence about the default
  // location is absent.
  EXPECT_TRUE(res.diagnostics[1].message.starts_with(
      "The notebooks directory is inside OneDrive (/Users/me/OneDrive - Contoso/NB). These are"));

  // Calls the function directly to reach the application-data wording with a default source. It
  // appends to the list it is given, and the storage kind selects both the notice code and the
  // subject of the first sentence.
  std::vector<HostNotice> notices;
  describe_synced_folder("/Users/me/Box/x", SettingSource::Default, StorageKind::ApplicationData,
                         notices);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].code, "settings.syncedFolder");
  EXPECT_TRUE(notices[0].message.starts_with(
      "The application-data directory (chat history, catalog, notebook index and run state) is "
      "inside Box (/Users/me/Box/x). This is where it landed by default, because this account's "
      "application-data folder is inside it. These are SQLite databases the app writes to "
      "constantly. Box can mark"));
}

TEST_F(ResolutionTest, ApiKeyComesFromTheEnvironmentOrTheCredentialStore) {
  using platform::KeychainError;
  using platform::KeychainErrorKind;
  struct Case {
    const char* name;
    std::optional<std::string> env_key;
    std::optional<std::string> store_item;   // the credential store's item
    std::optional<std::string> legacy_item;  // the key's own older item
    // Null means that the keychain works.
    std::exception_ptr failure;
    std::optional<std::string> key;
    ApiKeySource source;
    bool available;
    bool active;
    const char* notice;  // message, or null
  };
  const auto platform_failure =
      std::make_exception_ptr(KeychainError(KeychainErrorKind::Platform, "no daemon"));
  const auto denied =
      std::make_exception_ptr(KeychainError(KeychainErrorKind::AccessDenied, "locked"));
  // Not a KeychainError, so it takes the other message, the one without the advice about the
  // system keychain.
  const auto other = std::make_exception_ptr(std::runtime_error("boom"));
  const std::string kUnavailable =
      "OS keychain is unavailable. Enable the system keychain / "
      "Secret Service, or set NORVA_API_KEY for this session. (";
  // A key from the environment is returned with its spaces, though one made only of spaces counts
  // as unset. Otherwise the store's item is tried and then the older item, which also serves when
  // the store's text is not JSON or lacks the key. In the second row the keychain would fail but
  // still counts as available, because the lookup never asks it.
  const Case cases[] = {
      {"env only", " env-key ", {}, {}, {}, " env-key ", ApiKeySource::Env, true, true, nullptr},
      {"env beats a failing keychain",
       "k",
       {},
       {},
       platform_failure,
       "k",
       ApiKeySource::Env,
       true,
       true,
       nullptr},
      {"store item",
       {},
       R"({"norva-api-key":"kc","other":"x"})",
       {},
       {},
       "kc",
       ApiKeySource::Keychain,
       true,
       false,
       nullptr},
      {"blank env consults the store",
       "  ",
       R"({"norva-api-key":"kc"})",
       {},
       {},
       "kc",
       ApiKeySource::Keychain,
       true,
       false,
       nullptr},
      {"older item",
       {},
       R"({"other":"x"})",
       "old",
       {},
       "old",
       ApiKeySource::Keychain,
       true,
       false,
       nullptr},
      {"unreadable store, older item",
       {},
       "not json",
       "old",
       {},
       "old",
       ApiKeySource::Keychain,
       true,
       false,
       nullptr},
      {"nowhere", {}, {}, {}, {}, {}, ApiKeySource::None, true, false, nullptr},
      {"platform failure",
       {},
       {},
       {},
       platform_failure,
       {},
       ApiKeySource::None,
       false,
       false,
       "no daemon"},
      {"access denied", {}, {}, {}, denied, {}, ApiKeySource::None, false, false, "locked"},
      {"other failure", {}, {}, {}, other, {}, ApiKeySource::None, false, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row has its own keychain and store, so neither items nor a failure carry over to the
    // next.
    platform::MemoryKeychain keychain;
    // The store keeps one item holding a JSON object of named keys, while the older item holds the
    // bare key under the key's own name.
    if (c.store_item) keychain.put("Norva", "norva-credentials", *c.store_item);
    if (c.legacy_item) keychain.put("Norva", "norva-api-key", *c.legacy_item);
    if (c.failure) keychain.fail_with(c.failure);
    credentials::KeychainCredentialStore store(keychain, root_ / "credentials.lock",
                                               platform::default_env(), [](std::string_view) {});
    const ApiKeyLookup lookup = lookup_norva_api_key(store, "Norva", c.env_key);
    EXPECT_EQ(lookup.key, c.key);
    EXPECT_EQ(lookup.source, c.source);
    EXPECT_EQ(lookup.keychain_available, c.available);
    // Active is true only in the two environment rows; a key found in the keychain is reported
    // with its source but not as active.
    EXPECT_EQ(lookup.norva_api_key_active, c.active);
    // An environment key ends the lookup before the first keychain read, so a user with the
    // variable set never depends on the keychain.
    if (c.source == ApiKeySource::Env) {
      EXPECT_EQ(keychain.reads(), 0);
    }
    // Finding no key at all is not an error: the "nowhere" row has neither key nor notice. Only a
    // failed keychain goes on to the checks below, which need a notice to look into.
    if (c.available) {
      EXPECT_FALSE(lookup.notice);
      continue;
    }
    ASSERT_TRUE(lookup.notice);
    EXPECT_EQ(lookup.notice->status, NoticeStatus::Error);
    EXPECT_EQ(lookup.notice->code, "credentials.keychainUnavailable");
    // For a KeychainError the row's text goes in parentheses after the advice, as in "(no
    // daemon)". A null text stands for the general failure, whose message carries "boom" instead.
    const std::string expected =
        c.notice ? kUnavailable + c.notice + ")" : "Norva API key lookup failed: boom";
    EXPECT_EQ(lookup.notice->message, expected);
  }
}

TEST_F(ResolutionTest, TheKeyIsKeptOnlyByTheFullResolution) {
  keychain_.put("Norva", "norva-credentials", R"({"norva-api-key":"secret"})");
  // The fixture's constructor set a key, which would win over the one in the keychain.
  env_.unset("NORVA_API_KEY");
  const HostConfigResolution full = resolve();
  EXPECT_EQ(full.api_key, "secret");
  EXPECT_TRUE(full.api_key_present);
  // This resolution reports that a key is present and where it came from, but leaves the key
  // itself out, so its result can be passed on without the secret.
  const HostConfigResolution doctor = resolve_default_host_config(host(), kApp, kFolder);
  EXPECT_EQ(doctor.api_key, std::nullopt);
  EXPECT_TRUE(doctor.api_key_present);
  EXPECT_EQ(doctor.api_key_source, ApiKeySource::Keychain);
}

TEST_F(ResolutionTest, FailsOnlyWhenAPlatformDirectoryIsUnknown) {
  // Gives the error text and checks the kind on the way. The return type is spelled out because
  // the two returns have different types, const char* and std::string.
  auto paths_error = [&]() -> std::string {
    try {
      resolve();
    } catch (const HostConfigError& e) {
      EXPECT_EQ(e.kind(), HostConfigErrorKind::Paths);
      return e.what();
    }
    return "(no error)";
  };
  // The data directory still comes from the environment, so the home directory is missed only when
  // the default notebooks folder is worked out: the platform names no Documents folder, and the
  // fallback lies in the home directory.
  dirs_.home.reset();
  EXPECT_EQ(paths_error(), "could not determine the user's home directory");

  // The environment's notebooks directory makes the Documents folder unnecessary.
  env_.set("NORVA_NOTEBOOKS_DIR", "/e/nb");
  const HostConfigResolution res = resolve();
  EXPECT_EQ(res.notebooks_dir, "/e/nb");
  EXPECT_EQ(res.status, NoticeStatus::Success);

  // The notebooks variable is still set from the step above, so the home directory is not needed
  // and the error is about the configuration directory alone.
  env_.set("NORVA_USER_DATA_DIR", "");
  dirs_.config.reset();
  EXPECT_EQ(paths_error(),
            "could not determine the user's config directory (set NORVA_USER_DATA_DIR to run "
            "headless)");
}

}  // namespace
}  // namespace norva::host_config::testing
