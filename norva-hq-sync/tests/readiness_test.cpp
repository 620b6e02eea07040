/*
 * Drives run_readiness through injected fakes and checks what it reports, when it syncs and what
 * it logs. The fixture supplies the inputs, a clock that tests move by hand, and callbacks that
 * record syncs and warnings. A test changes inputs_, failure_ or the clock, calls check(), then
 * reads syncs_ and warnings_. The outcome of one check() carries over into the next one in the
 * same test, so the order of calls and clock steps matters. The wording rules that turn a failure
 * text into an error code are tested apart from the fixture, on plain strings.
 */
#include "norva-hq-sync/src/readiness/readiness.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "norva-json/src/record.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/environment.hpp"

namespace norva::hq_sync {
namespace {

using namespace std::chrono_literals;

// One workspace with a fake sync, a manual clock and a recorded log.
class Readiness : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep runs and tests that go on side by side out of each
    // other's folders.
    dir_ = std::filesystem::temp_directory_path() /
           ("norva-readiness-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The folder is cleared but not created. run_readiness has to make what it needs, and one test
    // puts a plain file at this very path.
    std::filesystem::remove_all(dir_);
    inputs_.config_dir = dir_;
    inputs_.token = "tok-1";
    deps_.environment = &environment_;
    deps_.default_address = "https://hq.example.test";
    // The flag belongs to the fixture, so a notice given in one test does not silence it in the
    // next.
    deps_.dev_hq_notice_given = &notice_;
    // The line is copied into a string because a string_view need not stay valid after the
    // callback returns.
    deps_.warn = [this](std::string_view line) { warnings_.emplace_back(line); };
    // An empty optional means the address is allowed; a text is the reason for refusal and turns
    // up in the warning.
    deps_.address_refusal = [](std::string_view url) -> std::optional<std::string> {
      if (url.starts_with("https://")) return std::nullopt;
      return "refused the catalog address: only https";
    };
    // The return value is the error, so an empty failure_ means success. It is read at the time of
    // the call, which lets a test change the outcome between two checks.
    deps_.sync = [this](const ReadinessSync& sync) -> std::optional<std::string> {
      syncs_.push_back(sync);
      return failure_;
    };
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  ReadinessReport check(bool refresh = false) { return run_readiness(inputs_, refresh, deps_); }

  std::filesystem::path dir_;
  ReadinessInputs inputs_;
  // Stands above deps_ because members are initialised in order of declaration and deps_ takes
  // clock_ in its initialiser.
  platform::ManualEnv clock_;
  ReadinessDeps deps_{.clock = clock_};
  platform::MapEnvironment environment_;
  std::atomic<bool> notice_{false};
  std::vector<std::string> warnings_;
  std::vector<ReadinessSync> syncs_;
  std::optional<std::string> failure_;
};

TEST_F(Readiness, NoTokenTriesNoSyncAndIsReady) {
  // Without a token there is nothing to sync with, and that counts as ready with syncOk true
  // rather than as a failure.
  inputs_.token.reset();
  const ReadinessReport report = check();
  EXPECT_TRUE(syncs_.empty());
  EXPECT_TRUE(report.ready);
  EXPECT_TRUE(report.sync_ok);
  EXPECT_FALSE(report.error.has_value());
  EXPECT_FALSE(report.voice);
}

TEST_F(Readiness, SyncRequestUsesTheDefaultAddressAndTheSyncTempFolder) {
  inputs_.catalog_url = "   ";  // blank counts as none
  inputs_.runtime_state_path = dir_ / "state.norvadb";
  EXPECT_TRUE(check().ready);
  ASSERT_EQ(syncs_.size(), 1u);
  EXPECT_EQ(syncs_[0].address, "https://hq.example.test");
  EXPECT_EQ(syncs_[0].token, "tok-1");
  EXPECT_EQ(syncs_[0].temp_dir, dir_ / "sync-temp");
  EXPECT_EQ(syncs_[0].runtime_state_path, dir_ / "state.norvadb");
  // The fake sync creates nothing on disk, so the folder can only come from run_readiness itself.
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "sync-temp"));
}

TEST_F(Readiness, FailureIsAnsweredFromTheCacheFor60Seconds) {
  failure_ = "GET /manifest failed (503): busy";
  const ReadinessReport first = check();
  // At 59 s the failure is still cached: no second sync runs and the same error comes back. One
  // more second makes its age exactly 60 s, which is already outside the window.
  clock_.advance(59s);
  const ReadinessReport second = check();
  EXPECT_EQ(syncs_.size(), 1u);
  ASSERT_TRUE(second.error.has_value());
  EXPECT_EQ(second.error, first.error);
  EXPECT_EQ(second.error->code, "sync_failed");
  EXPECT_FALSE(second.ready);
  EXPECT_FALSE(second.sync_ok);
  EXPECT_EQ(warnings_.front(), "readiness: HQ sync failed: GET /manifest failed (503): busy");

  clock_.advance(1s);
  // With the failure gone, a ready answer can only come from a new sync, not from the cached
  // error.
  failure_.reset();
  EXPECT_TRUE(check().ready);
  EXPECT_EQ(syncs_.size(), 2u);
}

TEST_F(Readiness, SuccessSparesSyncsFor300SecondsUnlessRefreshed) {
  check();
  clock_.advance(299s);
  check();
  EXPECT_EQ(syncs_.size(), 1u);
  // A refresh ignores the success cached 299 s earlier and syncs at once.
  check(true);
  EXPECT_EQ(syncs_.size(), 2u);
  // This is 300 s after the refresh, and an age of exactly 300 s is expired, so the third sync
  // runs.
  clock_.advance(300s);
  check();
  EXPECT_EQ(syncs_.size(), 3u);
}

// The clock never moves in this test, so the extra syncs come from the changed token, the changed
// address or the refresh, not from expiry.
TEST_F(Readiness, ChangedTokenOrAddressSyncsAgainAtOnce) {
  check();
  inputs_.token = "tok-2";
  check();
  inputs_.catalog_url = "https://other.example.test";
  check();
  EXPECT_EQ(syncs_.size(), 3u);
  EXPECT_EQ(syncs_[2].address, "https://other.example.test");
  // A failure cached under one token does not answer for another.
  failure_ = "error sending request";
  // The success for tok-2 at the other address is still cached and would answer here, so a refresh
  // is needed to reach the failing sync, the fourth. The fifth belongs to tok-3.
  check(true);
  inputs_.token = "tok-3";
  failure_.reset();
  EXPECT_TRUE(check().ready);
  EXPECT_EQ(syncs_.size(), 5u);
}

TEST_F(Readiness, RefusedAddressIsNotSyncedNorCached) {
  // The blanks around the address do not hide its scheme: it is refused before a sync is tried.
  inputs_.catalog_url = " http://hq.example.test ";
  const ReadinessReport report = check();
  EXPECT_TRUE(syncs_.empty());
  ASSERT_TRUE(report.error.has_value());
  // The report carries a general message, while the reason given by address_refusal goes only to
  // the log.
  EXPECT_EQ(*report.error, (ReadinessError{"sync_failed", "The catalog address is not allowed."}));
  EXPECT_EQ(warnings_.back(), "refused the catalog address: only https; not syncing");
  // No time passes and no refresh is asked for, yet the allowed address syncs straight away.
  inputs_.catalog_url = "https://hq.example.test";
  EXPECT_TRUE(check().ready);
  EXPECT_EQ(syncs_.size(), 1u);
}

TEST_F(Readiness, SyncTempThatCannotBeMadeIsAFailureWithoutASync) {
  // A plain file at dir_ makes it impossible to create sync-temp below it. The failure is reported
  // like a failed sync, though the sync callback is not reached.
  std::filesystem::create_directories(dir_.parent_path());
  { std::ofstream(dir_.string()) << "a file where the workspace folder should be"; }
  const ReadinessReport report = check();
  EXPECT_TRUE(syncs_.empty());
  ASSERT_TRUE(report.error.has_value());
  EXPECT_EQ(report.error->code, "sync_failed");
  EXPECT_TRUE(warnings_.back().starts_with("readiness: HQ sync failed: ")) << warnings_.back();
  std::filesystem::remove(dir_);
}

TEST(ReadinessClassification, RejectionWordsComeFirst) {
  struct Case {
    std::string_view text;
    std::string_view code;
  };
  // The first text holds both a 401 and "could not connect", and the rejection wins. Letter case
  // is ignored, as "DEAUTHORIZED" and "Timed Out" show, and a text that matches neither group
  // falls back to sync_failed.
  const Case cases[] = {
      {"GET /api-key failed (401): nope, could not connect", "hq_rejected"},
      {"GET /manifest failed (403): forbidden", "hq_rejected"},
      {"installation DEAUTHORIZED by HQ", "hq_rejected"},
      {"Invalid API key", "hq_rejected"},
      {"request Timed Out", "hq_unreachable"},
      {"error sending request for url", "hq_unreachable"},
      {"dns lookup failed", "hq_unreachable"},
      {"HQ catalog install error: disk full", "sync_failed"},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_hq_failure(c.text).code, c.code) << c.text;
  EXPECT_EQ(classify_hq_failure("(401)").message,
            "Norva HQ did not accept this installation's key.");
  EXPECT_EQ(classify_hq_failure("timeout").message, "Norva HQ could not be reached.");
  EXPECT_EQ(classify_hq_failure("x").message,
            "The configuration from Norva HQ could not be applied.");
}

TEST_F(Readiness, DevHqUrlNoticeIsGivenOnceAndOnlyWithoutACatalogAddress) {
  const std::string notice =
      "NORVA_DEV_HQ_URL is no longer read and is ignored, so readiness syncs from Norva HQ; set "
      "the catalog address instead: Norva:CatalogUrl (NorvaKitConfig.CatalogUrl) or "
      "NorvaKitConfig.catalog_url";
  // An empty variable counts as unset and gives no notice. The checks here refresh, so a cached
  // answer cannot be the reason a notice is absent.
  environment_.set("NORVA_DEV_HQ_URL", "");
  check(true);
  EXPECT_TRUE(warnings_.empty());
  environment_.set("NORVA_DEV_HQ_URL", "https://dev.example.test");
  inputs_.catalog_url = "https://hq.example.test";
  check(true);
  EXPECT_TRUE(warnings_.empty());
  // Now the variable is set and no catalog address overrides it. The first check warns and the
  // second stays silent.
  inputs_.catalog_url.reset();
  check(true);
  check(true);
  EXPECT_EQ(warnings_, std::vector<std::string>{notice});
  // The variable only causes the warning; its address is not used for a sync.
  for (const ReadinessSync& sync : syncs_) EXPECT_EQ(sync.address, "https://hq.example.test");
}

TEST_F(Readiness, TheConfiguredAssistantsAgentReadinessDecidesAndIsCarried) {
  inputs_.configured_assistant = ConfiguredAssistant{"lending", "Lending guide"};
  // The stub accepts the assistant and returns its key, which must reach both agent_readiness and
  // the agentKey of the report.
  deps_.assistant_check = [](const ConfiguredAssistant&, const std::filesystem::path&,
                             WorkspaceReadinessState&, const std::optional<ReadinessHq>&) {
    return AssistantCheckOutcome(std::string("ua-1"));
  };
  const AgentReadiness ready{
      .ready = true, .provider = "anthropic", .model = "m", .rates = "none", .los = "none"};
  const AgentReadiness unready{.ready = false,
                               .error = ReadinessError{"no_model",
                                                       "No model is set up for this "
                                                       "assistant yet."},
                               .provider = "anthropic",
                               .model = "m"};
  std::vector<std::string> asked;
  struct Case {
    std::optional<std::string> hq_failure;
    AgentReadiness agent;
    std::string json;
  };
  // The assistant's readiness decides ready, even when the sync went well, and its error is
  // repeated at the top level. When the sync and the assistant both fail, as in the third case,
  // the top-level error is the one from HQ.
  for (const Case& c : std::vector<Case>{
           {std::nullopt, unready,
            R"({"ready":false,"syncOk":true,"error":{"code":"no_model","message":"No model is )"
            R"(set up for this assistant yet."},"voice":false,"agentKey":"ua-1","assistant":)"
            R"({"ready":false,"error":{"code":"no_model","message":"No model is set up for this )"
            R"(assistant yet."},"provider":"anthropic","model":"m"}})"},
           // A standing HQ failure shows only in syncOk while the assistant can run.
           {"connection refused", ready,
            R"({"ready":true,"syncOk":false,"voice":false,"agentKey":"ua-1","assistant":)"
            R"({"ready":true,"provider":"anthropic","model":"m","rates":"none","los":"none"}})"},
           {"connection refused", unready, R"("error":{"code":"hq_unreachable")"}}) {
    // Clears what the case before left in the folder.
    std::filesystem::remove_all(dir_);
    failure_ = c.hq_failure;
    // Captures c by reference, so this callback is valid only within its own round of the loop;
    // the next round replaces it.
    deps_.agent_readiness = [&asked, &c](std::string_view key) {
      asked.emplace_back(key);
      return c.agent;
    };
    const std::string json = json::to_json(check(true));
    // An expectation that opens with a brace is the whole report and is compared exactly;
    // otherwise it is a fragment to be found in it.
    if (c.json.starts_with("{")) {
      EXPECT_EQ(json, c.json);
    } else {
      EXPECT_NE(json.find(c.json), std::string::npos) << json;
    }
  }
  // Three cases give three entries: the agent is asked once per check, also when the sync failed.
  EXPECT_EQ(asked, (std::vector<std::string>(3, "ua-1")));
}

}  // namespace
}  // namespace norva::hq_sync
