// The plugins service on a real workspace against the fake HQ: the signed path through the
// catalog (with a trusted map of the test's own key), and readiness's assistant check.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "norva-catalog-store/src/db.hpp"
#include "norva-chat-sessions/src/assistants/service.hpp"
#include "norva-crypto/src/ed25519.hpp"
#include "norva-crypto/src/hash.hpp"
#include "norva-dispatch/src/router.hpp"
#include "norva-hq-sync/testing/fake_hq.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/files.hpp"
#include "norva-plugins-service/src/assistant_check.hpp"
#include "norva-plugins-service/src/family.hpp"
#include "norva-plugins-service/src/kit_install.hpp"
#include "norva-plugins-service/src/service.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sqlite/src/connection.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::plugins_service {
namespace {

namespace fs = std::filesystem;
using hq_sync::testing::FakeHq;
using hq_sync::testing::reply;

// The same id goes into the trusted map, the signer of each signed test file and the published
// catalog entry, and the expected row text "signed test-1" spells it out. Change them together.
constexpr std::string_view kKeyId = "test-1";

// Builds a map with one entry, the public half of the seed. The span has a fixed extent, so the
// seed must hold exactly kEd25519KeySize bytes.
plugins::TrustedPublisherKeys trusted_map(const crypto::SecretBytes& seed) {
  plugins::TrustedPublisherKeys keys;
  keys.emplace(std::string(kKeyId),
               crypto::ed25519_public_key(
                   std::span<const uint8_t, crypto::kEd25519KeySize>(seed.data(), seed.size())));
  return keys;
}

class PluginsTest : public ::testing::Test {
 protected:
  // The trusted map is put in place by the initialiser list, before the body opens the kit, and
  // needs the seed to exist already. That holds because seed_ is declared ahead of keys_.
  PluginsTest() : seed_(crypto::ed25519_generate_seed()), keys_(trusted_map(seed_)) {
    sdk::NorvaKitOptions options;
    options.config_dir = (dir_.path() / "app").string();
    options.notebooks_dir = (dir_.path() / "notebooks").string();
    options.disable_context_store = true;
    kit_ = sdk::open_norva_kit(options,
                               {.operator_lines = [](std::string_view) {}, .start_logging = [] {}});
    chat_sessions::install_kit_assistant_directory(*kit_);
    install_kit_plugins(*kit_);
  }

  // A plugin file of `key`, signed by the trusted test key unless `sign` is false.
  fs::path plugin(const std::string& key, const std::string& version, bool sign = true,
                  const std::string& base = "general-assistant") {
    plugins::PluginContent content;
    content.manifest.key = key;
    content.manifest.name = key;
    content.manifest.version = version;
    content.manifest.base_agent_key = base;
    plugins::PluginSkill skill;
    skill.name = "triage";
    skill.description = "sorts what comes in";
    skill.body = "Read it, then file it.";
    content.skills.push_back(std::move(skill));
    // The counter keeps names apart: building desk 1.0.0 twice gives desk-1.0.0-0.norvapl and
    // desk-1.0.0-1.norvapl, so a file made earlier in the test is not overwritten.
    const fs::path file = dir_.path() / fmt::format("{}-{}-{}.norvapl", key, version, made_++);
    // The signer gets its own copy of the seed, which leaves seed_ usable for the next file. It is
    // built even for an unsigned file, where only the pointer passed below is null.
    plugins::PublisherSigner signer{
        std::string(kKeyId),
        crypto::SecretBytes::copy_of(std::span<const uint8_t>(seed_.data(), seed_.size()))};
    plugins::write_plugin_file(std::move(content), file, platform::default_env(),
                               sign ? &signer : nullptr);
    return file;
  }

  // Serves `file` as the catalog entry of `key` at `version`.
  void publish(const std::string& key, const std::string& version, const fs::path& file) {
    // The read limit is 67108864 bytes, twice kPluginDownloadLimit, so it does not get in the way
    // of a file the service would accept.
    const std::string bytes = platform::read_regular_file(file, 1 << 26).bytes;
    hq_.answer("/objects/" + key, reply(200, bytes));
    // Doubled braces are fmt's escape for a single one; each remaining {} takes the next argument
    // in order, so a new field needs its argument at the same place in the list.
    hq_.answer("/plugins/" + key,
               reply(200, fmt::format(R"({{"key":"{}","name":"{}","description":"d",)"
                                      R"("version":"{}","baseAgentKey":"general-assistant",)"
                                      R"("sizeBytes":{},"minAppVersion":"1.0.0",)"
                                      R"("signerKeyId":"{}","publishedAt":"2026-01-01T00:00:00Z",)"
                                      R"("downloadUrl":"{}/objects/{}","sha256":"{}",)"
                                      R"("visibility":"public"}})",
                                      key, key, version, bytes.size(), kKeyId, hq_.base_url(), key,
                                      crypto::sha256_hex(bytes))));
  }

  sdk::HqConnection connection() const { return {hq_.base_url(), "tok-1", 30000}; }

  // The catalog lookup is evaluated as an argument, so when it throws, no download is started. A
  // full run costs one request to /plugins/ and one to /objects/, which is what the request counts
  // in the tests rely on.
  PluginRecord install_from_catalog(const std::string& key) {
    return install_plugin_from_catalog(
        *kit_, key, fetch_plugin_catalog_entry(key, connection(), kit_->env()), connection());
  }

  // Returns the first column of each row as text. SQL's || gives NULL when either side is NULL, so
  // a joined query over an unsigned row, which has no signer key id, would read "NULL" as a whole.
  std::vector<std::string> column(const std::string& sql) {
    return kit_->catalog().file().with_connection([&](sqlite::Connection& db) {
      std::vector<std::string> out;
      sqlite::Statement s = db.prepare(sql);
      while (s.step()) out.push_back(s.is_null(0) ? "NULL" : s.text(0));
      return out;
    });
  }

  // Declaration order matters: members are destroyed from the bottom up, so the fixture lets go of
  // its kit before the trusted keys and the temporary directory that holds the kit's files.
  testing::TempDir dir_;
  crypto::SecretBytes seed_;
  plugins::ScopedPublisherKeys keys_;
  std::shared_ptr<sdk::NorvaKit> kit_;
  FakeHq hq_;
  int made_ = 0;
};

// Shows whether a file was rewritten in place of itself. Copying through a temporary file and a
// rename gives the path a new inode even when the bytes are equal. A failed stat is recorded and
// the test carries on.
ino_t inode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_ino;
}

// Takes one key through three catalog installs: 1.0.0, the same 1.0.0 again, and 2.0.0 on another
// base. An assistant bound after the first install shows what the later ones do to it.
TEST_F(PluginsTest, SignedCatalogInstallReplacesTheRowAndRebasesBoundAssistants) {
  publish("desk", "1.0.0", plugin("desk", "1.0.0"));
  const PluginRecord first = install_from_catalog("desk");
  // Trust is checked twice because the record reports the file as opened now, while the row keeps
  // what was seen at install time.
  EXPECT_EQ(first.trust, (PluginTrustJson{"signed", std::string(kKeyId)}));
  EXPECT_EQ(column("SELECT trust || ' ' || signer_key_id FROM plugins"),
            std::vector<std::string>{"signed test-1"});

  chat_sessions::UserAssistantDraft draft;
  draft.name = "Desk";
  draft.plugin_key = "desk";
  const std::string id = chat_sessions::create_user_assistant(*kit_, draft).id;

  // The same version again: downloaded, found in place with an equal seal, not copied.
  const PluginRecord again = install_from_catalog("desk");
  EXPECT_EQ(again.path, first.path);
  EXPECT_EQ(inode(again.path), inode(first.path));
  EXPECT_EQ(hq_.count("/objects/desk"), 2u);

  // A new build on another base: the bound assistant moves onto it, the old file goes.
  publish("desk", "2.0.0", plugin("desk", "2.0.0", true, "loan-officer"));
  // The published entry still names general-assistant, so the loan-officer base expected below can
  // only come from the manifest inside the file.
  const PluginRecord upgraded = install_from_catalog("desk");
  EXPECT_EQ(upgraded.version, "2.0.0");
  // The installed name contains part of the file's hash, so the new build lands on another path
  // and does not overwrite the old one; the old file has to be deleted separately.
  EXPECT_FALSE(fs::exists(first.path));
  EXPECT_EQ(column("SELECT base_agent_key || ' ' || revision FROM user_assistants WHERE id = '" +
                   id + "'"),
            std::vector<std::string>{"loan-officer 2"});
  // "upgraded" means that the key already had a row, not that the version rose: the second event
  // has it true for 1.0.0 over 1.0.0. Ordering by id keeps the events in install order.
  EXPECT_EQ(
      column("SELECT detail_json FROM feedback_events WHERE kind = 'plugin.installed' "
             "ORDER BY id"),
      (std::vector<std::string>{R"({"fromCatalog":true,"upgraded":false,"version":"1.0.0"})",
                                R"({"fromCatalog":true,"upgraded":true,"version":"1.0.0"})",
                                R"({"fromCatalog":true,"upgraded":true,"version":"2.0.0"})"}));

  // The cache hands out one opened file while the file stays unchanged.
  EXPECT_EQ(load_installed_plugin(*kit_, "desk").file.get(),
            load_installed_plugin(*kit_, "desk").file.get());
}

// ---- readiness's assistant check -------------------------------------------------------------

class AssistantCheckTest : public PluginsTest {
 protected:
  // Runs the check with an HQ connection and no development folder. The same state_ goes into each
  // call, so a recorded failure or a cleared flag carries over to the next check in the test.
  hq_sync::AssistantCheckOutcome check() {
    return check_assistant_readiness(*kit_, {"desk", "Front Desk"}, kit_->config().config_dir,
                                     state_, hq_sync::ReadinessHq{hq_.base_url(), "tok-1"},
                                     std::nullopt, clock_);
  }
  // Turns either outcome into one comparable string: the bare error code, or "agent " followed by
  // the assistant's id. The error's message is dropped.
  static std::string answer(const hq_sync::AssistantCheckOutcome& outcome) {
    if (const auto* error = std::get_if<hq_sync::ReadinessError>(&outcome)) return error->code;
    return "agent " + std::get<std::string>(outcome);
  }

  hq_sync::WorkspaceReadinessState state_;
  // Time moves only when a test advances this clock, so waits can be tested to the exact second
  // without sleeping.
  platform::ManualEnv clock_;
};

// Installing with from_catalog false lets the unsigned file in; it is the check that refuses to
// run it. The zero count shows that no catalog lookup is made to replace it, and no assistant is
// created either.
TEST_F(AssistantCheckTest, UnsignedInstalledPluginIsNotRun) {
  install_plugin(*kit_, plugin("desk", "1.0.0", false), false);
  EXPECT_EQ(answer(check()), "plugin_unsigned");
  EXPECT_EQ(hq_.count("/plugins/desk"), 0u);
  EXPECT_TRUE(chat_sessions::list_user_assistants(*kit_).empty());
}

TEST_F(AssistantCheckTest, SignedCatalogPluginGetsOneAssistant) {
  publish("desk", "1.0.0", plugin("desk", "1.0.0"));
  // Set by hand because no sync runs here; the check is expected to clear it.
  state_.synced_since_plugin_check = true;
  const std::string first = answer(check());
  // "agent " comes from answer() and "ua-" starts the assistant's id, so an error code fails here
  // and is printed.
  ASSERT_TRUE(first.starts_with("agent ua-")) << first;
  EXPECT_FALSE(state_.synced_since_plugin_check);
  // The second check must return the same id. With the single assistant and single download
  // counted below, this shows that a repeated check reuses what the first one made.
  EXPECT_EQ(answer(check()), first);
  const std::vector<chat_sessions::UserAssistant> assistants =
      chat_sessions::list_user_assistants(*kit_);
  // Must stop the test on a mismatch, as the next lines index the first element.
  ASSERT_EQ(assistants.size(), 1u);
  EXPECT_EQ(assistants[0].name, "Front Desk");
  EXPECT_EQ(assistants[0].plugin_key, "desk");
  EXPECT_EQ(hq_.count("/objects/desk"), 1u);
}

// The failure at 0 s costs one lookup. At 59 s the check answers from the wait and the count stays
// at 1; at exactly 60 s it asks again, finds the entry published meanwhile, and the count becomes
// 2.
TEST_F(AssistantCheckTest, FailedCatalogInstallWaits60Seconds) {
  // Not in the catalog: the install fails and the plugin stays unavailable.
  EXPECT_EQ(answer(check()), "plugin_unavailable");
  EXPECT_EQ(hq_.count("/plugins/desk"), 1u);
  clock_.advance(std::chrono::seconds(59));
  EXPECT_EQ(answer(check()), "plugin_unavailable");
  EXPECT_EQ(hq_.count("/plugins/desk"), 1u);
  clock_.advance(std::chrono::seconds(1));
  publish("desk", "1.0.0", plugin("desk", "1.0.0"));
  EXPECT_TRUE(answer(check()).starts_with("agent ua-"));
  EXPECT_EQ(hq_.count("/plugins/desk"), 2u);
}

// Goes through the kit's own readiness run instead of calling the check directly, so it also
// covers the wiring done by install_kit_plugins.
TEST_F(AssistantCheckTest, KitReadinessReportsTheConfiguredAssistant) {
  // No install token: no sync and no catalog; the installed signed plugin is enough.
  install_plugin(*kit_, plugin("desk", "1.0.0"), false);
  hq_sync::set_configured_assistant(*kit_, hq_sync::ConfiguredAssistant{"desk", "Front Desk"});
  const hq_sync::ReadinessReport report = hq_sync::run_readiness(*kit_, false);
  EXPECT_TRUE(report.ready);
  // Having no token to sync with is not reported as a failed sync.
  EXPECT_TRUE(report.sync_ok);
  ASSERT_TRUE(report.agent_key.has_value());
  EXPECT_TRUE(report.agent_key->starts_with("ua-"));
}

TEST_F(AssistantCheckTest, DevelopmentFolderRunsUnsignedAndWaitsAfterAFailure) {
  const fs::path folder = dir_.path() / "dev-plugin";
  // The stream is a temporary, so the file is flushed and closed by the end of the statement,
  // before a check reads the folder.
  auto put = [](const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  };
  put(folder / "skills/triage/SKILL.md",
      "---\nname: triage\ndescription: Sorts mail\n---\n\nRead it.\n");
  // Another key than the configured one fails, and is not tried again for 60 s.
  put(folder / "plugin.json", R"({"key":"other","name":"Other"})");
  // Passes the folder but no HQ connection, so the catalog cannot stand in for a folder that
  // fails.
  auto dev_check = [&] {
    return check_assistant_readiness(*kit_, {"desk", "Front Desk"}, kit_->config().config_dir,
                                     state_, std::nullopt, folder, clock_);
  };
  // Keeps the message beside the code, since "plugin_unavailable" alone would not tell a failed
  // folder from a failed catalog install. A success becomes plain "agent", without the id.
  auto folder_error = [](const hq_sync::AssistantCheckOutcome& outcome) {
    const auto* error = std::get_if<hq_sync::ReadinessError>(&outcome);
    return error != nullptr ? error->code + ": " + error->message : std::string("agent");
  };
  const std::string failed =
      "plugin_unavailable: This assistant's plugin folder could not be installed.";
  EXPECT_EQ(folder_error(dev_check()), failed);
  // The manifest is put right before the wait ends. The failure still reported at 59 s therefore
  // comes from the wait and not from the folder's contents.
  put(folder / "plugin.json", R"({"key":"desk","name":"Desk"})");
  clock_.advance(std::chrono::seconds(59));
  EXPECT_EQ(folder_error(dev_check()), failed);
  clock_.advance(std::chrono::seconds(1));
  // Unsigned is accepted from a development folder; the written file does not stay behind.
  EXPECT_EQ(folder_error(dev_check()), "agent");
  EXPECT_TRUE(state_.dev_plugin_installed);
  // is_empty throws for a path that does not exist, so this also requires the dev folder itself to
  // remain.
  EXPECT_TRUE(fs::is_empty(kit_->config().config_dir / "plugins" / "dev"));
  EXPECT_EQ(column("SELECT trust FROM plugins WHERE key = 'desk'"),
            std::vector<std::string>{"unsigned"});
}

// ---- where the service's errors leave it -------------------------------------------------------

// The plugins table is gone: every step that reads a plugin's row fails in the catalog.
void drop_plugins_table(sdk::NorvaKit& kit) {
  kit.catalog().file().with_connection(
      [](sqlite::Connection& db) { db.execute_batch("DROP TABLE plugins"); });
}

// SQLite's own message behind the prefixes added on the way up. The tests compare the whole text,
// so rewording either prefix breaks them.
constexpr std::string_view kNoPluginsTable = "catalog error: storage error: no such table: plugins";

TEST_F(PluginsTest, RoutedCallsReportACatalogFailureAsTheCatalogError) {
  const fs::path file = plugin("desk", "1.0.0");
  install_plugin(*kit_, file, false);
  // Dropped only after a successful install: the plugin is really there, and the calls below fail
  // for the lost table and not for an unknown key.
  drop_plugins_table(*kit_);
  constexpr const dispatch::FamilyTable* kFamilies[] = {&kPluginsFamily};
  // The path is put into the JSON without escaping, which works only while it has no quotes or
  // backslashes. The string is a named local because the table below holds just a view of it.
  const std::string install = fmt::format(R"({{"path":"{}"}})", file.string());
  // plugins.get is in the list because it answers with none for an unknown key; a table that
  // cannot be read must come out as an error instead.
  for (const auto& [method, params] :
       {std::pair<std::string_view, std::string_view>{"plugins.list", "{}"},
        {"plugins.get", R"({"key":"desk"})"},
        {"plugins.remove", R"({"key":"desk"})"},
        {"plugins.install", install}}) {
    SCOPED_TRACE(method);
    const dispatch::FacadeReply reply = dispatch::route_json(kFamilies, *kit_, method, params);
    // These two assertions guard the reads after them, of the error and then of the pointer.
    // Either one ends the whole test, so the methods after a failing one are not tried.
    ASSERT_FALSE(reply.ok());
    const sdk::SdkError* error = reply.error().sdk_error();
    ASSERT_NE(error, nullptr) << reply.error().rejection_message();
    EXPECT_EQ(error->kind(), sdk::SdkErrorKind::Catalog);
    EXPECT_EQ(reply.error().rejection_message(), kNoPluginsTable);
  }
}

// The same catalog failure seen from the assistant side: the text is unchanged, but the kind is
// UserAssistant, where the routed plugin calls report Catalog.
TEST_F(PluginsTest, AnAssistantOnAPluginWhoseRowCannotBeReadIsRefusedWithTheCatalogError) {
  install_plugin(*kit_, plugin("desk", "1.0.0"), false);
  drop_plugins_table(*kit_);
  chat_sessions::UserAssistantDraft draft;
  draft.name = "Desk";
  draft.plugin_key = "desk";
  try {
    chat_sessions::create_user_assistant(*kit_, draft);
    // Reached only when nothing was thrown. An exception of another type is not caught here and
    // fails the test through GoogleTest.
    ADD_FAILURE() << "created";
  } catch (const sdk::SdkError& e) {
    EXPECT_EQ(e.kind(), sdk::SdkErrorKind::UserAssistant);
    EXPECT_EQ(std::string(e.what()), kNoPluginsTable);
  }
}

TEST_F(AssistantCheckTest, CatalogAndHqFailuresLeaveThePluginUnavailable) {
  // The HQ fails the catalog lookup: the install waits, the plugin is not there.
  hq_.answer("/plugins/desk", reply(500, "down"));
  EXPECT_EQ(answer(check()), "plugin_unavailable");
  // The time of the failure is what later checks measure their 60 seconds from.
  EXPECT_TRUE(state_.plugin_failure_at.has_value());
  EXPECT_EQ(hq_.count("/plugins/desk"), 1u);

  // The rows cannot be read: neither the catalog install nor a development folder helps.
  drop_plugins_table(*kit_);
  // Ends the wait left by the first failure, so that the lookup is made again and the count
  // reaches 2. The entry published next is a good one, which leaves the missing table as the
  // cause.
  clock_.advance(std::chrono::seconds(60));
  publish("desk", "1.0.0", plugin("desk", "1.0.0"));
  EXPECT_EQ(answer(check()), "plugin_unavailable");
  EXPECT_EQ(hq_.count("/plugins/desk"), 2u);

  const fs::path folder = dir_.path() / "dev-plugin";
  fs::create_directories(folder / "skills/triage");
  std::ofstream(folder / "skills/triage/SKILL.md", std::ios::binary)
      << "---\nname: triage\ndescription: Sorts mail\n---\n\nRead it.\n";
  // The key matches the configured plugin, so the folder is not refused for the reason used in the
  // development folder test.
  std::ofstream(folder / "plugin.json", std::ios::binary) << R"({"key":"desk","name":"Desk"})";
  // Moves the clock on again so that a wait left by the second failure does not answer in place of
  // a real attempt on the folder.
  clock_.advance(std::chrono::seconds(60));
  const hq_sync::AssistantCheckOutcome outcome =
      check_assistant_readiness(*kit_, {"desk", "Front Desk"}, kit_->config().config_dir, state_,
                                std::nullopt, folder, clock_);
  const auto* error = std::get_if<hq_sync::ReadinessError>(&outcome);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->message, "This assistant's plugin folder could not be installed.");
  EXPECT_FALSE(state_.dev_plugin_installed);
}

// The signed plugin is installed and its table is intact, so the check gets past the plugin and
// fails at the assistants, with a code of its own.
TEST_F(AssistantCheckTest, AnAssistantStoreThatCannotBeReadIsAnUnknownAssistant) {
  install_plugin(*kit_, plugin("desk", "1.0.0"), false);
  kit_->catalog().file().with_connection(
      [](sqlite::Connection& db) { db.execute_batch("DROP TABLE user_assistants"); });
  EXPECT_EQ(answer(check()), "unknown_assistant");
}

// How the report folds the HQ outcome and the assistant check together.
TEST(ReadinessReportTest, AssistantOutcomeAndHqFailure) {
  // No sync_failure stands for a sync that worked; the last four fields are the expected report,
  // with only the code of its error.
  struct Case {
    std::optional<std::string> sync_failure;
    hq_sync::AssistantCheckOutcome outcome;
    bool ready;
    bool sync_ok;
    std::optional<std::string> error;
    std::optional<std::string> agent_key;
  };
  const hq_sync::ReadinessError unsigned_plugin{"plugin_unsigned", "m"};
  // A failed sync does not stop a usable assistant: the second row is ready with sync_ok false.
  // When both fail, the HQ failure wins, so the third row reports hq_unreachable and
  // plugin_unsigned is not shown.
  const std::vector<Case> cases = {
      {std::nullopt, std::string("ua-1"), true, true, std::nullopt, "ua-1"},
      {"request timed out", std::string("ua-1"), true, false, std::nullopt, "ua-1"},
      {"request timed out", unsigned_plugin, false, false, "hq_unreachable", std::nullopt},
      {std::nullopt, unsigned_plugin, false, true, "plugin_unsigned", std::nullopt},
  };
  testing::TempDir dir;
  platform::ManualEnv clock;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    hq_sync::ReadinessInputs inputs;
    // Each case gets a directory of its own, so nothing kept on disk by one run can affect the
    // next.
    inputs.config_dir = dir.path() / std::to_string(i);
    inputs.token = "tok-1";
    inputs.configured_assistant = hq_sync::ConfiguredAssistant{"desk", "Front Desk"};
    hq_sync::ReadinessDeps deps{.clock = clock};
    deps.default_address = "https://hq.example.test";
    deps.warn = [](std::string_view) {};
    deps.sync = [&](const hq_sync::ReadinessSync&) { return c.sync_failure; };
    // Records the connection the check was handed. It is new for each case, so a value from an
    // earlier one cannot satisfy the last expectation.
    std::optional<hq_sync::ReadinessHq> seen;
    deps.assistant_check = [&](const hq_sync::ConfiguredAssistant&, const fs::path&,
                               hq_sync::WorkspaceReadinessState&,
                               const std::optional<hq_sync::ReadinessHq>& hq) {
      seen = hq;
      return c.outcome;
    };
    const hq_sync::ReadinessReport report = hq_sync::run_readiness(inputs, false, deps);
    EXPECT_EQ(report.ready, c.ready) << i;
    EXPECT_EQ(report.sync_ok, c.sync_ok) << i;
    // Compares codes only. Both branches need the same type, hence the explicit optional; a report
    // without an error becomes an empty one.
    EXPECT_EQ(report.error ? std::optional<std::string>(report.error->code) : std::nullopt, c.error)
        << i;
    EXPECT_EQ(report.agent_key, c.agent_key) << i;
    // Only a usable sync hands the check its HQ connection.
    EXPECT_EQ(seen.has_value(), !c.sync_failure.has_value()) << i;
  }
}

}  // namespace
}  // namespace norva::plugins_service
