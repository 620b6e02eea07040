// The proposals pass on a real kit over rollups seeded for the last days: what recurs often
// enough becomes a proposal once, and the pass's gate, lease, wake-up, purge and cap.
#include "norva-memory-service/src/proposals_pass.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "norva-catalog-store/src/db.hpp"
#include "norva-memory-store/src/memory_store.hpp"
#include "norva-memory/src/settings.hpp"
#include "norva-memory/tests/memory_fixture.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-sqlite/src/connection.hpp"

namespace norva::memory {
namespace {

using std::chrono::hours;

// Seeds tool, sequence and request rollups straight into the database, runs the proposals pass
// over them and reads back the memory_proposals rows, so the counting that normally fills the
// rollups plays no part. The pass learns about agents and tools through the fixture's lookups,
// which answer from one shared snapshot and count how often they are asked. The seeded days and
// the pass read the same manual clock, so "today" is the same day for both. Rows must be seeded
// before run() is called, because a finished pass also records itself and stops an unforced run
// later that day.
class ProposalsPassTest : public testing::MemoryKitTest {
 protected:
  void SetUp() override {
    MemoryKitTest::SetUp();
    enable_memory();
    set_setting("automationProposals", "on");
    // An empty time leaves no recent chat turn on record. Without it, a turn noted earlier could
    // make an unforced run answer "not idle".
    note_chat_turn_started({});
    snapshot.offered = {"search_loans", "calc_payment", "get_statement", "get_payoff",
                        "pull_credit",  "get_member",   "wire_funds",    "recall_memory"};
    // wire_funds plays the guarded tool: it is offered to the agent, yet neither its own rollup
    // nor a sequence that contains it may become a proposal.
    snapshot.chat_only = {"wire_funds"};
    snapshot.quick = {"get_member"};
    lookups.snapshot =
        [this](std::string_view agent) -> std::optional<chat_service::AgentToolSnapshot> {
      // Counted before the check for "gone", so a lookup that finds no agent adds to the total as
      // well.
      ++snapshot_lookups;
      if (agent == "gone") return std::nullopt;
      return snapshot;
    };
    // Two labels for pull_credit let a test see how they join in a title: "Soft pull or Hard
    // pull". Tools without labels get a title made from their name.
    lookups.labels = [](std::string_view tool) -> std::vector<std::string> {
      if (tool == "pull_credit") return {"Soft pull", "Hard pull"};
      if (tool == "get_member") return {"Member card"};
      return {};
    };
  }

  // Counts back from the clock's current day: day(0) is today and day(91) lies 91 days earlier.
  std::string day(int back) { return memory_day_window(env, env.now(), back); }
  void exec(const std::string& sql) {
    kit->catalog().file().with_connection([&](sqlite::Connection& db) { db.execute_batch(sql); });
  }
  // One row per day with a count of 2, so 5 days read back as 10 calls. An empty shape is stored
  // as the bare tool name, which gives no argument keys; "search_loans:amount,name" gives the keys
  // amount and name.
  void tool_days(const std::string& tool, int days, const std::string& provider = "anthropic",
                 const std::string& agent = "a1", const std::string& shape = "") {
    for (int d = 0; d < days; ++d) {
      exec(fmt::format(
          "INSERT INTO memory_tool_rollup (owner, agent_key, provider, tool, shape, day, count) "
          "VALUES ('teller-7', '{}', '{}', '{}', '{}', '{}', 2)",
          agent, provider, tool, shape.empty() ? tool : shape, day(d)));
    }
  }
  // One row per day with a count of 1, so days and turns come out equal in the evidence. The key
  // joins its steps with '>'.
  void sequence_days(const std::string& key, int days, const std::string& agent = "a1") {
    for (int d = 0; d < days; ++d) {
      exec(fmt::format(
          "INSERT INTO memory_sequence_rollup (owner, agent_key, provider, seq_key, day, count) "
          "VALUES ('teller-7', '{}', 'anthropic', '{}', '{}', 1)",
          agent, key, day(d)));
    }
  }
  // One row per day with a count of 1, starting `from` days back and going further into the past.
  // The label is stored per provider, so two providers can word the same slug differently.
  void request_days(const std::string& slug, int days, const std::string& provider,
                    const std::string& label = "payoff letter", int from = 0) {
    for (int d = from; d < from + days; ++d) {
      exec(fmt::format(
          "INSERT INTO memory_pattern_tally (owner, agent_key, provider, slug, label, day, count) "
          "VALUES ('teller-7', 'a1', '{}', '{}', '{}', '{}', 1)",
          provider, slug, label, day(d)));
    }
  }
  // Forcing gets past the once-a-day gate, but a held lease, a switched-off setting or a missing
  // owner still stops the pass.
  MemorySweepReport run(bool force) { return maybe_run_proposals_pass(*kit, force, lookups, env); }
  // The proposals as "kind|pattern|title|provider".
  std::vector<std::string> proposals() {
    return kit->catalog().file().with_connection([](sqlite::Connection& db) {
      // A dismissed proposal has a NULL pattern_key, and in SQL a NULL operand would turn the
      // whole joined text into NULL, hence the '-'. Sorting by pattern_key gives the expected
      // lists a fixed order.
      return db.query_rows(
          "SELECT kind || '|' || COALESCE(pattern_key, '-') || '|' || title || '|' || provider "
          "FROM memory_proposals ORDER BY pattern_key",
          [](const sqlite::Statement& r) { return r.text(0); });
    });
  }
  // Answers an empty string when no proposal has the pattern, so comparing with "" tells whether
  // it was proposed.
  std::string evidence(const std::string& pattern) {
    return kit->catalog().file().with_connection([&](sqlite::Connection& db) {
      return db
          .query_row(
              "SELECT evidence FROM memory_proposals WHERE pattern_key = ?1",
              [](const sqlite::Statement& r) { return r.text(0); }, pattern)
          .value_or("");
    });
  }

  chat_service::AgentToolSnapshot snapshot;
  ProposalLookups lookups;
  int snapshot_lookups = 0;
  // Noon UTC on March 20, 2026. Tests move it with set_now and shift the local day with
  // set_local_utc_offset.
  platform::ManualEnv env{std::chrono::sys_days(std::chrono::year{2026} / 3 / 20) + hours(12)};
};

// The rows sit on both sides of the thresholds: a sequence needs 3 days, a single tool or a
// request needs 5. A row that yields nothing has its reason beside it or falls one day short.
TEST_F(ProposalsPassTest, WhatRecursOftenEnoughIsProposedOnce) {
  // This sequence claims both of its steps, so search_loans and calc_payment get no proposal of
  // their own in the first run although each has its 5 days below.
  sequence_days("search_loans>calc_payment", 3);
  sequence_days("get_statement>get_payoff", 2);  // 2 days: nothing
  sequence_days("search_loans>wire_funds", 5);   // a guarded step
  sequence_days("search_loans", 5);              // one step
  tool_days("search_loans", 5, "anthropic", "a1", "search_loans:amount,name");
  tool_days("calc_payment", 5);
  tool_days("get_payoff", 4);  // 4 days: nothing
  // Three days on one provider and five on the other: the proposal goes to "local", the provider
  // with more days.
  tool_days("get_statement", 3, "anthropic");
  tool_days("get_statement", 5, "local", "a1", "get_statement:account");
  tool_days("pull_credit", 5);
  tool_days("get_member", 5);                          // already a quick tool
  tool_days("wire_funds", 5);                          // guarded
  tool_days("recall_memory", 5);                       // never counted
  tool_days("get_statement", 5, "anthropic", "gone");  // no such agent any more
  request_days("payoff-letter", 5, "anthropic");
  // The provider with more days supplies the label and the numbers too. The evidence shows 6 days
  // and 6 requests, not the 11 requests of both providers together.
  request_days("payoff-letter", 6, "local", "payoff letter, local");
  request_days("rate-sheet", 5, "local", "rates");
  request_days("rate-sheet", 5, "anthropic", "rates");  // equal days: the first in byte order
  request_days("short-one", 4, "anthropic");
  // Five days would be enough, but without a label nothing is proposed.
  request_days("no-label", 5, "anthropic", "");

  const MemorySweepReport report = run(false);
  // Not skipped, nothing purged or woken, five proposals made.
  EXPECT_EQ(report, (MemorySweepReport{std::nullopt, 0, 0, 5}));
  EXPECT_EQ(proposals(), (std::vector<std::string>{
                             "quick_tool|pull_credit|Soft pull or Hard pull|anthropic",
                             "recipe|request:payoff-letter|payoff letter, local|local",
                             "recipe|request:rate-sheet|rates|anthropic",
                             "recipe|seq:search_loans>calc_payment|search_loans, then "
                             "calc_payment|anthropic",
                             "recipe|tool:get_statement|get statement|local",
                         }));
  // The keys come from the tool rollup rather than the sequence row: search_loans was seeded with
  // a shape that names two keys, calc_payment with its bare name, so its list is empty.
  EXPECT_EQ(
      evidence("seq:search_loans>calc_payment"),
      R"({"days":3,"keysByTool":{"calc_payment":[],"search_loans":["amount","name"]},)"
      R"("periodDays":30,"source":"sequence","tools":["search_loans","calc_payment"],"turns":3})");
  EXPECT_EQ(evidence("pull_credit"),
            R"({"calls":10,"days":5,"keys":[],"periodDays":30,"tool":"pull_credit"})");
  EXPECT_EQ(evidence("request:payoff-letter"),
            R"({"days":6,"periodDays":30,"requests":6,"source":"request"})");
  EXPECT_EQ(snapshot_lookups, 2);  // "a1" and "gone", each once

  // The same day again: skipped; forced: the claimed steps may come now, nothing is repeated.
  EXPECT_EQ(run(false).skipped, "ran today");
  const MemorySweepReport forced = run(true);
  // The sequence is already on file and no longer claims its steps, so both tools qualify alone: 5
  // earlier proposals and these 2 make 7.
  EXPECT_EQ(forced.proposed, 2u);
  EXPECT_EQ(proposals().size(), 7u);
  EXPECT_NE(evidence("tool:search_loans"), "");
  EXPECT_NE(evidence("tool:calc_payment"), "");
  // With all seven patterns on file, a further forced run finds nothing new.
  EXPECT_EQ(run(true).proposed, 0u);
}

TEST_F(ProposalsPassTest, ADismissedPatternIsNeverProposedAgain) {
  tool_days("calc_payment", 5);
  ASSERT_EQ(run(true).proposed, 1u);
  // Clears the key and the title as a dismissal does, but leaves pattern_hmac, which is what
  // remains to recognise the pattern by. The rollup rows still hold 5 days, so without that match
  // the next run would propose it again.
  exec("UPDATE memory_proposals SET status = 'dismissed', pattern_key = NULL, title = ''");
  EXPECT_EQ(run(true).proposed, 0u);
  // The row itself stays: '-' for the missing key, then an empty title.
  EXPECT_EQ(proposals(), std::vector<std::string>{"recipe|-||anthropic"});
}

TEST_F(ProposalsPassTest, TheCapClearsTheOldestDismissedPatternsAndSnoozesRunOut) {
  // Row 0 is snoozed until exactly now, rows 1 to 48 are proposed and rows 49 to 51 dismissed. The
  // zero-padded updated_at values make a higher number the more recent row.
  for (int i = 0; i < 52; ++i) {
    // The doubled braces come out of fmt::format as '{}', an empty JSON object for the evidence.
    exec(fmt::format(
        "INSERT INTO memory_proposals (id, owner, agent_key, provider, kind, pattern_key, "
        "pattern_hmac, title, evidence, status, snoozed_until, created_at, updated_at) VALUES "
        "('p{0:02}', 'teller-7', 'a1', 'anthropic', 'recipe', 'tool:t{0}', 'h{0}', 't', '{{}}', "
        "'{1}', {2}, 'c', 'u{0:02}')",
        i, i >= 49 ? "dismissed" : (i == 0 ? "snoozed" : "proposed"),
        i == 0 ? "'" + platform::format_utc_millis(env.now()) + "'" : "NULL"));
  }
  const MemorySweepReport report = run(true);
  // A snooze that ends at the current instant already counts as over.
  EXPECT_EQ(report.woken, 1u);
  const auto cleared = kit->catalog().file().with_connection([](sqlite::Connection& db) {
    return db.query_rows("SELECT id FROM memory_proposals WHERE pattern_key IS NULL ORDER BY id",
                         [](const sqlite::Statement& r) { return r.text(0); });
  });
  // 52 rows with a key are brought down to 50 by clearing the two least recently updated dismissed
  // ones; p51, also dismissed, keeps its key.
  EXPECT_EQ(cleared, (std::vector<std::string>{"p49", "p50"}));
  // With no dismissed row left, the cap has nothing it may clear. Row p99 brings the keyed rows to
  // 51, and its updated_at 'u' sorts before all others, yet it keeps its key and the cleared count
  // stays at 2.
  exec("UPDATE memory_proposals SET status = 'proposed'");
  exec(
      "INSERT INTO memory_proposals (id, owner, agent_key, provider, kind, pattern_key, "
      "pattern_hmac, title, evidence, status, created_at, updated_at) VALUES ('p99', 'teller-7', "
      "'a1', '', 'recipe', 'tool:x', 'hx', 't', '{}', 'proposed', 'c', 'u')");
  (void)run(true);
  EXPECT_EQ(kit->catalog().file().with_connection([](sqlite::Connection& db) {
    return db.query_row("SELECT COUNT(*) FROM memory_proposals WHERE pattern_key IS NULL",
                        [](const sqlite::Statement& r) { return r.int64(0); });
  }),
            2);
}

TEST_F(ProposalsPassTest, TheGatePurgesAndTheLease) {
  tool_days("calc_payment", 1);
  // One row on each side of the purge limit: 91 days old goes, 90 days old stays.
  exec(fmt::format(
      "INSERT INTO memory_tool_rollup (owner, agent_key, provider, tool, shape, day, count) "
      "VALUES ('teller-7', 'a1', 'anthropic', 'old', 'old', '{}', 1), "
      "('teller-7', 'a1', 'anthropic', 'kept', 'kept', '{}', 1)",
      day(91), day(90)));
  // One second short of ten minutes since the last chat turn is still too recent.
  note_chat_turn_started(env.now() - std::chrono::seconds(599));
  EXPECT_EQ(run(false).skipped, "not idle");
  note_chat_turn_started({});
  // Another holder's lease with an hour left to run. Even a forced run has to give way to it.
  exec(
      "INSERT INTO memory_leases (owner, pass_kind, lease_owner, lease_expires_at) VALUES "
      "('teller-7', 'mine', '1@other', '" +
      platform::format_utc_millis(env.now() + hours(1)) + "')");
  EXPECT_EQ(run(true).skipped, "lease held");
  exec("DELETE FROM memory_leases");
  // The count of 1 also shows that the skipped runs above purged nothing, since the 91-day row was
  // still there.
  EXPECT_EQ(run(true).purged, 1u);
  // The lease rows were deleted above, so this one was written by the run that just finished. Its
  // last_pass_at is the time of that pass.
  EXPECT_EQ(
      MemoryStore(kit->catalog().file()).read_memory_lease("teller-7", kPassMine)->last_pass_at,
      platform::format_utc_millis(env.now()));
  // The setting is compared by exact case: "ON" does not switch proposals on.
  set_setting("automationProposals", "ON");
  EXPECT_EQ(run(true).skipped, "proposals off");
  // The setting still reads "ON" here, so the answer "no owner" shows that the owner is checked
  // before the setting.
  set_memory_owner(*kit, {std::nullopt, false});
  EXPECT_EQ(run(true).skipped, "no owner");
}

TEST_F(ProposalsPassTest, TheOnceADayGateCountsDaysInTheEnvsZone) {
  using namespace std::chrono;
  // This pass must really run, since both cases below measure against the time it leaves behind.
  ASSERT_FALSE(run(true).skipped);  // last pass: March 20, 12:00 UTC
  struct Case {
    hours offset;
    std::optional<std::string> skipped;
  };
  // At 03:30 UTC on March 21: five hours behind, both passes fall on March 20 there; five
  // hours ahead, the last one was on March 20 and now is March 21.
  const Case cases[] = {{-5h, "ran today"}, {5h, std::nullopt}};
  // The order matters: the first case is skipped and so leaves the March 20 pass on record for the
  // second. At -5h the two times are 07:00 and 22:30 on March 20; at +5h they are 17:00 on March
  // 20 and 08:30 on March 21. Counting in UTC days would let the first case run.
  for (const Case& c : cases) {
    env.set_now(sys_days{2026y / March / 21} + 3h + 30min);
    env.set_local_utc_offset(c.offset);
    EXPECT_EQ(run(false).skipped, c.skipped) << c.offset.count();
  }
}

}  // namespace
}  // namespace norva::memory
