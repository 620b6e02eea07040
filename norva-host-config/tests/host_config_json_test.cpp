// The four host-configuration operations as the desktop application calls them: texts in,
// JSON text out.
#include "norva-host-config/src/host_config_json.hpp"
#include "norva-host-config/src/host_config_error.hpp"
#include "norva-host-config/tests/host_config_fixture.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/value.hpp"

namespace norva::host_config::testing {
namespace {

// Gives the text of the json::Error that the call throws. A call that returns normally gives "(no
// error)", so a missing failure shows up as a text mismatch, and an exception of another type
// passes through and fails the test.
std::string json_error_text(const std::function<void()>& call) {
  try {
    call();
  } catch (const json::Error& e) {
    return e.what();
  }
  return "(no error)";
}

// Compares the replies as whole strings, which fixes the order of the members as well as their
// values. The resolution puts the notebooks members before the default configuration directory and
// the doctor reply puts them after it; the text before and after these two parts is the same in
// both.
TEST_F(HostConfigTest, ResolutionAndDoctorRepliesListTheSameValuesInTheirOwnOrders) {
  env_.set("NORVA_API_KEY", "env-key");
  const std::string d = data_dir_.string();
  const std::string nb = (root_ / "home" / "Documents" / "Norva Notebooks").string();
  const std::string head = R"({"hostConfigPath":")" + d +
                           R"(/host-config.json","fileParseStatus":"Missing","userDataDir":")" + d +
                           R"(","configDir":")" + d +
                           R"(/settings","configDirSource":"Default","configDirIsNetwork":false,)";
  const std::string notebooks = R"("notebooksDir":")" + nb + R"(","notebooksDirSource":"Default",)";
  const std::string default_config =
      R"("defaultConfigDir":")" + d + R"(/settings","defaultConfigDirIsNetwork":false,)";
  const std::string tail =
      R"("notebooksDirIsNetwork":false,"configDirSyncedBy":null,"notebooksDirSyncedBy":null,"hqUrl":null,"hqUrlSource":"None",)"
      R"("catalogPath":")" +
      d + R"(/settings/catalog.norvadb","notebookIndexPath":")" + d +
      R"(/settings/notebooks.norvadb","contextStorePath":")" + d +
      R"(/settings/context.norvadb","runtimeStatePath":")" + d +
      R"(/settings/state.norvadb","apiKeySource":"Env","apiKeyPresent":true,"keychainAvailable":true,"norvaApiKeyActive":true,)"
      R"("status":"Success","diagnostics":[]})";

  const std::string resolution = resolve_host_config_json(host(), kApp, kFolder);
  const std::string doctor = doctor_host_config_json(host(), kApp, kFolder);
  EXPECT_EQ(resolution, head + notebooks + default_config + tail);
  EXPECT_EQ(doctor, head + default_config + notebooks + tail);
  // The replies say where the key came from and that it is present, but must not contain the key
  // itself.
  EXPECT_EQ(resolution.find("env-key"), std::string::npos);

  // With notices and a file: still the same values in both.
  write_config(R"({"hqUrl":" https://hq ","settingsDirectory":"\\\\fs\\s"})");
  // An empty variable counts as unset, so the lookup goes on to the keychain and meets the failure
  // set up next. With a key in the environment the credentials notice would not appear.
  env_.set("NORVA_API_KEY", "");
  keychain_.fail_with(std::make_exception_ptr(
      platform::KeychainError(platform::KeychainErrorKind::Platform, "no secret service")));
  const std::string resolution_text = resolve_host_config_json(host(), kApp, kFolder);
  const json::Value r = json::parse(resolution_text);
  const json::Value o = json::parse(doctor_host_config_json(host(), kApp, kFolder));
  // Compares parsed values, since the two texts differ in member order.
  EXPECT_EQ(r, o);
  EXPECT_EQ(*r.find("hqUrl"), json::Value("https://hq"));
  // The raw strings use the delimiter J because the second message ends in a parenthesis followed
  // by a quote, which would close a plain raw string. One Warn and one Error notice give the
  // overall status Error.
  EXPECT_TRUE(resolution_text.ends_with(
      R"J("status":"Error","diagnostics":[{"status":"Warn","code":"settings.networkPathConfigured","message":"The configured application-data directory is on network storage (\\\\fs\\s). Norva's chat history, catalog and run state are SQLite databases and do not work reliably over a network share — expect every part of the app to be slow. Point it at local storage unless you have a specific reason not to."},)J"
      R"J({"status":"Error","code":"credentials.keychainUnavailable","message":"OS keychain is unavailable. Enable the system keychain / Secret Service, or set NORVA_API_KEY for this session. (no secret service)"}]})J"))
      << resolution_text;
}

// A missing file and a truncated one both load as an empty view. Unlike a resolution, loading
// keeps blanks and surrounding spaces as they stand, drops the unknown member "other" and writes
// settingsDirectory first whatever the order in the file.
TEST_F(HostConfigTest, LoadGivesTheViewAndIgnoresABadFile) {
  EXPECT_EQ(load_host_config_json(host(), kApp), "{}");
  write_config("{\"hqUrl\":");
  EXPECT_EQ(load_host_config_json(host(), kApp), "{}");
  write_config(R"({"hqUrl":" https://hq ","settingsDirectory":"  ","other":1})");
  EXPECT_EQ(load_host_config_json(host(), kApp),
            R"({"settingsDirectory":"  ","hqUrl":" https://hq "})");
}

// The steps build on one another, each update starting from the file the last one left. An empty
// patch still creates the file.
TEST_F(HostConfigTest, UpdateAnswersWithTheViewWritten) {
  EXPECT_EQ(update_host_config_json(host(), kApp, "{}"), "{}");
  EXPECT_EQ(read_file(config_file()), "{}\n");
  // An empty string is a value and is stored as such.
  EXPECT_EQ(update_host_config_json(host(), kApp, R"({"hqUrl":"","notebookDirectory":"/nb"})"),
            R"({"notebookDirectory":"/nb","hqUrl":""})");
  // Null removes the member, while notebookDirectory, which the patch does not mention, stays.
  EXPECT_EQ(update_host_config_json(host(), kApp, R"({"hqUrl":null})"),
            R"({"notebookDirectory":"/nb"})");
  EXPECT_EQ(load_host_config_json(host(), kApp), R"({"notebookDirectory":"/nb"})");
}

TEST_F(HostConfigTest, AMalformedPatchLeavesTheFileUntouched) {
  write_config("{\"hqUrl\":\"keep me\"}");
  // Taken before the attempts, so that even a rewrite with the same content would be noticed.
  const auto before = fs::last_write_time(config_file());
  // Columns count from 1 and point at the last character read. In the first patch the second
  // "hqUrl" fills columns 14 to 20, so the error is at its closing quote; in the second, true
  // fills 10 to 13.
  const std::pair<const char*, const char*> cases[] = {
      {"{\"hqUrl\":\"a\",\"hqUrl\":\"b\"}", "duplicate field `hqUrl` at line 1 column 20"},
      {"{\"hqUrl\":true}", "invalid type: boolean `true`, expected a string at line 1 column 13"},
      {"not json", "expected ident at line 1 column 2"},
      {"{} {}", "trailing characters at line 1 column 4"},
  };
  for (const auto& [patch_text, text] : cases) {
    const char* patch = patch_text;
    EXPECT_EQ(json_error_text([&] { update_host_config_json(host(), kApp, patch); }), text);
  }
  EXPECT_EQ(read_file(config_file()), "{\"hqUrl\":\"keep me\"}");
  EXPECT_EQ(fs::last_write_time(config_file()), before);
  EXPECT_TRUE(stray_files(data_dir_).empty());
}

TEST_F(HostConfigTest, FailuresCarryTheirMessages) {
  env_.set("NORVA_USER_DATA_DIR", "");
  // Both sources have to go: either the variable or the platform's directory would be enough to
  // place the data directory.
  dirs_.config.reset();
  const char* no_config =
      "could not determine the user's config directory (set NORVA_USER_DATA_DIR to run headless)";
  // All four operations need the data directory to find host-config.json, so they fail alike, even
  // the load that forgives a bad file.
  for (const auto& call : std::vector<std::function<void()>>{
           [&] { load_host_config_json(host(), kApp); },
           [&] { update_host_config_json(host(), kApp, "{}"); },
           [&] { resolve_host_config_json(host(), kApp, kFolder); },
           [&] { doctor_host_config_json(host(), kApp, kFolder); }}) {
    // The inner handler checks the text and throws again, so that EXPECT_THROW still sees the
    // exception type.
    EXPECT_THROW(
        {
          try {
            call();
          } catch (const HostConfigError& e) {
            EXPECT_STREQ(e.what(), no_config);
            throw;
          }
        },
        HostConfigError);
  }

  // A path that is not UTF-8 text cannot be written into a reply.
  env_.set("NORVA_USER_DATA_DIR", (root_ / "data\xff").string());
  env_.set("NORVA_API_KEY", "k");
  // The byte 0xFF never occurs in UTF-8. The data directory is known again here, so the failure is
  // a json::Error from writing the reply and not a HostConfigError.
  EXPECT_EQ(json_error_text([&] { resolve_host_config_json(host(), kApp, kFolder); }),
            "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace norva::host_config::testing
