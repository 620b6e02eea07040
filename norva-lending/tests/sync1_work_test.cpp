// Polling Sync1, queueing and taking in its applications, over a scripted Sync1, on a kit with real
// notebooks, catalog and runtime-state files and a manual clock.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <stdexcept>

#include "norva-catalog-store/src/db.hpp"
#include "norva-chat-host/testing/local_https.hpp"
#include "norva-connectors/testing/fake_sync1.hpp"
#include "norva-credentials-service/src/vault_operations.hpp"
#include "norva-credentials/src/credential_store.hpp"
#include "norva-credentials/src/vault/login_keychain.hpp"
#include "norva-credentials/src/vault/vault.hpp"
#include "norva-dispatch/src/runtime.hpp"
#include "norva-import-zones/src/intake.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-lending/src/sync1_intake.hpp"
#include "norva-lending/src/sync1_poll.hpp"
#include "norva-lending/src/sync1_source.hpp"
#include "norva-notebooks/src/processing/ingest_registry.hpp"
#include "norva-notebooks/src/service.hpp"
#include "norva-notebooks/src/staged/staged_files.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/keychain.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sqlite/src/connection.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"
#include "norva-work-queue/src/keeper.hpp"
#include "norva-work-queue/src/kinds.hpp"
#include "norva-work-queue/src/service.hpp"

namespace norva::lending {
namespace {

using json::Value;
using std::chrono::hours;

Value jv(std::string_view text) { return json::parse_text<Value>(text); }

// Search pages by queue filter text, file listings by application id, downloads by file id.
class ScriptedSync1 final : public Sync1Source {
 public:
  // Answers the searches and listings that the poll and the intake make through Sync1Source. Each
  // call is noted before a scripted failure is thrown, so the recorded lists count failed calls
  // too: a check whose third search is refused still shows three searches.
  Value read(std::string_view operation, Value args) override {
    if (operation == "search_applications") {
      searches.push_back(json::to_string(args));
      // The skip and filter members are dereferenced unchecked, so a search sent without them
      // breaks the test rather than getting an answer.
      const uint64_t skip = *args.find("skip")->as_u64();
      if (search_fails || (search_fails_from && skip >= *search_fails_from))
        throw std::runtime_error("connection refused");
      // The JSON text of the filter serves as the map key, so a scripted queue has to be spelled
      // exactly as the writer prints it; see filter_text.
      const std::string key = json::to_string(*args.find("filter"));
      auto it = search_pages.find(key);
      if (it == search_pages.end()) {
        // A bounded filter: its first member is the queue's own.
        const Value* filters = args.find("filter")->find("filters");
        // Once a watermark is stored, the filter arrives as {"filters":[own, time
        // bound],"logic":"and"}. Looking up the front member finds the same pages with or without
        // the bound. The time bound itself is not applied, so the script returns old elements as
        // well.
        if (filters) it = search_pages.find(json::to_string(filters->as_array()->front()));
      }
      // A queue with nothing scripted looks empty instead of failing, so tests need to script only
      // the queues they care about.
      if (it == search_pages.end()) return jv(R"({"results":[]})");
      // The searches take 50 at a time, so skip 0 is page 0 and skip 50 is page 1. A skip past the
      // last scripted page gets an empty page, which is how a queue whose last page is full comes
      // to its end.
      const size_t page = skip / 50;
      if (page >= it->second.size()) return jv(R"({"results":[]})");
      return it->second[page];
    }
    if (operation == "get_application_files") {
      const std::string id = args.find("application_id")->as_string()->str();
      listings.push_back(id);
      if (failing_listings.contains(id)) throw std::runtime_error("Sync1 is unreachable");
      const auto it = files.find(id);
      // An application that was never scripted is answered with a null application, which the
      // callers report as not existing. That differs from one scripted with an empty file list,
      // which exists but has no documents.
      if (it == files.end()) return jv(R"({"applications":{"application":null}})");
      return it->second;
    }
    // Reached by any operation other than the two above, so a new call made by the code under test
    // shows up as an error.
    throw std::runtime_error("unexpected operation");
  }
  connectors::Sync1FetchedFile download(std::string_view application_id, std::string_view file_id,
                                        const std::optional<std::string>& name) override {
    // Noted before the failure below, so a test can tell that the failing file was tried and that
    // the files after it were not.
    downloads.push_back(std::string(file_id));
    if (failing_downloads.contains(std::string(file_id))) throw std::runtime_error("404 not found");
    // Without scripted contents the body names the file and the application, so different files
    // get different bytes. Setting contents["3"] to "file 1 of 100" is how a test makes file 3 a
    // copy of file 1.
    const std::string body = contents.contains(std::string(file_id))
                                 ? contents[std::string(file_id)]
                                 : fmt::format("file {} of {}", file_id, application_id);
    return {name.value_or(""), "text/plain", std::vector<uint8_t>(body.begin(), body.end()), ""};
  }

  // An application with files (id, name) pairs.
  void application(const std::string& id, const std::vector<std::pair<Value, std::string>>& list) {
    Value::Array elements;
    for (const auto& [file_id, name] : list) {
      Value::Object element;
      element.insert_or_assign("id", file_id);
      element.insert_or_assign("fileName", Value(name));
      elements.push_back(Value(std::move(element)));
    }
    Value::Object application;
    application.insert_or_assign("applicationFiles", Value(std::move(elements)));
    Value::Object applications;
    applications.insert_or_assign("application", Value(std::move(application)));
    Value::Object answer;
    answer.insert_or_assign("applications", Value(std::move(applications)));
    files[id] = Value(std::move(answer));
  }

  // The position in the vector is the page number, 50 elements of skip to a page.
  std::map<std::string, std::vector<Value>> search_pages;  // by queue filter text
  std::map<std::string, Value> files;
  std::map<std::string, std::string> contents;
  // Listings fail by application id, downloads by file id.
  std::set<std::string> failing_listings, failing_downloads;
  bool search_fails = false;
  // Lets the first pages succeed and a later one fail: with 100, the searches at skip 0 and 50 are
  // answered and the one at 100 throws.
  std::optional<uint64_t> search_fails_from;  // searches from this skip on fail
  // In call order, failed calls included. They grow over the whole test, so a test that counts the
  // calls of one check clears them before it.
  std::vector<std::string> searches, listings, downloads;
};

// A page of results: application ids with times.
Value page(const std::vector<std::pair<std::string, std::string>>& apps) {
  Value::Array results;
  for (const auto& [id, time] : apps) {
    Value::Object element;
    element.insert_or_assign("applicationId", Value(id));
    element.insert_or_assign("lastUpdatedTime", Value(time));
    results.push_back(Value(std::move(element)));
  }
  Value::Object answer;
  answer.insert_or_assign("results", Value(std::move(results)));
  return Value(std::move(answer));
}

// Minutes counted from 08:00, so 40 gives 08:40 and 99 gives 09:39. Larger numbers give later
// times, which keeps numbered pages in the ascending order the search asks for.
std::string minute_time(int i) {
  return fmt::format("2024-05-01T{:02}:{:02}:00Z", 8 + i / 60, i % 60);
}

// `count` applications numbered from `first`, a minute apart.
Value numbered_page(int first, int count) {
  std::vector<std::pair<std::string, std::string>> apps;
  for (int i = first; i < first + count; ++i)
    apps.emplace_back(std::to_string(1000 + i), minute_time(i));
  return page(apps);
}

// The text of a check whose only queue could not be searched: the error of the whole check around
// the queue's own, which ends with the words ScriptedSync1::read throws.
constexpr std::string_view kEveryQueueRefused =
    "workflow run failed: Sync1 search failed for every queue: `auto-loans`: workflow run "
    "failed: connection refused";

// Holds one kit per test, opened on a temporary directory with a clock that moves only when a test
// advances it. Polls and intakes go through the shared ScriptedSync1, recipe starts go to a
// recording runner, and results are read back from the kit's real runtime state and notebooks.
class Sync1WorkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sdk::NorvaKitOptions options;
    options.config_dir = (dir.path() / "config").string();
    options.notebooks_dir = (dir.path() / "notebooks").string();
    options.disable_context_store = true;
    // The manual clock is handed in here, so the times the kit stores, such as first failures and
    // fetch times, can be compared exactly.
    kit = sdk::open_norva_kit(
        options, {.operator_lines = [](std::string_view) {}, .start_logging = [] {}, .env = env});
    // The kit and the test share the script, so pages and failures changed in the middle of a test
    // take effect at the next call.
    set_kit_sync1_source(*kit, sync1);
    // Processing that needs no page images here.
    kit->runtime_state().upsert_runtime_state_value("segmentation_payload", "pdf", "t");
    kit->runtime_state().upsert_runtime_state_value("segmentation_ladder", "extracted", "t");
    // The run and the retry of a queued application are found through its kind, so the kind has to
    // be registered before a test runs or retries an item.
    work_queue::kind_table(*kit).add_item_kind("sync1_application", sync1_application_item_kind());
    // Recipes are not run; the runner notes what would have been started. A set recipe_refusal
    // throws before the note is made, so `runs` holds accepted starts only. The lambda captures
    // the fixture, which therefore has to outlive any intake made through the kit.
    import_zones::set_intake_recipe_runner(
        *kit, [this](sdk::NorvaKit&, const import_zones::IntakeRunRequest& request) {
          if (recipe_refusal) throw std::runtime_error(*recipe_refusal);
          runs.push_back(request.recipe_key + " on " + request.notebook_id + " " +
                         json::to_string(request.params));
          return jv(R"({"runId":"r"})");
        });
    // The routing tests start from: one usable queue. Its params turn up again in the recipe start
    // of a work item, as {"tier":"A"}.
    routing(
        R"([{"queue":"auto-loans","source":"sync1","productKey":"auto","recipeKey":"auto-review",)"
        R"("params":{"tier":"A"},"filter":{"field":"status","value":"NEW","operator":"Equal"}}])");
  }

  void sql(std::string_view text) {
    kit->catalog().file().with_connection([&](sqlite::Connection& db) { db.execute_batch(text); });
  }
  // The one institution configuration's intake routing queues.
  void routing(std::string_view queues) {
    // Old configurations are deleted first, so each call replaces the routing, while the product
    // row is left alone if it exists. The JSON is parsed and printed again, which rejects
    // malformed test text. It lands between single quotes in the SQL, so `queues` must not contain
    // one.
    sql(fmt::format(
        "DELETE FROM institution_product_configs;"
        "INSERT INTO products (product_id, product_key, label, active, updated_at) VALUES"
        " ('p-auto', 'auto', 'Auto', 1, 't') ON CONFLICT DO NOTHING;"
        "INSERT INTO institution_product_configs (institution_id, product_id, institution_name,"
        " config, active, updated_at) VALUES ('cu1', 'p-auto', 'CU', '{}', 1, 't');",
        json::to_string(jv(fmt::format(R"({{"intakeRouting":{{"queues":{}}}}})", queues)))));
  }

  // Members are in alphabetical order because the JSON writer prints them so: the routing above
  // gives field, value, operator, and the search carries field, operator, value. Another order
  // here would not match a key of search_pages.
  static std::string filter_text(std::string_view status) {
    return fmt::format(R"({{"field":"status","operator":"Equal","value":"{}"}})", status);
  }

  // Runs the poll as job j1, which is why the stored keys in these tests start with job:j1:. A
  // null config names no queues and leaves autoRun off. A failing check throws from here;
  // check_error turns that into text.
  std::string check(std::string_view config = "null") {
    const work_queue::JobRunOutcome outcome = run_poll_sync1_job(*kit, "j1", jv(config));
    return outcome.status + ": " + outcome.detail.value_or("");
  }
  // The error of a check that fails, or "no error".
  std::string check_error() {
    try {
      check();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no error";
  }
  std::optional<std::string> state(const std::string& key) {
    return kit->runtime_state().get_runtime_state_value(key);
  }
  std::vector<runtime_state::WorkItem> items() {
    return kit->runtime_state().list_work_items(std::nullopt, 500);
  }

  // Makes a fresh keeper for each call, as intake does, so nothing carries over between intakes
  // except what is in the kit.
  std::string intake_error(const Sync1IntakeRequest& request) {
    work_queue::IntakeNotebookKeeper keeper(kit->runtime_state(), kit->env(), "w", 1);
    try {
      intake_sync1_application(*kit, request, keeper);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no error";
  }
  Sync1IntakeOutcome intake(const Sync1IntakeRequest& request) {
    work_queue::IntakeNotebookKeeper keeper(kit->runtime_state(), kit->env(), "w", 1);
    return intake_sync1_application(*kit, request, keeper);
  }
  // Gives the stored JSON text, so a text flag comes back with its quotes, as "100" does, and
  // cannot be mistaken for the bare (none) of a missing flag.
  std::string flag(const std::string& notebook, const std::string& name) {
    return import_zones::read_notebook_flag_text(*kit, notebook, name).value_or("(none)");
  }
  std::vector<std::string> staged_names(const std::string& notebook) {
    std::vector<std::string> names;
    for (const auto& file :
         notebooks::list_notebook_staged_files(notebooks::bind_notebook_handle(*kit, notebook)))
      names.push_back(file.file_name);
    return names;
  }

  // Declared before the kit so that it is destroyed after it: the catalog, notebooks and state
  // files live in this directory.
  norva::testing::TempDir dir;
  // The clock starts at 2024-05-02 08:00 UTC, the time the tests expect for first failures and for
  // last_fetched_at.
  std::shared_ptr<platform::ManualEnv> env = std::make_shared<platform::ManualEnv>(
      std::chrono::sys_days{std::chrono::year{2024} / 5 / 2} + hours(8), 7);
  std::shared_ptr<sdk::NorvaKit> kit;
  std::shared_ptr<ScriptedSync1> sync1 = std::make_shared<ScriptedSync1>();
  // While set, the recipe runner throws this text instead of recording a start.
  std::optional<std::string> recipe_refusal;
  // One text per accepted start: recipe key, notebook id and the params as JSON.
  std::vector<std::string> runs;
};

// The pure rules of the poll, without a kit. The tests further down rely on them for their
// watermarks, stored keys and summaries.
TEST(Sync1PollRules, BoundsTimesAndErrorTexts) {
  // Without a watermark there is no lower bound, and an unreadable one counts as none, so the
  // search goes back to the beginning rather than failing.
  EXPECT_EQ(sync1_search_since(std::nullopt), std::nullopt);
  EXPECT_EQ(sync1_search_since("not a time"), std::nullopt);
  // The bound lies five minutes before the watermark: 10:00 gives 09:55. The offset form below is
  // the same instant, since 12:00 at +02:00 is 10:00 UTC, and the bound is written in UTC either
  // way.
  EXPECT_EQ(sync1_search_since("2024-05-01T10:00:00Z"), "2024-05-01T09:55:00Z");
  EXPECT_EQ(sync1_search_since("2024-05-01T12:00:00+02:00"), "2024-05-01T09:55:00Z");
  // The queue's own filter stays the first member; ScriptedSync1::read depends on that place to
  // find the pages of a bounded search.
  EXPECT_EQ(json::to_string(build_sync1_search_filter(jv(R"({"a":1})"), "2024-05-01T09:55:00Z")),
            R"({"filters":[{"a":1},{"field":"lastUpdatedTime","operator":"GreaterThanOrEqual",)"
            R"("value":"2024-05-01T09:55:00Z"}],"logic":"and"})");
  // Instants are compared, not texts: as text, 10:00:01Z would sort before 12:00:00+02:00, yet it
  // is one second later. Equal instants are not later, and a readable time is later than an
  // unreadable one.
  EXPECT_TRUE(is_later_timestamp("2024-05-01T10:00:01Z", "2024-05-01T12:00:00+02:00"));
  EXPECT_FALSE(is_later_timestamp("2024-05-01T10:00:00Z", "2024-05-01T12:00:00+02:00"));
  EXPECT_TRUE(is_later_timestamp("2024-05-01T10:00:00Z", "garbage"));
  EXPECT_FALSE(is_later_timestamp("", std::nullopt));
  // The limit is 300 characters, and a text of exactly that length is left uncut.
  EXPECT_EQ(cap_error_text(std::runtime_error(std::string(300, 'x'))), std::string(300, 'x'));
  // Here the text has 301 characters. 299 x and one é are kept and the ellipsis is added, so the
  // cut counts characters and not bytes: the first é already takes the text to 301 bytes and is
  // still kept whole.
  EXPECT_EQ(cap_error_text(std::runtime_error(std::string(299, 'x') + "éé")),
            std::string(299, 'x') + "é…");
  // Case and the space are dropped from the queue name, so `Auto Loans` and `auto-loans` share
  // their stored state, and a respelled queue keeps its history.
  EXPECT_EQ(sync1_seen_key("j", "Auto Loans"), "job:j:sync1-seen:autoloans");
  for (const auto& [config, error] : std::vector<std::pair<std::string, std::string>>{
           {"7", "invalid type: number, expected struct PollSync1Config"},
           {R"({"queues":"x"})", "invalid type: string \"x\", expected a sequence"}}) {
    try {
      // Reading has to throw for both configs, so the next line is reached only if a wrong shape
      // was accepted.
      read_poll_sync1_config(jv(config));
      ADD_FAILURE() << config;
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), "workflow run failed: invalid job config: " + error)
          << config;
    }
  }
}

TEST_F(Sync1WorkTest, TheJobsQueuesAndWhatIsSkipped) {
  sync1->search_pages[filter_text("NEW")] = {page({})};
  // The job names the queue in another spelling than the routing. The two match because names are
  // compared in their folded form.
  EXPECT_EQ(check(R"({"queues":["Auto Loans"]})"), "done: checked 0 application(s)");
  // Dropping the hyphen leaves nothing of this name, and the job is not skipped for it, unlike for
  // `home` below, which is a real name without a mapped queue.
  EXPECT_EQ(check(R"({"queues":["-"]})"), "done: checked 0 application(s)");
  EXPECT_EQ(check(R"({"queues":["home"]})"),
            "skipped: none of this job's queues (home) is a Sync1 queue mapped for this "
            "institution");
  // A rule that does not name sync1 as its source is not counted as a Sync1 queue at all, so it is
  // not reported as unusable either.
  routing(R"([{"queue":"mail","productKey":"a","recipeKey":"b"}])");
  EXPECT_EQ(check(), "skipped: no Sync1 queues are mapped for this institution");
  // Five rules of which only the first can be polled. `Auto Loans` folds to the name of the first,
  // `--` folds to nothing, the recipeKey of `cars` is blank, and `boats` has no filter. The
  // unusable ones are listed in routing order and do not stop the good one.
  routing(
      R"([{"queue":"auto-loans","source":"sync1","productKey":"auto","recipeKey":"r",)"
      R"("filter":{"field":"status","value":"NEW","operator":"Equal"}},)"
      R"({"queue":"Auto Loans","source":"sync1","productKey":"auto","recipeKey":"r","filter":{}},)"
      R"({"queue":"--","source":"sync1","productKey":"auto","recipeKey":"r","filter":{}},)"
      R"({"queue":"cars","source":"sync1","productKey":"auto","recipeKey":" ","filter":{}},)"
      R"({"queue":"boats","source":"sync1","productKey":"auto","recipeKey":"r"}])");
  EXPECT_EQ(check(),
            "done: checked 0 application(s); skipped `Auto Loans`: Sync1 queue `Auto Loans` has "
            "the same name as an earlier Sync1 rule; rename one; `--`: a Sync1 queue needs a "
            "name, so its work items can say where they came from; `cars`: Sync1 queue `cars` "
            "needs a productKey and a recipeKey; `boats`: Sync1 queue `boats` has no `filter`; "
            "add the queue's search filter");
  // With no usable queue left the check ends as skipped instead of done, and still gives the
  // reason.
  routing(R"([{"queue":"boats","source":"sync1","productKey":"auto","recipeKey":"r"}])");
  EXPECT_EQ(check(),
            "skipped: no Sync1 queue could be polled: `boats`: Sync1 queue `boats` has "
            "no `filter`; add the queue's search filter");
}

TEST_F(Sync1WorkTest, PagesKeysWatermarkAndBudget) {
  // 1234 as a number and as a text are one version; an element without an id is not counted.
  sync1->application("1234", {{Value("1"), "a.txt"}});
  sync1->search_pages[filter_text("NEW")] = {
      jv(R"({"results":[{"applicationId":1234,"lastUpdatedTime":"2024-05-01T10:00:00Z"},)"
         R"({"applicationId":"1234","lastUpdatedTime":"2024-05-01T10:00:00Z"},{"status":"x"}]})")};
  // Both spellings of id 1234 count as checked, but they make the same version key, so the second
  // is already seen when its turn comes and only one is filed.
  EXPECT_EQ(check(), "done: checked 2 application(s), 1 filed");
  // The first search carries the bare queue filter, as no watermark exists yet. Sorting by time
  // with the id as tie-break gives the oldest first, which lets the watermark move forward page by
  // page without passing over anything.
  EXPECT_EQ(sync1->searches.front(),
            R"({"columns":["applicationId","status","lastUpdatedTime"],"filter":)" +
                filter_text("NEW") +
                R"(,"skip":0,"sort":[{"dir":"Asc","field":"lastUpdatedTime"},{"dir":"Asc",)"
                R"("field":"applicationId"}],"take":50})");
  // A version is the id and its update time joined by @. The same application with a newer time is
  // therefore a new version and is looked at again.
  EXPECT_EQ(state("job:j1:sync1-watermark:autoloans"), "2024-05-01T10:00:00Z");
  EXPECT_EQ(state("job:j1:sync1-seen:autoloans"), R"(["1234@2024-05-01T10:00:00Z"])");
  EXPECT_EQ(state("job:j1:sync1-failing:autoloans"), "{}");
  // The next check searches from five minutes before the watermark and files nothing again.
  sync1->searches.clear();
  // The five-minute overlap brings the same elements back, and the seen list keeps them from being
  // filed twice.
  EXPECT_EQ(check(), "done: checked 2 application(s)");
  EXPECT_NE(sync1->searches.front().find(R"("value":"2024-05-01T09:55:00Z")"), std::string::npos);

  // A page of 50 is followed by another at 50; a page of 49 ends the queue.
  for (int i = 0; i < 99; ++i)
    sync1->application(std::to_string(1000 + i), {{Value("1"), "a.txt"}});
  // The short second page ends the queue, so two searches are enough and none is made at skip 100.
  sync1->search_pages[filter_text("NEW")] = {numbered_page(0, 50), numbered_page(50, 49)};
  sync1->searches.clear();
  // Clears the watermark, since these applications have times from 08:00 to 09:38, before the
  // stored 10:00.
  kit->runtime_state().upsert_runtime_state_value("job:j1:sync1-watermark:autoloans", std::nullopt,
                                                  "t");
  EXPECT_EQ(check(), "done: checked 99 application(s), 99 filed");
  ASSERT_EQ(sync1->searches.size(), 2u);
  EXPECT_NE(sync1->searches[1].find(R"("skip":50)"), std::string::npos);

  // Three searchable queues: 83 filings each, then more waiting.
  routing(
      R"([{"queue":"q1","source":"sync1","productKey":"auto","recipeKey":"r","filter":{"q":1}},)"
      R"({"queue":"q2","source":"sync1","productKey":"auto","recipeKey":"r","filter":{"q":2}},)"
      R"({"queue":"q3","source":"sync1","productKey":"auto","recipeKey":"r","filter":{"q":3}}])");
  sync1->search_pages[R"({"q":1})"] = {numbered_page(0, 50), numbered_page(50, 49)};
  // The seen list belongs to a queue, so q1 looks again at applications that auto-loans already
  // filed. Their work items exist, so 83 come back as already filed, and these count against the
  // limit as new ones would. The 84th is looked at and ends the queue's turn.
  EXPECT_EQ(check(),
            "done: checked 84 application(s), 83 already filed; more waiting in q1 \u2014 the next "
            "check continues");

  // Twenty full pages: more waiting without a twenty-first search.
  std::vector<Value> full(20, page({}));
  std::string seen = "[";
  for (int p = 0; p < 20; ++p) {
    std::vector<std::pair<std::string, std::string>> apps;
    for (int i = 0; i < 50; ++i) {
      apps.emplace_back("1000", minute_time(p * 50 + i));
      // p + i is zero only for the very first element, so every other one gets a comma in front.
      seen += fmt::format(R"({}"1000@{}")", p + i ? "," : "", minute_time(p * 50 + i));
    }
    full[p] = page(apps);
  }
  // Has to be stored before the check, or the versions would be filed and the filing limit would
  // be reached first.
  kit->runtime_state().upsert_runtime_state_value("job:j1:sync1-seen:q2", seen + "]", "t");
  sync1->search_pages[R"({"q":2})"] = full;
  sync1->searches.clear();
  const std::string summary = check(R"({"queues":["q2"]})");
  EXPECT_NE(summary.find("more waiting in q2"), std::string::npos) << summary;
  // The last page was full, so the check cannot know that the queue is empty; it reports more
  // waiting instead of searching once more.
  EXPECT_EQ(sync1->searches.size(), 20u);
}

TEST_F(Sync1WorkTest, FailedFilingsAreSetAsideOrHoldTheWatermark) {
  sync1->application("1", {{Value("1"), "a.txt"}});
  sync1->application("3", {{Value("1"), "a.txt"}});
  // Two ways to fail: application 2 has a listing that throws, which may pass, while application 4
  // is not scripted and so does not exist.
  sync1->failing_listings = {"2"};
  sync1->search_pages[filter_text("NEW")] = {page({{"1", "2024-05-01T10:00:00Z"},
                                                   {"2", "2024-05-01T10:01:00Z"},
                                                   {"3", "2024-05-01T10:02:00Z"},
                                                   {"4", "2024-05-01T10:03:00Z"}})};
  // Application 4 is set aside at once because trying again cannot help. Application 2 is kept for
  // another try, and 3 is filed although 2 before it failed.
  EXPECT_EQ(check(),
            "done: checked 4 application(s), 2 filed, 1 could not be filed and will be tried "
            "again (first: application 2: workflow run failed: Sync1 file listing: Sync1 is "
            "unreachable); set aside, as they can't be filed or kept failing for 24 hours: "
            "application 4: workflow run failed: Sync1 has no application 4");
  // The watermark stops at application 1, just before the failing one, although 3 was filed. Moved
  // further, it could leave 2 outside the next search.
  EXPECT_EQ(state("job:j1:sync1-watermark:autoloans"), "2024-05-01T10:00:00Z");
  // The map holds the time of the first failure per version, which is what the 24 hours are
  // counted from.
  EXPECT_EQ(state("job:j1:sync1-failing:autoloans"),
            R"({"2@2024-05-01T10:01:00Z":"2024-05-02T08:00:00Z"})");
  // Exactly 24 hours after the first failure is enough to give up on application 2.
  env->advance(hours(24));
  EXPECT_EQ(check(),
            "done: checked 4 application(s); set aside, as they can't be filed or kept failing "
            "for 24 hours: application 2: workflow run failed: Sync1 file listing: Sync1 is "
            "unreachable");
  // Once set aside, the version leaves the failing map and no longer holds the watermark, which
  // moves on to the last element at 10:03.
  EXPECT_EQ(state("job:j1:sync1-failing:autoloans"), "{}");
  EXPECT_EQ(state("job:j1:sync1-watermark:autoloans"), "2024-05-01T10:03:00Z");

  // The failing map keeps the 500 latest first failures; the seen list the 2000 newest keys.
  std::string failing = "{";
  // old000 failed at 00:00 and the other 499 at 01:00, so it is the single oldest entry when the
  // map overflows.
  for (int i = 0; i < 500; ++i)
    failing +=
        fmt::format(R"({}"old{:03}":"2024-05-02T0{}:00:00Z")", i ? "," : "", i, i < 1 ? 0 : 1);
  failing += "}";
  std::string seen = "[";
  // s0 to s2000 make 2001 keys, one over the limit.
  for (int i = 0; i < 2001; ++i) seen += fmt::format(R"({}"s{}")", i ? "," : "", i);
  seen += "]";
  kit->runtime_state().upsert_runtime_state_value("job:j1:sync1-failing:autoloans", failing, "t");
  kit->runtime_state().upsert_runtime_state_value("job:j1:sync1-seen:autoloans", seen, "t");
  sync1->search_pages[filter_text("NEW")] = {page({{"5", "2024-05-01T11:00:00Z"}})};
  sync1->failing_listings = {"5"};
  // Application 5 fails now, so the failing map goes to 501 entries and loses old000. The old
  // entries have passed 24 hours but were not on the page, and age alone does not remove them.
  check();
  const Value kept = jv(*state("job:j1:sync1-failing:autoloans"));
  EXPECT_EQ(kept.as_object()->size(), 500u);
  EXPECT_FALSE(kept.as_object()->contains("old000"));
  EXPECT_TRUE(kept.as_object()->contains("5@2024-05-01T11:00:00Z"));
  const Value seen_after = jv(*state("job:j1:sync1-seen:autoloans"));
  ASSERT_EQ(seen_after.as_array()->size(), 2000u);
  // Application 5 is not seen, since it failed, so the trim drops only s0.
  EXPECT_EQ(seen_after.as_array()->front().as_string()->str(), "s1");

  // Every queue failing fails the check.
  sync1->search_fails = true;
  EXPECT_EQ(check_error(), kEveryQueueRefused);
}

// How a check reads the three keys back: the seen list in whatever form it was stored, and the
// watermark against times in and out of the plain UTC form. Application 1 has no files, so a
// version the list does not hold is taken ("ignored") and joins the list.
TEST_F(Sync1WorkTest, TheStoredKeysReadBackAsTheCheckWritesThem) {
  // Scripted with an empty list, which makes it an existing application without files; left out,
  // it would be set aside as missing.
  sync1->application("1", {});
  const std::string seen_key = "job:j1:sync1-seen:autoloans";
  const std::string watermark_key = "job:j1:sync1-watermark:autoloans";
  const std::string one = "1@2024-05-01T10:00:00Z";
  sync1->search_pages[filter_text("NEW")] = {page({{"1", "2024-05-01T10:00:00Z"}})};
  // Each pair is the stored text and the text after the check. A repeated key keeps its last
  // place. A member that is not a text, anything after the list, or an object makes the whole list
  // count as empty, so 9@x is not rescued from it. A readable list without the version gets it
  // added at the end.
  for (const auto& [stored, written] : std::vector<std::pair<std::string, std::string>>{
           // Kept byte for byte.
           {R"(["1@2024-05-01T10:00:00Z","9@x"])", R"(["1@2024-05-01T10:00:00Z","9@x"])"},
           {R"(["a\"b","1@2024-05-01T10:00:00Z"])", R"(["a\"b","1@2024-05-01T10:00:00Z"])"},
           {R"(["é@x","1@2024-05-01T10:00:00Z"])", R"(["é@x","1@2024-05-01T10:00:00Z"])"},
           // Written again in the compact form.
           {R"( [ "1@2024-05-01T10:00:00Z" , "9@x" ] )", R"(["1@2024-05-01T10:00:00Z","9@x"])"},
           {R"(["1@2024-05-01T10:00:00Z","\u0039@x\/"])", R"(["1@2024-05-01T10:00:00Z","9@x/"])"},
           {R"(["9@x","1@2024-05-01T10:00:00Z","9@x"])", R"(["1@2024-05-01T10:00:00Z","9@x"])"},
           // Unreadable: the version is taken again.
           {R"(["1@2024-05-01T10:00:00Z",7])", R"(["1@2024-05-01T10:00:00Z"])"},
           {R"(["1@2024-05-01T10:00:00Z"] x)", R"(["1@2024-05-01T10:00:00Z"])"},
           {R"({"1@2024-05-01T10:00:00Z":1})", R"(["1@2024-05-01T10:00:00Z"])"},
           {R"(["9@x"])", R"(["9@x","1@2024-05-01T10:00:00Z"])"},
           {"[]", R"(["1@2024-05-01T10:00:00Z"])"}}) {
    kit->runtime_state().upsert_runtime_state_value(seen_key, stored, "t");
    // Equal to the element's time, so the watermark has no reason to move, whichever form the seen
    // list has.
    kit->runtime_state().upsert_runtime_state_value(watermark_key, "2024-05-01T10:00:00Z", "t");
    // The summary is the same whether the version was already seen or was taken as ignored; only
    // the stored list tells the two apart.
    EXPECT_EQ(check(), "done: checked 1 application(s)") << stored;
    EXPECT_EQ(state(seen_key), written) << stored;
    EXPECT_EQ(state(watermark_key), "2024-05-01T10:00:00Z") << stored;
  }

  // The watermark after a check whose one (seen) element has `time`.
  struct Case {
    std::string watermark, time, after;
  };
  const std::string w = "2024-05-01T10:00:00Z";
  // The later instant wins, and its text is stored as it came, offset and fraction included. An
  // equal instant leaves the watermark alone: 09:59:60 and 10:00:00 are tried both ways round and
  // neither replaces the other. Month 13, April 31 and a letter in the seconds are unreadable and
  // never win, while an unreadable watermark gives way to a readable time.
  for (const Case& c : std::vector<Case>{
           {w, "2024-05-01T09:59:59Z", w},
           {w, "2024-05-01T10:00:01Z", "2024-05-01T10:00:01Z"},
           {w, "2024-05-01 23:00:00Z", "2024-05-01 23:00:00Z"},
           {w, "2024-05-01t10:00:01z", "2024-05-01t10:00:01z"},
           {w, "2024-05-01T10:00:00.5Z", "2024-05-01T10:00:00.5Z"},
           {w, "2024-05-01T12:00:00+02:00", w},
           {w, "2024-05-01T12:00:01+02:00", "2024-05-01T12:00:01+02:00"},
           {w, "2024-05-01T09:59:60Z", w},
           {"2024-05-01T09:59:60Z", w, "2024-05-01T09:59:60Z"},
           {w, "2024-13-01T00:00:00Z", w},
           {w, "2024-04-31T23:00:00Z", w},
           {w, "2024-05-01T10:00:0xZ", w},
           {w, "garbage", w},
           {"garbage", "2024-05-01T09:00:00Z", "2024-05-01T09:00:00Z"},
           {"2024-05-01T12:00:00+02:00", "2024-05-01T09:59:59Z", "2024-05-01T12:00:00+02:00"},
           {"2024-05-01T12:00:00+02:00", "2024-05-01T10:00:01Z", "2024-05-01T10:00:01Z"}}) {
    sync1->search_pages[filter_text("NEW")] = {page({{"1", c.time}})};
    // The version is put into the seen list beforehand, so the check has nothing to take in and
    // only the watermark can change.
    kit->runtime_state().upsert_runtime_state_value(
        seen_key, json::to_string(Value::Array{Value("1@" + c.time)}), "t");
    kit->runtime_state().upsert_runtime_state_value(watermark_key, c.watermark, "t");
    EXPECT_EQ(check(), "done: checked 1 application(s)") << c.watermark << " " << c.time;
    EXPECT_EQ(state(watermark_key), c.after) << c.watermark << " " << c.time;
  }
}

// A check whose search breaks off on its third page keeps what the first two page ends wrote;
// the next check, every version seen, writes the same texts again.
TEST_F(Sync1WorkTest, ASearchThatBreaksOffKeepsThePagesWritten) {
  // Applications without files are taken as ignored, so the check runs through whole pages without
  // making work items.
  for (int i = 0; i < 100; ++i) sync1->application(std::to_string(1000 + i), {});
  sync1->failing_listings = {"1040"};
  // The third page is scripted but not handed out while searches from skip 100 on fail.
  sync1->search_pages[filter_text("NEW")] = {numbered_page(0, 50), numbered_page(50, 50),
                                             numbered_page(100, 50)};
  sync1->search_fails_from = 100;
  // There is one queue and it failed, so the whole check fails, even though two of its pages were
  // handled.
  EXPECT_EQ(check_error(), kEveryQueueRefused);
  std::string seen = "[";
  // 1040 is left out because its listing failed; it belongs to the failing map and not to the seen
  // list.
  for (int i = 0; i < 100; ++i)
    if (i != 40) seen += fmt::format(R"({}"{}@{}")", i ? "," : "", 1000 + i, minute_time(i));
  seen += "]";
  const std::string failing = R"({"1040@2024-05-01T08:40:00Z":"2024-05-02T08:00:00Z"})";
  EXPECT_EQ(state("job:j1:sync1-seen:autoloans"), seen);
  EXPECT_EQ(state("job:j1:sync1-failing:autoloans"), failing);
  // Minute 39 is the element just before 1040. The later ones of both pages were taken, but the
  // failing one holds the watermark.
  EXPECT_EQ(state("job:j1:sync1-watermark:autoloans"), minute_time(39));

  // Again with the search whole and the listing still failing: nothing new is seen.
  sync1->search_fails_from.reset();
  // The second page now ends at 1098 and is short, so the check finishes after two searches. 1099
  // is no longer returned but stays in the seen list, so the stored text does not change.
  sync1->search_pages[filter_text("NEW")] = {numbered_page(0, 50), numbered_page(50, 49)};
  EXPECT_EQ(check(),
            "done: checked 99 application(s), 1 could not be filed and will be tried again "
            "(first: application 1040: workflow run failed: Sync1 file listing: Sync1 is "
            "unreachable)");
  EXPECT_EQ(state("job:j1:sync1-seen:autoloans"), seen);
  EXPECT_EQ(state("job:j1:sync1-failing:autoloans"), failing);
  EXPECT_EQ(state("job:j1:sync1-watermark:autoloans"), minute_time(39));
}

// A page end's write that fails fails the queue with its own error, also when the next page's
// search fails too. Written at once (the first commit of a check), nothing follows it; after a
// commit that waited, the next page end's commit is in flight while the next page's search goes
// out, and nothing of that page's answer is acted on. What was written before stays.
TEST_F(Sync1WorkTest, PageEndWritesInFlightAndAFailedOne) {
  // Four full pages of applications without files, so what the check writes is mainly its own
  // stored keys, which the triggers below act on.
  for (int i = 0; i < 200; ++i) sync1->application(std::to_string(1000 + i), {});
  sync1->search_pages[filter_text("NEW")] = {numbered_page(0, 50), numbered_page(50, 50),
                                             numbered_page(100, 50), numbered_page(150, 50)};
  const std::string seen_key = "job:j1:sync1-seen:autoloans";
  // A second connection to the state file. Triggers are stored in the database itself, so those
  // made here also act on the writes of the kit's own connection.
  sqlite::Connection db = sqlite::Connection::open(kit->runtime_state().path().string());
  // `refused` picks the seen lists refused; `slow` those whose commit takes a long while.
  auto triggers = [&](std::string_view refused, std::string_view slow) {
    for (std::string_view when : {"INSERT", "UPDATE"}) {
      // The old triggers are dropped first, so each call sets the full state. A refusal aborts the
      // statement with the text that later shows as the storage error. The slow one counts 30000
      // generated rows inside the write, which holds up its commit.
      db.execute_batch(fmt::format(
          "DROP TRIGGER IF EXISTS refuse_{0}; DROP TRIGGER IF EXISTS slow_{0};"
          "CREATE TRIGGER refuse_{0} BEFORE {0} ON runtime_state WHEN NEW.key = '{1}' AND {2}"
          " BEGIN SELECT RAISE(ABORT, 'the disk is full'); END;"
          "CREATE TRIGGER slow_{0} BEFORE {0} ON runtime_state WHEN NEW.key = '{1}' AND {3}"
          " BEGIN SELECT count(*) FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1"
          " FROM c WHERE x < 30000) SELECT x FROM c); END;",
          when, seen_key, refused, slow));
    }
  };
  // The stored seen list after the first `count` applications, in the order they were taken.
  auto seen_of = [](int count) {
    std::string seen = "[";
    for (int i = 0; i < count; ++i)
      seen += fmt::format(R"({}"{}@{}")", i ? "," : "", 1000 + i, minute_time(i));
    return seen + "]";
  };
  // `searches` and `listings` are the calls expected in all, `watermark` is a minute for
  // minute_time, and `seen` is the list left in the state, none if the first write was refused.
  struct Case {
    bool first_write_waits;
    bool next_search_fails;
    size_t searches, listings;
    int watermark;
    std::optional<std::string> seen;
  };
  // With the first write refused, the check stops after one search and 50 listings. With the
  // second refused, the search for page three is already out, which makes 3 searches but only 100
  // listings. The watermark expected is the one of the page whose seen list was refused.
  for (const Case& c :
       {Case{false, false, 1, 50, 49, std::nullopt}, Case{false, true, 1, 50, 49, std::nullopt},
        Case{true, false, 3, 100, 99, seen_of(50)}, Case{true, true, 3, 100, 99, seen_of(50)}}) {
    SCOPED_TRACE(::testing::Message() << c.first_write_waits << c.next_search_fails);
    // Both rows are cleared so that each case starts as a first check; otherwise the versions seen
    // in the case before would need no listings.
    kit->runtime_state().upsert_runtime_state_value(seen_key, std::nullopt, "t");
    kit->runtime_state().upsert_runtime_state_value("job:j1:sync1-watermark:autoloans",
                                                    std::nullopt, "t");
    // The first page end's list ends with 1049, the second's with 1099.
    if (c.first_write_waits) {
      // The quote before the number ties the match to the start of a key. The second list also
      // contains 1049, so it meets the slow condition as well as the refused one, while the first
      // is only slow.
      triggers("instr(NEW.value, '\"1099@') > 0", "instr(NEW.value, '\"1049@') > 0");
    } else {
      triggers("instr(NEW.value, '\"1049@') > 0", "0");
    }
    sync1->searches.clear();
    sync1->listings.clear();
    sync1->search_fails_from.reset();
    // Makes the search after the refused page fail: skip 50 when the first page is refused, skip
    // 100 when the second is.
    if (c.next_search_fails) sync1->search_fails_from = c.searches == 1 ? 50 : 100;
    // The storage error has to win over "connection refused", or the real cause would be hidden
    // whenever both happen.
    EXPECT_EQ(check_error(),
              "workflow run failed: Sync1 search failed for every queue: `auto-loans`: storage "
              "error: the disk is full");
    EXPECT_EQ(sync1->searches.size(), c.searches);
    ASSERT_EQ(sync1->listings.size(), c.listings);
    // The last listing belongs to the refused page, 1049 or 1099, which shows that no element of
    // the following page was touched.
    EXPECT_EQ(sync1->listings.back(), std::to_string(1000 + c.listings - 1));
    EXPECT_EQ(state("job:j1:sync1-watermark:autoloans"), minute_time(c.watermark));
    EXPECT_EQ(state(seen_key), c.seen);
  }

  // Every commit waits and none fails: the same rows as commits made one after the other.
  triggers("0", "1");
  kit->runtime_state().upsert_runtime_state_value(seen_key, std::nullopt, "t");
  kit->runtime_state().upsert_runtime_state_value("job:j1:sync1-watermark:autoloans", std::nullopt,
                                                  "t");
  sync1->searches.clear();
  sync1->search_fails_from.reset();
  EXPECT_EQ(check(), "done: checked 200 application(s)");
  // Four full pages, then the search at skip 200, which comes back empty and ends the queue.
  EXPECT_EQ(sync1->searches.size(), 5u);
  EXPECT_EQ(state(seen_key), seen_of(200));
  EXPECT_EQ(state("job:j1:sync1-failing:autoloans"), "{}");
  EXPECT_EQ(state("job:j1:sync1-watermark:autoloans"), minute_time(199));
}

TEST_F(Sync1WorkTest, AutoRunRunsOneDueItemAndFlagsTheRest) {
  int ran = 0;
  // A kind that only counts its runs, so the choice of the item is tested without an intake. A
  // default outcome leaves the item done.
  work_queue::kind_table(*kit).add_item_kind(
      "test_sync1", {.run = [&ran](sdk::NorvaKit&, const runtime_state::WorkItem&,
                                   work_queue::IntakeNotebookKeeper&) {
        ++ran;
        return work_queue::ItemRunOutcome{};
      }});
  const std::string now = platform::format_utc_millis(env->now());
  // Each row is id, queue and next attempt. c, a and b are due at 08:00, c without and b with a
  // past attempt time. `late` is due the next day, and the queue of `other` is not mapped.
  for (const auto& [id, queue, next] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"c", "Auto Loans", ""},
           {"a", "auto-loans", ""},
           {"b", "auto-loans", "2024-05-02T07:00:00Z"},
           {"late", "auto-loans", "2024-05-03T00:00:00Z"},
           {"other", "boats", ""}}) {
    kit->runtime_state().insert_work_item(
        {.id = id,
         .source = "sync1",
         .dedup_key = "sync1:" + id + ":1",
         .kind = "test_sync1",
         .payload_json = "{}",
         .queue_name = queue,
         .status = "queued",
         .next_attempt_at = next.empty() ? std::nullopt : std::optional<std::string>(next),
         .first_seen_at = id == "c" ? "2024-05-01T00:00:00.000Z" : now,
         .updated_at = now});
  }
  sync1->search_pages[filter_text("NEW")] = {page({})};
  // c runs because it was first seen earliest, and its spelling `Auto Loans` still counts as the
  // job's queue. The 2 left are a and b; `late` and `other` are not counted.
  EXPECT_EQ(check(R"({"autoRun":true})"),
            "done: checked 0 application(s); ran 1 work item(s); 2 more queued, next one starts "
            "on the next check");
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(kit->runtime_state().read_work_item_by_id("c")->status, "done");
  // The stored form of "next one starts on the next check": work is left over, so the job is
  // marked to go on.
  EXPECT_EQ(state("job:j1:continue"), "true");
}

TEST_F(Sync1WorkTest, TheEnqueueOutcomes) {
  // Puts the JSON answer on one line: outcome, dedup key, status and payload, then the reason if
  // there is one. An answer without an item, such as ignored, is the outcome alone.
  auto outcome = [&](std::string_view queue, std::string_view app) {
    const Value v = jv(check_and_enqueue_sync1_application(*kit, queue, app));
    std::string text = v.find("outcome")->as_string()->str();
    if (const Value* item = v.find("item")) {
      text += " " + item->find("dedupKey")->as_string()->str() + " " +
              item->find("status")->as_string()->str() + " " +
              json::to_string(*item->find("payload"));
    }
    if (const Value* reason = v.find("reason")) text += " / " + reason->as_string()->str();
    return text;
  };
  // A text id, a numeric id and one that is not a number. The first two become texts in the key
  // and the payload, and x7 is left out.
  sync1->application("7", {{Value("11"), "a.txt"}, {Value(12), "b.txt"}, {Value("x7"), "c"}});
  EXPECT_EQ(outcome("Auto Loans", "7"),
            R"(enqueued sync1:7:11,12 queued {"applicationId":"7","fileIds":["11","12"],)"
            R"("queue":"Auto Loans"})");
  // The same application with the same files is the same work, whatever the spelling of the queue.
  // The space at the end of the compared part makes sure the key stops after 12.
  EXPECT_EQ(outcome("auto-loans", "7").substr(0, 24), "duplicate sync1:7:11,12 ");
  // A new file changes the key, so an application that got another document is queued again.
  sync1->application("7", {{Value("11"), "a.txt"}, {Value(12), "b.txt"}, {Value("13"), "c"}});
  EXPECT_EQ(outcome("auto-loans", "7").substr(0, 29), "enqueued sync1:7:11,12,13 que");
  // The queue is not part of the key, so the existing item is returned with its own queue, and the
  // missing mapping of `boats` does not come up.
  EXPECT_EQ(outcome("boats", "7"),
            R"(duplicate sync1:7:11,12,13 queued {"applicationId":"7","fileIds":["11","12","13"],)"
            R"("queue":"auto-loans"})");
  sync1->application("8", {{Value("1"), "a.txt"}});
  // Without a mapping the item is still stored, with the status unroutable and a reason, so the
  // application is not lost.
  EXPECT_EQ(outcome("boats", "8"),
            R"(unroutable sync1:8:1 unroutable {"applicationId":"8","fileIds":["1"],)"
            R"("queue":"boats"} / Sync1 queue `boats` is not mapped for this institution)");
  sync1->application("9", {});
  EXPECT_EQ(outcome("auto-loans", "9"), "ignored");
  // Two file sets of application 7 and the unroutable 8; the duplicates and the ignored 9 added
  // nothing.
  EXPECT_EQ(items().size(), 3u);
  for (const auto& [app, error] : std::vector<std::pair<std::string, std::string>>{
           {"12A", "Sync1 application ids are numeric (got `12A`)"},
           {"10", "Sync1 has no application 10"}}) {
    try {
      check_and_enqueue_sync1_application(*kit, "auto-loans", app);
      ADD_FAILURE() << app;
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), "workflow run failed: " + error);
    }
  }
  // An application whose answer has no applicationFiles member exists and has no files, which
  // differs from a null application.
  sync1->files["20"] = jv(R"({"applications":{"application":{"status":"NEW"}}})");
  EXPECT_EQ(fetch_sync1_application_files(*kit, "20")->size(), 0u);

  // A retry needs a request that reads.
  kit->runtime_state().insert_work_item({.id = "bad",
                                         .source = "sync1",
                                         .dedup_key = "sync1:x:",
                                         .kind = "sync1_application",
                                         .payload_json = "[1]",
                                         .status = "failed",
                                         .first_seen_at = "t",
                                         .updated_at = "t"});
  try {
    work_queue::schedule_work_item_retry(*kit, "bad");
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()),
              "workflow run failed: work item `bad` has no readable Sync1 application to retry");
  }
}

TEST_F(Sync1WorkTest, TheIntakeFetchesStagesFlagsAndRuns) {
  sync1->application("100", {{Value("1"), "docs/../Pay stub.txt"}, {Value(2), "..\\.id.txt"}});
  const Sync1IntakeOutcome first = intake({.application_id = "100",
                                           .product_key = "auto",
                                           .recipe_key = "auto-review",
                                           .file_ids = std::vector<std::string>{"1", "2"}});
  ASSERT_TRUE(first.notebook_id);
  const std::string nb = *first.notebook_id;
  EXPECT_EQ(loan_intake_result_json(first),
            fmt::format(R"({{"status":"ingested","notebookId":"{}","documentsFetched":2,)"
                        R"("documentsStaged":2,"runId":"{}","recipeError":null}})",
                        nb, *first.run_id));
  const std::vector<notebooks::NotebookSummary> made = notebooks::NotebooksService(*kit).list();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made.front().name, "Sync1 application 100");
  EXPECT_EQ(staged_names(nb), (std::vector<std::string>{"Pay stub.txt", "id.txt"}));
  EXPECT_EQ(flag(nb, "application_id"), R"("100")");
  EXPECT_EQ(flag(nb, "connector_op"), R"("sync1.download_file")");
  EXPECT_EQ(flag(nb, "pii"), "true");
  // Two lists are kept on the notebook: the files fetched so far, which decides what to download
  // next time, and the files given to a started recipe, which decides whether a new run is needed.
  EXPECT_EQ(flag(nb, "sync1_file_ids"), R"(["1","2"])");
  EXPECT_EQ(flag(nb, "last_fetched_at"), R"("2024-05-02T08:00:00.000Z")");
  EXPECT_EQ(flag(nb, "sync1_reviewed_file_ids"), R"(["1","2"])");
  // The request carried no params, so the recipe gets an empty object.
  EXPECT_EQ(runs, (std::vector<std::string>{"auto-review on " + nb + " {}"}));

  // A second intake fetches only the new file; a download equal to a staged file is not staged,
  // and with every named file reviewed no run starts.
  sync1->application("100", {{Value("1"), "a"}, {Value(2), "b"}, {Value("3"), "copy.txt"}});
  // The same bytes as the default body of file 1, so file 3 is new by its id but not by its
  // content.
  sync1->contents["3"] = "file 1 of 100";
  sync1->downloads.clear();
  // Names files 1 and 2, both reviewed by the first run, so the new file 3 alone does not start
  // another one.
  const Sync1IntakeOutcome second = intake({.application_id = "100",
                                            .product_key = "auto",
                                            .recipe_key = "auto-review",
                                            .notebook_id = nb,
                                            .file_ids = std::vector<std::string>{"1", "2"}});
  EXPECT_EQ(sync1->downloads, (std::vector<std::string>{"3"}));
  EXPECT_EQ(second.to_fetch, 1u);
  EXPECT_EQ(second.staged, 0u);
  // File 3 is recorded as fetched although it was not staged; otherwise each later intake would
  // download the copy again.
  EXPECT_EQ(flag(nb, "sync1_file_ids"), R"(["1","2","3"])");
  EXPECT_EQ(second.run_id, std::nullopt);
  // An item without file ids still starts the run; a run that cannot start is the note.
  const Sync1IntakeOutcome third = intake({.application_id = "100",
                                           .product_key = "auto",
                                           .recipe_key = "auto-review",
                                           .notebook_id = nb});
  EXPECT_TRUE(third.run_id);
  EXPECT_EQ(flag(nb, "sync1_reviewed_file_ids"), R"(["1","2","3"])");
  // From here on the runner refuses. The files are still brought in, the refusal becomes the note,
  // and file 4 stays out of the reviewed list, so a later intake can still start its run.
  recipe_refusal = "no such recipe";
  sync1->application(
      "100", {{Value("1"), "a"}, {Value(2), "b"}, {Value("3"), "c"}, {Value("4"), "d.txt"}});
  const Sync1IntakeOutcome fourth = intake({.application_id = "100",
                                            .product_key = "auto",
                                            .recipe_key = "auto-review",
                                            .notebook_id = nb});
  EXPECT_EQ(fourth.note, "no such recipe");
  EXPECT_EQ(flag(nb, "sync1_reviewed_file_ids"), R"(["1","2","3"])");
  EXPECT_EQ(flag(nb, "sync1_file_ids"), R"(["1","2","3","4"])");

  // The busy notebook: nothing written.
  ASSERT_TRUE(notebooks::mark_ingesting(nb));
  EXPECT_EQ(intake_error({.application_id = "100", .product_key = "auto", .notebook_id = nb}),
            fmt::format("workflow run failed: notebook {} is processing other files; this "
                        "Sync1 intake will run once it finishes",
                        nb));
  // Takes the mark off again so that it does not outlast the test.
  notebooks::clear_ingesting(nb);
}

TEST_F(Sync1WorkTest, EarlyOutcomesAndADownloadThatFailsBringsNothingIn) {
  // A missing application is an outcome of the intake and not an error, whereas
  // check_and_enqueue_sync1_application throws for it.
  EXPECT_EQ(intake({.application_id = "404", .product_key = "auto"}).state,
            Sync1IntakeOutcome::State::LoanNotFound);
  sync1->application("5", {});
  EXPECT_EQ(intake({.application_id = "5", .product_key = "auto"}).state,
            Sync1IntakeOutcome::State::NoDocuments);
  EXPECT_EQ(intake_error({.application_id = "12A", .product_key = "auto"}),
            "workflow run failed: Sync1 application ids are numeric (got `12A`)");
  sync1->application("6", {{Value("1"), "a.txt"}, {Value("2"), "b.txt"}, {Value("3"), "c.txt"}});
  sync1->failing_downloads = {"2"};
  EXPECT_EQ(intake_error({.application_id = "6", .product_key = "auto", .recipe_key = "r"}),
            "workflow run failed: intake refused: file 2 on Sync1 application 6 could not be "
            "downloaded, so nothing was brought in (404 not found)");
  // The downloads go in order and stop at the first failure, so file 3 is not asked for.
  EXPECT_EQ(sync1->downloads, (std::vector<std::string>{"1", "2"}));
  // The notebook is made only after every download has succeeded, so a failed first intake leaves
  // no empty notebook behind.
  EXPECT_TRUE(notebooks::NotebooksService(*kit).list().empty());
}

TEST_F(Sync1WorkTest, AWorkItemRunsItsIntakeAndAFailedOneKeepsItsNotebook) {
  sync1->application("42", {{Value("1"), "a.txt"}});
  // Enqueueing fixes the queue and file ids in the item's payload; product, recipe and params come
  // from the queue's routing rule.
  check_and_enqueue_sync1_application(*kit, "auto-loans", "42");
  const std::string id = items().front().id;
  const work_queue::WorkItemRun run = work_queue::run_work_item(*kit, id);
  ASSERT_TRUE(run.ran);
  EXPECT_EQ(run.item.status, "done");
  EXPECT_EQ(run.item.result_json, R"({"documentsFetched":1,"documentsStaged":1,)"
                                  R"("findingsArtifactId":null,"checks":null,"qualityLabel":null,)"
                                  R"("qualityTrust":null})");
  ASSERT_TRUE(run.item.notebook_id);
  EXPECT_EQ(runs, (std::vector<std::string>{"auto-review on " + *run.item.notebook_id +
                                            R"( {"tier":"A"})"}));
  std::vector<std::string> kinds;
  for (const auto& event : kit->runtime_state().select_recent_work_item_events(id, 50))
    kinds.push_back(event.kind);
  // Sorted by name, so the comparison covers which events were written and not their order.
  std::sort(kinds.begin(), kinds.end());
  EXPECT_EQ(kinds,
            (std::vector<std::string>{"fetched", "ingesting", "loan_checked", "notebook_created",
                                      "recipe_finished", "recipe_started"}));
  // A new file, a failing download: the item fails and still names the notebook.
  sync1->application("42", {{Value("1"), "a.txt"}, {Value("2"), "b.txt"}});
  sync1->failing_downloads = {"2"};
  check_and_enqueue_sync1_application(*kit, "auto-loans", "42");
  std::string second;
  for (const auto& item : items())
    if (item.id != id) second = item.id;
  const work_queue::WorkItemRun failed = work_queue::run_work_item(*kit, second);
  EXPECT_EQ(failed.item.status, "failed");
  // The failed item takes the notebook the first item made for the same application, so the
  // failure can be followed to where the earlier files are.
  EXPECT_EQ(failed.item.notebook_id, run.item.notebook_id);
  EXPECT_NE(failed.item.error->find("could not be downloaded"), std::string::npos);
}

// The kit's own way to Sync1 (connector gate, sign-in, search, GraphQL listing, the web app's
// download over https) against the connectors' fake Sync1; its address, web app and login come
// from their environment variables, the web app's authority from NORVA_EXTRA_CA_FILE.
class Sync1ConnectorTest : public Sync1WorkTest {
 protected:
  // The base comes first because it opens the kit and sets the scripted source, which is then
  // taken out again. The variables are set for the whole process and are read when a source makes
  // its calls, so they have to be in place before a test uses the kit.
  void SetUp() override {
    Sync1WorkTest::SetUp();
    set_kit_sync1_source(*kit, nullptr);
    for (const auto& [name, value] : std::vector<std::pair<const char*, std::string>>{
             {"SYNC1_BASE_URL", fake.base_url()},
             {"SYNC1_WEB_URL", fake.web_url()},
             {"SYNC1_USERNAME", "ann"},
             {"SYNC1_PASSWORD", "pw"},
             {"NORVA_EXTRA_CA_FILE", (pki.path() / "ca.pem").string()}}) {
      ::setenv(name, value.c_str(), 1);
    }
  }
  // The variables belong to the process and not to the fixture; left set, they would point later
  // tests at a fake that is gone.
  void TearDown() override {
    for (const char* name : {"SYNC1_BASE_URL", "SYNC1_WEB_URL", "SYNC1_USERNAME", "SYNC1_PASSWORD",
                             "NORVA_EXTRA_CA_FILE"}) {
      ::unsetenv(name);
    }
  }
  // Writes the test certificates and returns their directory, so that this can happen inside the
  // initialiser of `fake`, which needs the files when it is constructed.
  static std::filesystem::path with_pki(const norva::testing::TempDir& dir) {
    chat_host::testing::write_test_pki(dir.path());
    return dir.path();
  }

  // Has to stay above `fake`: members are initialised in declaration order, and with_pki writes
  // into this directory.
  norva::testing::TempDir pki;
  connectors::testing::FakeSync1 fake{{.pki_dir = with_pki(pki)}};
};

TEST_F(Sync1ConnectorTest, ACheckFilesAndAnItemTakesItsFileInThroughTheConnector) {
  // The id comes as a number here and ends up as text in the dedup key sync1:314:9.
  fake.answer("POST", "/api/applications/search",
              {200, R"({"results":[{"applicationId":314,"status":"NEW",)"
                    R"("lastUpdatedTime":"2024-05-01T10:00:00Z"}]})"});
  fake.answer("POST", "/graphql",
              {200, R"({"data":{"applications":{"application":{"applicationFiles":)"
                    R"([{"id":"9","fileName":"stub.pdf","name":"stub.pdf"}]}}}})"});
  fake.set_file("314", "9", "%PDF-1.4 not much of a document");
  EXPECT_EQ(check(), "done: checked 1 application(s), 1 filed");
  const std::vector<runtime_state::WorkItem> filed = items();
  ASSERT_EQ(filed.size(), 1u);
  EXPECT_EQ(filed.front().dedup_key, "sync1:314:9");

  const work_queue::WorkItemRun run = work_queue::run_work_item(*kit, filed.front().id);
  EXPECT_EQ(run.item.status, "done") << run.item.error.value_or("");
  ASSERT_TRUE(run.item.notebook_id);
  EXPECT_EQ(staged_names(*run.item.notebook_id), (std::vector<std::string>{"stub.pdf"}));
  EXPECT_EQ(flag(*run.item.notebook_id, "sync1_file_ids"), R"(["9"])");
  // Every call the job and the intake made was a read.
  for (const std::string& call : fake.calls()) {
    EXPECT_TRUE(call == "POST /api/applications/search" || call == "POST /graphql") << call;
  }
  // The download goes to the web app and is recorded apart from the API calls: one file, one
  // request.
  EXPECT_EQ(fake.web_requests().size(), 1u);
}

// Sync1's settings kept in the kit's vault, read through the kit's host as in the addon: a
// check's source reads them once and keeps what it read; the kit's other sources, and the next
// check's, read them afresh.
TEST(Sync1Sources, ACheckReadsTheSettingsOnceAndTheOthersAfresh) {
  // The kit and the vault context below have to use the same service name and config directory, or
  // the kit would not find the secrets written here.
  constexpr std::string_view kService = "norva-lending-sources-test";
  norva::testing::TempDir dir;
  connectors::testing::FakeSync1 fake{{.username = "ann", .password = "pw"}};
  sdk::NorvaKitOptions options;
  options.config_dir = (dir.path() / "config").string();
  options.notebooks_dir = (dir.path() / "notebooks").string();
  options.disable_context_store = true;
  options.keychain_service = std::string(kService);
  const std::shared_ptr<sdk::NorvaKit> kit = sdk::open_norva_kit(
      options, {.operator_lines = [](std::string_view) {}, .start_logging = [] {}});
  // The kit's vault, made and opened in the process's vault store.
  platform::MemoryKeychain keychain;
  credentials::KeychainCredentialStore store{keychain, dir.path() / "lock", platform::default_env(),
                                             [](std::string_view) {}};
  credentials::LoginKeychainWrapper wrapper{keychain, platform::default_env()};
  credentials_service::VaultOperations vault(credentials_service::CredentialPlaces{
      store, credentials::process_vault_store(), &wrapper, platform::default_env()});
  const credentials_service::VaultContext context =
      credentials_service::vault_context(kService, options.config_dir);
  vault.convert_keychain_to_vault(context);
  vault.write_secret(context, "sync1_base_url", fake.base_url());
  vault.write_secret(context, "sync1_username", "ann");
  vault.write_secret(context, "sync1_password", "pw");
  fake.answer("POST", "/api/applications/search", {200, R"({"results":[]})"});
  // Gives the answer or the whole error chain as text, so that accepted and refused sign-ins can
  // be compared in the same way.
  const auto search = [](Sync1Source& source) -> std::string {
    try {
      return json::to_string(source.read("search_applications", jv(R"({"skip":0})")));
    } catch (const std::exception& e) {
      return norva::chain_text(e);
    }
  };

  // As in the addon, the host reads the vault on the blocking pool.
  dispatch::attach_runtime();
  // Both sources are made before the user name changes, so the difference below comes from when
  // each reads the settings and not from when it was made.
  const std::shared_ptr<Sync1Source> check = kit_sync1_check_source(*kit);
  const std::shared_ptr<Sync1Source> other = kit_sync1_source(*kit);
  EXPECT_EQ(search(*check), R"({"results":[]})");
  EXPECT_EQ(search(*other), R"({"results":[]})");
  // A user the fake refuses: only the sources that read afresh sign in with it.
  vault.write_secret(context, "sync1_username", "bob");
  // The check's source keeps ann from its first search, so a check does not change its login
  // halfway through.
  EXPECT_EQ(search(*check), R"({"results":[]})");
  const std::string refused = "Sync1 sign-in failed before the request was sent";
  // Only the start is compared; the rest of the chain gives the cause.
  EXPECT_EQ(search(*other).substr(0, refused.size()), refused);
  EXPECT_EQ(search(*kit_sync1_check_source(*kit)).substr(0, refused.size()), refused);
  // Three searches reached the fake: two by the check's source and one by the other. The two
  // refused sign-ins sent none.
  EXPECT_EQ(fake.calls(), (std::vector<std::string>(3, "POST /api/applications/search")));
  dispatch::detach_runtime();
}

}  // namespace
}  // namespace norva::lending
