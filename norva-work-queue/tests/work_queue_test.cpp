/*
 * Exercises the work queue end to end against a real kit and runtime-state store in a temporary
 * directory, with time supplied by a manual clock. The queue tests insert items, swap in a runner,
 * call the queue's functions and read back the stored status, notebook, error and events. Since
 * the clock moves only when a test advances it, leases, retry delays and job schedules can be
 * checked to the exact minute. The label-folding test stands alone and needs no kit.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "norva-platform/src/env.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"
#include "norva-work-queue/src/kinds.hpp"
#include "norva-work-queue/src/service.hpp"

namespace norva::work_queue {
namespace {

using runtime_state::WorkItem;
using std::chrono::hours;
using std::chrono::minutes;

// Folding drops spaces and punctuation, so "Auto Loans" and "auto-loans" share one key, and a text
// with no letters or digits folds to an empty key. Lower-casing İ yields two code points, a plain
// i and a combining dot above, and the dot must survive.
TEST(FoldLabelKey, KeepsLettersAndDigitsOfAnyScriptLowerCased) {
  for (const auto& [text, folded] :
       std::vector<std::pair<std::string, std::string>>{{"Auto Loans", "autoloans"},
                                                        {"auto-loans", "autoloans"},
                                                        {"-", ""},
                                                        {"ÄPFEL Kredit 2", "äpfelkredit2"},
                                                        {"İ", "i\xcc\x87"},
                                                        {"٣ Queue_", "٣queue"}}) {
    EXPECT_EQ(fold_label_key(text), folded) << text;
  }
}

// A kit with its runtime-state store on a manual clock, and one item kind "test_app" whose items
// are claimed exclusively under "app:{external ref}:" and run by `runner`.
class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sdk::NorvaKitOptions options;
    options.config_dir = (dir.path() / "config").string();
    options.notebooks_dir = (dir.path() / "notebooks").string();
    options.disable_context_store = true;
    options.disable_catalog = true;
    // The kit gets the fixture's own clock, so advancing `env` in a test also moves the time the
    // queue compares leases and schedules with.
    kit = sdk::open_norva_kit(
        options, {.operator_lines = [](std::string_view) {}, .start_logging = [] {}, .env = env});
    // The lambda reads `runner` through `this` at call time, so a test may assign it after SetUp.
    // The trailing colon of the prefix matters: "app:7:" begins "app:7:1" but not "app:70:1", so
    // applications whose refs share leading digits don't block each other.
    kind_table(*kit).add_item_kind(
        "test_app",
        {.run = [this](sdk::NorvaKit& k, const WorkItem& item,
                       IntakeNotebookKeeper& keeper) { return runner(k, item, keeper); },
         .exclusive_prefix =
             [](const WorkItem& item) { return "app:" + item.external_ref.value_or("") + ":"; },
         .check_retry =
             [](const WorkItem& item) {
               if (item.payload_json == "{}")
                 throw std::runtime_error("work item `" + item.id + "` has no request");
             }});
  }

  std::string now() const { return platform::format_utc_millis(env->now()); }

  // An ASSERT in a helper ends only the helper; the calling test would carry on without the item.
  // Dedup keys for "test_app" items must begin with "app:{external ref}:" for the exclusive claim
  // to cover them.
  void add(const std::string& id, const std::string& dedup, const std::string& app,
           std::string kind = "test_app", std::string payload = R"({"a":1})") {
    ASSERT_FALSE(store().insert_work_item({.id = id,
                                           .source = "test",
                                           .external_ref = app,
                                           .dedup_key = dedup,
                                           .kind = std::move(kind),
                                           .payload_json = std::move(payload),
                                           .status = "queued",
                                           .first_seen_at = now(),
                                           .updated_at = now()}));
  }

  runtime_state::RuntimeStateStore& store() { return kit->runtime_state(); }
  // Dereferences the lookup directly, so the id must already have been added.
  WorkItem stored(const std::string& id) { return *store().read_work_item_by_id(id); }

  // Members are destroyed in reverse order, so declaring the directory first keeps it on disk
  // until the fixture has released its kit.
  norva::testing::TempDir dir;
  // Starts at 2026-03-07 08:00 UTC; the expected results of the job schedule test depend on this
  // hour.
  std::shared_ptr<platform::ManualEnv> env = std::make_shared<platform::ManualEnv>(
      std::chrono::sys_days{std::chrono::year{2026} / 3 / 7} + hours(8), 7);
  std::shared_ptr<sdk::NorvaKit> kit;
  // An empty outcome counts as success, so a test that sets no runner sees its item end as "done".
  std::function<ItemRunOutcome(sdk::NorvaKit&, const WorkItem&, IntakeNotebookKeeper&)> runner =
      [](sdk::NorvaKit&, const WorkItem&, IntakeNotebookKeeper&) { return ItemRunOutcome{}; };
};

TEST_F(QueueTest, AFinishedRunIsDoneWithItsResultAndAFailedOneKeepsItsNotebookAndText) {
  add("ok", "app:7:1", "7");
  add("bad", "app:8:1", "8");
  runner = [](sdk::NorvaKit&, const WorkItem& item, IntakeNotebookKeeper& keeper) {
    keeper.record("loan_checked");
    keeper.fetched(2);
    // The outcome below leaves `notebook_id` unset, so "nb-ok" can reach the stored item only
    // through the keeper.
    keeper.notebook_created("nb-" + item.id);
    // Thrown after the notebook is reported, which shows that a failed run still stores "nb-bad"
    // beside the exception's text.
    if (item.id == "bad") throw std::runtime_error("download of file 2 failed");
    return ItemRunOutcome{.result_json = R"({"documentsFetched":2,"documentsStaged":2,)"
                                         R"("findingsArtifactId":null,"checks":null,)"
                                         R"("qualityLabel":null,"qualityTrust":"ok"})",
                          .notebook_id = std::nullopt,
                          .run_id = "run-1",
                          .intake_json = R"({"status":"ingested"})"};
  };

  const WorkItemRun ok = run_work_item(*kit, "ok");
  EXPECT_TRUE(ok.ran);
  EXPECT_EQ(ok.item.status, "done");
  EXPECT_EQ(ok.item.notebook_id, "nb-ok");
  EXPECT_EQ(ok.item.run_id, "run-1");
  EXPECT_EQ(ok.item.error, std::nullopt);
  EXPECT_EQ(ok.item.attempts, 1);
  EXPECT_EQ(ok.intake_json, R"({"status":"ingested"})");
  const WorkItemReply reply = work_item_reply(ok.item);
  ASSERT_TRUE(reply.result.has_value());
  EXPECT_EQ(reply.result->documents_staged, 2u);
  EXPECT_EQ(reply.outcome, "reported");

  std::vector<std::string> kinds;
  for (const auto& event : store().select_recent_work_item_events("ok", 10)) {
    kinds.push_back(event.kind);
    EXPECT_EQ(event.attempt, 1);
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"loan_checked", "fetched", "notebook_created"}));
  // Events come back oldest first, so index 1 is the "fetched" one, and its count is the 2 passed
  // to the keeper.
  EXPECT_EQ(store().select_recent_work_item_events("ok", 10)[1].data_json, R"({"count":2})");

  const WorkItemRun bad = run_work_item(*kit, "bad");
  EXPECT_TRUE(bad.ran);
  EXPECT_EQ(bad.item.status, "failed");
  EXPECT_EQ(bad.item.notebook_id, "nb-bad");
  EXPECT_EQ(bad.item.error, "download of file 2 failed");
  EXPECT_EQ(bad.intake_json, std::nullopt);
  EXPECT_EQ(work_item_reply(bad.item).outcome, "failed");

  // Neither runs again: they are no longer queued.
  EXPECT_FALSE(run_work_item(*kit, "ok").ran);
  EXPECT_FALSE(run_work_item(*kit, "bad").ran);
}

TEST_F(QueueTest, OneApplicationsItemsNeverRunAtOnceButAnotherApplicationsDo) {
  add("first", "app:7:1", "7");
  add("second", "app:7:1,2", "7");
  add("other", "app:9:1", "9");
  std::vector<std::pair<std::string, bool>> inner;
  // The nested calls happen while "first" is still running, which tests the exclusive claim
  // without threads. "second" has the key "app:7:1,2" and falls under the held prefix "app:7:",
  // while "other" is under "app:9:".
  runner = [&](sdk::NorvaKit& k, const WorkItem& item, IntakeNotebookKeeper&) {
    if (item.id == "first") {
      for (const char* id : {"second", "other"}) {
        const WorkItemRun run = run_work_item(k, id);
        inner.emplace_back(id, run.ran);
      }
    }
    return ItemRunOutcome{};
  };
  EXPECT_TRUE(run_work_item(*kit, "first").ran);
  EXPECT_EQ(inner, (std::vector<std::pair<std::string, bool>>{{"second", false}, {"other", true}}));
  // A refused claim leaves the item queued instead of failing it, so it can run once "first" has
  // finished.
  EXPECT_EQ(stored("second").status, "queued");
  EXPECT_TRUE(run_work_item(*kit, "second").ran);
}

TEST_F(QueueTest, TheKeeperKeepsTheLastCreatedNotebookAndPassesEveryEventOn) {
  add("w1", "app:1:", "1");
  IntakeNotebookKeeper unseeded(store(), *env, "w1", 1);
  EXPECT_EQ(unseeded.notebook_id(), std::nullopt);
  // The seed stands as the notebook id until a notebook is created, and events of other kinds
  // leave it alone.
  IntakeNotebookKeeper keeper(store(), *env, "w1", 2, "seed");
  keeper.record("loan_checked");
  EXPECT_EQ(keeper.notebook_id(), "seed");
  keeper.notebook_created("a");
  keeper.fetched(3);
  keeper.notebook_created("b");
  keeper.record("ingesting");
  EXPECT_EQ(keeper.notebook_id(), "b");
  std::vector<std::string> events;
  // An event recorded without data has no JSON at all, shown here as "-".
  for (const auto& event : store().select_work_item_events_since("", 0, 50))
    events.push_back(event.kind + " " + event.data_json.value_or("-"));
  EXPECT_EQ(events,
            (std::vector<std::string>{"loan_checked -", R"(notebook_created {"notebookId":"a"})",
                                      R"(fetched {"count":3})",
                                      R"(notebook_created {"notebookId":"b"})", "ingesting -"}));
}

TEST_F(QueueTest, AnItemWhoseRunnerDiedGoesBackToTheQueueWhenItsLeaseEnds) {
  add("stuck", "app:7:1", "7");
  // A runner that took the lease and never finished.
  ASSERT_EQ(store().claim_work_item_by_id(
                "stuck", platform::format_utc_millis(env->now() + minutes(30)), now()),
            1);
  EXPECT_FALSE(run_work_item(*kit, "stuck").ran);
  EXPECT_EQ(stored("stuck").status, "running");
  // The lease was taken at 08:00 and runs to 08:30, so at 08:31 the item can be claimed again. The
  // abandoned claim already counted as an attempt, hence 2 below.
  env->advance(minutes(31));
  const WorkItemRun run = run_work_item(*kit, "stuck");
  EXPECT_TRUE(run.ran);
  EXPECT_EQ(run.item.status, "done");
  EXPECT_EQ(run.item.attempts, 2);
}

TEST_F(QueueTest, AKindWithoutARunnerFailsTheItemAndARetryNeedsAReadableRequest) {
  add("mail", "mail:1", "1", "mail_notice");
  const WorkItemRun run = run_work_item(*kit, "mail");
  // `ran` tells that the item was claimed, not that it succeeded.
  EXPECT_TRUE(run.ran);
  EXPECT_EQ(run.item.status, "failed");
  EXPECT_EQ(run.item.error, "mail_notice work items are not built into this addon yet");

  EXPECT_TRUE(schedule_work_item_retry(*kit, "mail"));
  const WorkItem retried = stored("mail");
  EXPECT_EQ(retried.status, "queued");
  // The failed item returns to the queue with a delay: retried at 08:00, its next attempt is set
  // for 08:15.
  EXPECT_EQ(retried.next_attempt_at, platform::format_utc_millis(env->now() + minutes(15)));
  const auto events = store().select_recent_work_item_events("mail", 10);
  // The failed run itself wrote no event; the only one comes from the retry.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, "retry_scheduled");
  // Only a failed item is requeued.
  EXPECT_FALSE(schedule_work_item_retry(*kit, "mail"));

  // The payload "{}" is what the fixture's `check_retry` rejects.
  add("empty", "app:5:1", "5", "test_app", "{}");
  // The return type must be spelled out: a body that only throws would deduce void, which doesn't
  // convert to the runner's type.
  runner = [](sdk::NorvaKit&, const WorkItem&, IntakeNotebookKeeper&) -> ItemRunOutcome {
    throw std::runtime_error("no");
  };
  run_work_item(*kit, "empty");
  try {
    schedule_work_item_retry(*kit, "empty");
    FAIL() << "retried";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "work item `empty` has no request");
  }
  // The check's exception leaves the item failed, not half requeued.
  EXPECT_EQ(stored("empty").status, "failed");
  // An unknown id throws, unlike an item that can't be claimed, which returns with `ran` false.
  EXPECT_THROW(run_work_item(*kit, "none"), sdk::SdkError);
}

TEST_F(QueueTest, DueJobsFollowTheirIntervalAnchorAndActiveHours) {
  // The clock stands at 08:00 UTC.
  struct Case {
    const char* name;
    std::optional<std::string> anchor, hours;
    // Empty means that no run is recorded for the job.
    std::optional<minutes> ran_ago;
    bool due;
  };
  // Without an anchor, a job is due once the full interval has passed: 60 minutes counts, 59
  // doesn't. With anchor 07:30 and a 60-minute interval, the latest slot before 08:00 is 07:30, so
  // a run at 07:20 leaves the job due after only 40 minutes, while one at 07:40 has served that
  // slot. Active hours may wrap past midnight: 22:00-09:00 contains 08:00.
  const Case cases[] = {
      {"never ran", std::nullopt, std::nullopt, std::nullopt, true},
      {"ran 59 minutes ago", std::nullopt, std::nullopt, minutes(59), false},
      {"ran an hour ago", std::nullopt, std::nullopt, minutes(60), true},
      {"anchored at 07:30, ran at 07:20", "07:30", std::nullopt, minutes(40), true},
      {"anchored at 07:30, ran at 07:40", "07:30", std::nullopt, minutes(20), false},
      {"outside 09:00-17:00", std::nullopt, "09:00-17:00", std::nullopt, false},
      {"inside 22:00-09:00", std::nullopt, "22:00-09:00", std::nullopt, true},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    const JobReply job = create_job(*kit, {.name = c.name,
                                           .kind = "poll-sync1",
                                           .config = json::Value(),
                                           .interval_minutes = 60,
                                           .anchor_time = c.anchor,
                                           .active_hours = c.hours,
                                           .enabled = true});
    if (c.ran_ago)
      store().record_job_run(job.id, platform::format_utc_millis(env->now() - *c.ran_ago), "done",
                             std::nullopt);
    if (c.due) expected.push_back(c.name);
  }
  std::vector<std::string> due;
  for (const JobReply& job : due_jobs(*kit)) due.push_back(job.name);
  // All the jobs share one store and the vectors are compared in order, so due jobs must also come
  // back in the order they were created.
  EXPECT_EQ(due, expected);
}

}  // namespace
}  // namespace norva::work_queue
