// The memory pass on a real kit: its gate in order, the lease, the batches and their judging,
// with the shared fake provider answering the plan of each batch and a manual clock.
#include "norva-memory/src/pass.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "norva-catalog-store/src/db.hpp"
#include "norva-inference/testing/fake_provider.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-memory-store/src/memory_store.hpp"
#include "norva-memory/src/key.hpp"
#include "norva-memory/src/settings.hpp"
#include "norva-memory/tests/memory_fixture.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sqlite/src/connection.hpp"

namespace norva::memory {
namespace {

using inference::testing::FakeProviderServer;
using inference::testing::FakeReply;
using inference::testing::json_reply;
using std::chrono::hours;
using std::chrono::minutes;
using testing::anthropic_reply;

constexpr std::string_view kPassOwner = "teller-7";

FakeReply plan_reply(std::string_view plan) { return json_reply(200, anthropic_reply(plan)); }

// The ids of the observations a plan request showed.
std::vector<std::string> shown_ids(const inference::testing::RecordedRequest& request) {
  json::Value body = json::parse(request.body);
  json::Value& content = (*body["messages"].as_array())[0]["content"];
  const std::string text(content.is_string() ? *content.as_string()
                                             : *(*content.as_array())[0]["text"].as_string());
  json::Value shown = json::parse(text.substr(text.find('{')));
  std::vector<std::string> ids;
  for (json::Value& o : *shown["observations"].as_array()) ids.emplace_back(*o["id"].as_string());
  return ids;
}

class MemoryPassTest : public testing::MemoryKitTest {
 protected:
  void SetUp() override {
    MemoryKitTest::SetUp();
    enable_memory(std::string(kPassOwner));
    use_fake_anthropic(server.base_url());
    note_chat_turn_started({});
  }
  void TearDown() override { note_chat_turn_started({}); }

  std::string at(std::chrono::system_clock::duration ago) {
    return platform::format_utc_millis(env.now() - ago);
  }
  // `count` inbox facts (or preferences) created `ago` before now, ids "{prefix}-{n}".
  void add_inbox(int count, std::chrono::system_clock::duration ago = hours(1),
                 std::string prefix = "obs", std::string type = "institution_fact") {
    std::vector<MemoryObservation> rows;
    for (int i = 0; i < count; ++i) {
      MemoryObservation& o = rows.emplace_back();
      o.id = fmt::format("{}-{:03}", prefix, i);
      o.owner = std::string(kPassOwner);
      o.type = type;
      o.statement = fmt::format("Fact number {}", i);
      o.keywords = {"hours"};
      o.provider = "anthropic";
      o.created_at = o.updated_at = at(ago + std::chrono::seconds(count - i));
    }
    MemoryStore(kit->catalog().file()).store_captured_observations(rows);
  }
  void exec(const std::string& sql) {
    kit->catalog().file().with_connection([&](sqlite::Connection& db) { db.execute_batch(sql); });
  }
  std::string cell(const std::string& sql) {
    return kit->catalog().file().with_connection([&](sqlite::Connection& db) {
      sqlite::Statement s = db.prepare(sql);
      if (!s.step() || s.is_null(0)) return std::string("NULL");
      return s.value(0).index() == 1 ? std::to_string(std::get<int64_t>(s.value(0))) : s.text(0);
    });
  }
  MemoryLease lease() {
    return MemoryStore(kit->catalog().file())
        .read_memory_lease(kPassOwner, kPassConsolidate)
        .value_or(MemoryLease{});
  }
  MemoryPassReport run(bool force) {
    return maybe_run_memory_pass(
        *kit, force,
        [this](const MemoryPlanRequest& request) { return call_consolidation_model(kit, request); },
        env);
  }

  FakeProviderServer server;
  platform::ManualEnv env{std::chrono::sys_days(std::chrono::year{2026} / 3 / 2) + hours(12)};
};

TEST_F(MemoryPassTest, TheGateSkipsInItsOrderAndForceSkipsOnlyIdleInboxAndRecency) {
  struct Case {
    std::string name;
    std::function<void()> setup;
    bool force;
    std::string want;  // the skip, or "ran"
  };
  const std::vector<Case> cases = {
      {"no owner",
       [&] {
         set_memory_owner(*kit, {std::nullopt, false});
       },
       true, "no owner"},
      {"capture off", [&] { set_setting(kMemoryCaptureSetting, "ON"); }, true, "capture off"},
      {"chat not allowed", [&] { set_setting(kAllowChatModeSetting, "True"); }, true,
       "capture off"},
      {"paused a minute more, even forced",
       [&] {
         exec(
             "INSERT INTO memory_leases (owner, pass_kind, paused_until) VALUES ('teller-7', "
             "'consolidate', '" +
             at(-minutes(1)) + "')");
       },
       true, "paused"},
      {"a pause that does not parse is ignored",
       [&] {
         exec(
             "INSERT INTO memory_leases (owner, pass_kind, paused_until) VALUES ('teller-7', "
             "'consolidate', 'soon')");
         add_inbox(20);
       },
       false, "ran"},
      {"a chat turn nine minutes ago",
       [&] {
         note_chat_turn_started(env.now() - minutes(9));
         add_inbox(20);
       },
       false, "not idle"},
      {"19 young observations", [&] { add_inbox(19); }, false, "inbox below the gate"},
      {"19 young observations, forced", [&] { add_inbox(19); }, true, "ran"},
      {"the oldest exactly 24 hours old",
       [&] { add_inbox(1, hours(24) - std::chrono::seconds(1)); }, false, "inbox below the gate"},
      {"deferred and other providers' rows do not count",
       [&] {
         add_inbox(25);
         exec("UPDATE memory_observations SET defer_count = 1 WHERE id < 'obs-010'");
         exec("UPDATE memory_observations SET provider = 'local' WHERE id >= 'obs-016'");
       },
       false, "inbox below the gate"},
      {"the oldest older than a day", [&] { add_inbox(1, hours(25)); }, false, "ran"},
      {"a pass 5 h 59 min ago",
       [&] {
         add_inbox(20);
         exec(
             "INSERT INTO memory_leases (owner, pass_kind, last_pass_at) VALUES ('teller-7', "
             "'consolidate', '" +
             at(hours(6) - minutes(1)) + "')");
       },
       false, "passed recently"},
      {"a pass 5 h 59 min ago, forced",
       [&] {
         exec(
             "INSERT INTO memory_leases (owner, pass_kind, last_pass_at) VALUES ('teller-7', "
             "'consolidate', '" +
             at(hours(6) - minutes(1)) + "')");
       },
       true, "ran"},
      {"a lease held elsewhere",
       [&] {
         exec(
             "INSERT INTO memory_leases (owner, pass_kind, lease_owner, lease_expires_at) VALUES "
             "('teller-7', 'consolidate', '1@other', '" +
             at(-std::chrono::milliseconds(1)) + "')");
       },
       true, "lease held"},
      {"a lease that expires now can be taken",
       [&] {
         exec(
             "INSERT INTO memory_leases (owner, pass_kind, lease_owner, lease_expires_at) VALUES "
             "('teller-7', 'consolidate', '1@other', '" +
             at({}) + "')");
       },
       true, "ran"},
  };
  for (const Case& c : cases) {
    exec("DELETE FROM memory_observations; DELETE FROM memory_leases;");
    enable_memory(std::string(kPassOwner));
    note_chat_turn_started({});
    c.setup();
    server.set_default(plan_reply(R"({"topics":[],"outcomes":[]})"));
    const MemoryPassReport report = run(c.force);
    EXPECT_EQ(report.skipped.value_or("ran"), c.want) << c.name;
    if (report.skipped) {
      EXPECT_EQ(report, MemoryPassReport{report.skipped}) << c.name;
    }
  }
}

TEST_F(MemoryPassTest, AnEmptyPlanDefersTheBatchWithoutARejection) {
  add_inbox(3);
  server.push(plan_reply(R"({"topics":[],"outcomes":[]})"));
  const MemoryPassReport report = run(true);
  EXPECT_EQ(report.skipped, std::nullopt);
  EXPECT_EQ(report.batches, 1u);
  EXPECT_EQ(report.rejections, 0u);
  EXPECT_EQ(report.deferred, 3u);
  EXPECT_EQ(cell("SELECT SUM(defer_count) FROM memory_observations"), "3");
  EXPECT_EQ(lease().last_pass_at, platform::format_utc_millis(env.now()));
  EXPECT_EQ(lease().lease_owner, std::nullopt);
}

TEST_F(MemoryPassTest, APlanOfRefusedEntriesIsRejectedAndTheNextBatchIsHalved) {
  add_inbox(400);
  // A create whose title carries a phone number, and the outcomes that would fold into it.
  const std::string refused =
      R"({"topics":[{"op":"create","slug":"phones","title":"Call 555-123-4567",)"
      R"("description":"d","keywords":[],"lines":[{"text":"x","evidence":["obs-000"]}]}],)"
      R"("outcomes":[{"observation_id":"obs-000","outcome":"applied","topic":"phones"}]})";
  for (int i = 0; i < 3; ++i) server.push(plan_reply(refused));
  const MemoryPassReport report = run(true);
  EXPECT_EQ(report.batches, 3u);
  EXPECT_EQ(report.rejections, 3u);
  EXPECT_EQ(report.topic_ops + report.folded + report.deferred, 0u);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(shown_ids(requests[0]).size(), 200u);
  EXPECT_EQ(shown_ids(requests[1]).size(), 100u);
  EXPECT_EQ(shown_ids(requests[1]).front(), "obs-200");  // the handled rows are not taken again
  EXPECT_EQ(shown_ids(requests[2]).size(), 50u);
  EXPECT_EQ(cell("SELECT COUNT(*) FROM memory_topics"), "0");
  EXPECT_EQ(cell("SELECT SUM(defer_count) FROM memory_observations"), "0");
  EXPECT_EQ(lease().consecutive_rejections, 1);
}

TEST_F(MemoryPassTest, ThreeRejectedPassesPauseTheOwnerForADay) {
  add_inbox(30);
  server.set_default(json_reply(200, anthropic_reply("not a plan")));
  for (int pass = 0; pass < 3; ++pass) {
    const MemoryPassReport report = run(true);
    EXPECT_EQ(report.rejections, report.batches) << pass;
    EXPECT_GT(report.batches, 0u);
  }
  // The third rejection starts the count again and pauses until 24 hours on.
  EXPECT_EQ(lease().consecutive_rejections, 0);
  EXPECT_EQ(lease().paused_until, platform::format_utc_millis(env.now() + hours(24)));
  EXPECT_EQ(run(true).skipped, "paused");
  env.advance(hours(24));
  server.set_default(plan_reply(R"({"topics":[],"outcomes":[]})"));
  EXPECT_EQ(run(true).skipped, std::nullopt);
}

TEST_F(MemoryPassTest, PreferencesBecomeTopicsWithoutTheModel) {
  add_inbox(1, hours(30), "pref", "user_preference");
  exec("UPDATE memory_observations SET pref_key = 'confirm_before', pref_value = 'search_loans'");
  const MemoryPassReport report = run(false);
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(report.folded, 1u);
  EXPECT_EQ(report.topic_ops, 1u);
  EXPECT_EQ(cell("SELECT slug || ' ' || title || ' ' || description FROM memory_topics"),
            "pref-confirm-before Ask before running confirm_before=search_loans");
  // The rates preference is stored under "units".
  EXPECT_EQ(preference_title("units"), "Rates in");
  EXPECT_EQ(preference_title("colour"), "Preference");
}

TEST_F(MemoryPassTest, APlanIsWrittenAndTheLeaseIsNeverHeldWithTheStateLock) {
  add_inbox(2);
  std::atomic<bool> lock_taken{false};
  server.set_responder([&](const inference::testing::RecordedRequest&) {
    // The pass waits for this answer: meanwhile another thread takes the kit's state lock.
    auto other = std::async(std::launch::async, [&] {
      const sdk::StateGuard guard(kit->state.lock);
      lock_taken = true;
    });
    const bool in_time = other.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(in_time);
    return plan_reply(
        R"({"topics":[{"op":"create","slug":"Branch-Hours","title":"Branch hours",)"
        R"("description":"When branches open","keywords":["Hours"],"lines":[)"
        R"({"text":"Main opens at nine","evidence":["obs-000","obs-001","obs-777"]}]}],)"
        R"("outcomes":[{"observation_id":"obs-000","outcome":"applied","topic":"branch-hours"},)"
        R"({"observation_id":"obs-001","outcome":"deferred","reason":"unclear"}]})");
  });
  const MemoryPassReport report = run(true);
  EXPECT_TRUE(lock_taken);
  EXPECT_EQ(report, (MemoryPassReport{std::nullopt, 1, 0, 1, 0, 1, 1}));
  EXPECT_EQ(
      cell("SELECT slug || '|' || keywords || '|' || body FROM memory_topics"),
      R"(branch-hours|["hours"]|[{"text":"Main opens at nine","evidence":["obs-000","obs-001"]}])");
  EXPECT_EQ(cell("SELECT state FROM memory_observations WHERE id = 'obs-000'"), "folded");
  EXPECT_NE(cell("SELECT index_text FROM memory_owner_state"), "NULL");
}

TEST_F(MemoryPassTest, AForgottenTopicsSlugIsNotCreatedAgain) {
  add_inbox(2);
  const std::string key = memory_suppression_key(*kit);
  MemoryStore(kit->catalog().file())
      .record_suppression(kPassOwner, memory_hmac(key, kPassOwner, "topic-slug:branch-hours"),
                          false, std::nullopt, at({}));
  const std::string create =
      R"({"topics":[{"op":"create","slug":"branch-hours","title":"Branch hours",)"
      R"("description":"When branches open","keywords":["hours"],"lines":[)"
      R"({"text":"Main opens at nine","evidence":["obs-000"]}]}],)"
      R"("outcomes":[{"observation_id":"obs-000","outcome":"applied","topic":"branch-hours"}]})";
  server.push(plan_reply(create));
  const MemoryPassReport report = run(true);
  EXPECT_EQ(report.topic_ops, 0u);
  EXPECT_EQ(report.rejections, 1u);
  EXPECT_EQ(cell("SELECT COUNT(*) FROM memory_topics"), "0");
}

TEST_F(MemoryPassTest, ALeaseTakenDuringTheModelCallLosesTheBatch) {
  add_inbox(2);
  server.set_responder([&](const inference::testing::RecordedRequest&) {
    exec("UPDATE memory_leases SET lease_owner = '1@thief'");
    return plan_reply(R"({"topics":[],"outcomes":[]})");
  });
  const MemoryPassReport report = run(true);
  EXPECT_EQ(report.skipped, "lease lost");
  EXPECT_EQ(report.deferred, 0u);
  EXPECT_EQ(cell("SELECT SUM(defer_count) FROM memory_observations"), "0");
  EXPECT_EQ(lease().lease_owner, "1@thief");  // another's lease is left alone
}

TEST_F(MemoryPassTest, AFailingPassGivesItsLeaseBack) {
  add_inbox(2);
  exec(
      "CREATE TRIGGER no_defer BEFORE UPDATE OF defer_count ON memory_observations "
      "BEGIN SELECT RAISE(ABORT, 'refused by a test'); END");
  server.set_default(plan_reply(R"({"topics":[],"outcomes":[]})"));
  try {
    (void)run(true);
    FAIL() << "the pass did not fail";
  } catch (const sdk::SdkError& e) {
    EXPECT_EQ(e.kind(), sdk::SdkErrorKind::Catalog);
  }
  EXPECT_EQ(lease().lease_owner, std::nullopt);
  EXPECT_EQ(lease().consecutive_rejections, 1);
  exec("DROP TRIGGER no_defer");
  EXPECT_EQ(run(true).skipped, std::nullopt);  // not "lease held"
}

}  // namespace
}  // namespace norva::memory
