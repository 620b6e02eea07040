// The e-mail enqueue and the "review_request" items against a fake LoansPQ on 127.0.0.1, on a
// kit with real notebook, catalog and runtime-state files.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "norva-catalog-store/src/db.hpp"
#include "norva-connectors/testing/local_http.hpp"
#include "norva-connectors/testing/test_connector_host.hpp"
#include "norva-import-zones/src/intake.hpp"
#include "norva-intake/src/enqueue.hpp"
#include "norva-intake/src/meridianlink.hpp"
#include "norva-intake/src/poll_inbox.hpp"
#include "norva-intake/tests/intake_fixture.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-notebooks/src/service.hpp"
#include "norva-notebooks/src/staged/staged_files.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-work-queue/src/kinds.hpp"
#include "norva-work-queue/src/service.hpp"

namespace norva::intake {
namespace {

using json::Value;

Value jv(std::string_view text) { return json::parse_text<Value>(text); }

constexpr std::string_view kLoansPath = "/Services/GetLoans/GetLoans.aspx";
constexpr std::string_view kDocsPath = "/services/docs/GetAppDocs/GetAppDocs.aspx";

std::string docs_answer(std::string_view documents) {
  return fmt::format("<OUTPUT><UPLOADED_DOCUMENT_GROUP>{}</UPLOADED_DOCUMENT_GROUP></OUTPUT>",
                     documents);
}
constexpr std::string_view kTwoDocuments =
    R"(<DOCUMENT title="Pay stub.pdf"><FILE_CONTENT>JVBERi0xLjQK</FILE_CONTENT></DOCUMENT>)"
    R"(<DOCUMENT title="../../Letter"><FILE_CONTENT>aGVsbG8=</FILE_CONTENT></DOCUMENT>)";

class ReviewWorkTest : public ::testing::Test {
 protected:
  ReviewWorkTest()
      : loanspq([this](httplib::Server& s) {
          s.Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            const std::lock_guard lock(mutex);
            bodies.push_back(req.path + " " + req.body);
            const auto it = answers.find(req.path);
            res.status = it == answers.end() ? 404 : 200;
            res.set_content(it == answers.end() ? "" : it->second, "text/xml");
          });
        }) {
    setenv("LOANSPQ_API_USER_ID", "api", 1);
    setenv("LOANSPQ_API_PASSWORD", "secret", 1);
    setenv("LOANSPQ_BASE_URL", loanspq.url().c_str(), 1);
    kit = testing::open_intake_kit(dir.path(), env);
    kit->runtime_state().upsert_runtime_state_value("segmentation_payload", "pdf", "t");
    kit->runtime_state().upsert_runtime_state_value("segmentation_ladder", "extracted", "t");
    work_queue::kind_table(*kit).add_item_kind("review_request", review_request_item_kind());
    import_zones::set_intake_recipe_runner(
        *kit, [this](sdk::NorvaKit&, const import_zones::IntakeRunRequest& request) {
          runs.push_back(request.recipe_key + " " + json::to_string(request.params));
          return jv(R"({"ok":true})");
        });
    sql("INSERT INTO products (product_id, product_key, label, active, updated_at) VALUES"
        " ('p-auto', 'auto', 'Auto', 1, 't');"
        "INSERT INTO institution_product_configs (institution_id, product_id, institution_name,"
        " config, active, updated_at) VALUES ('cu1', 'p-auto', 'CU', "
        R"('{"intakeRouting":{"queues":[{"queue":"Auto Review","productKey":"auto",)"
        R"("recipeKey":"auto-review","params":{"tier":"A"}},{"queue":"Sync Queue",)"
        R"("source":"sync1","productKey":"auto","recipeKey":"sync-review"}]}}', 1, 't');)");
  }
  ~ReviewWorkTest() override {
    unsetenv("LOANSPQ_API_USER_ID");
    unsetenv("LOANSPQ_API_PASSWORD");
    unsetenv("LOANSPQ_BASE_URL");
  }

  void sql(const std::string& text) {
    kit->catalog().file().with_connection([&](sqlite::Connection& db) { db.execute_batch(text); });
  }
  void loan(std::string_view number, std::string_view documents) {
    const std::lock_guard lock(mutex);
    answers[std::string(kLoansPath)] = fmt::format(
        R"(<OUTPUT><RESPONSE><LOAN_DATA loan_number="{}" loan_type="VL" status_code="SUCCESS"/></RESPONSE></OUTPUT>)",
        number);
    answers[std::string(kDocsPath)] = docs_answer(documents);
  }
  NoticeOutcome enqueue(std::string_view subject, std::string_view body,
                        std::optional<std::string> ref = std::nullopt) {
    return enqueue_notice(*kit, subject, body, ref);
  }
  // The stored item of an outcome.
  Value item_of(const NoticeOutcome& outcome) { return *jv(outcome.json).find("item"); }
  std::string field(const Value& item, std::string_view key) {
    return json::to_string(*item.find(key));
  }
  std::vector<std::string> staged_names(const std::string& notebook) {
    std::vector<std::string> names;
    for (const auto& file :
         notebooks::list_notebook_staged_files(notebooks::bind_notebook_handle(*kit, notebook)))
      names.push_back(file.file_name);
    return names;
  }
  std::vector<std::string> events(const std::string& item) {
    std::vector<std::string> kinds;
    for (const auto& event : kit->runtime_state().select_recent_work_item_events(item, 50))
      kinds.push_back(event.kind);
    return kinds;
  }
  size_t notebook_count() { return notebooks::NotebooksService(*kit).list().size(); }

  norva::testing::TempDir dir;
  std::shared_ptr<platform::ManualEnv> env = std::make_shared<platform::ManualEnv>(
      std::chrono::sys_days{std::chrono::year{2024} / 5 / 2} + std::chrono::hours(8), 7);
  std::mutex mutex;
  std::map<std::string, std::string> answers;
  std::vector<std::string> bodies;
  connectors::testing::LocalHttpServer loanspq;
  std::shared_ptr<sdk::NorvaKit> kit;
  std::vector<std::string> runs;
};

constexpr std::string_view kRouted = "App Num: 501\nApp Type: vl\nQueue: auto review";

TEST_F(ReviewWorkTest, EnqueueStoresEachNoticeByItsVerdictAndRoute) {
  struct Case {
    std::string name, body, outcome, status, error, dedup;
  };
  const Case cases[] = {
      {"routed", std::string(kRouted), "enqueued", "\"queued\"", "null", "review:VL:501:routed"},
      {"unreadable", "App Num: 5x\nApp Type: VL", "unreadable", "\"unreadable\"",
       "\"the application number `5x` is not a number\"", "review:unreadable:unreadable"},
      {"type", "App Num: 5\nApp Type: XX\nQueue: Auto Review", "unreadable", "\"unreadable\"",
       "\"connect(fetch_documents): `app_type` must be one of BL, CC, HE, ML, PL, VL, XA (got "
       "`XX`).\"",
       "review:unreadable:type"},
      {"sync1 queue", "App Num: 6\nApp Type: HE\nQueue: Sync Queue", "unroutable", "\"unroutable\"",
       "\"e-mail queue `Sync Queue` is not mapped for this institution\"",
       "review:HE:6:sync1 queue"},
      {"no queue", "App Num: 7\nApp Type: HE", "unroutable", "\"unroutable\"",
       "\"the notice names no queue\"", "review:HE:7:no queue"},
  };
  for (const Case& c : cases) {
    const NoticeOutcome outcome = enqueue("Notice", c.body, c.name);
    ASSERT_EQ(outcome.outcome, c.outcome) << c.name << ": " << outcome.json;
    const Value item = item_of(outcome);
    EXPECT_EQ(field(item, "status"), c.status) << c.name;
    EXPECT_EQ(field(item, "error"), c.error) << c.name;
    EXPECT_EQ(field(item, "dedupKey"), "\"" + c.dedup + "\"") << c.name;
    EXPECT_EQ(field(item, "kind"), "\"review_request\"") << c.name;
    EXPECT_EQ(field(item, "source"), "\"email\"") << c.name;
    EXPECT_EQ(field(item, "externalRef"), "\"" + c.name + "\"") << c.name;
    const Value* reason = jv(outcome.json).find("reason");
    EXPECT_EQ(reason ? json::to_string(*reason) : "null", c.error) << c.name;
    // The same key again is a duplicate of the stored item.
    const NoticeOutcome again = enqueue("Other subject", c.body, c.name);
    EXPECT_EQ(again.outcome, "duplicate") << c.name;
    EXPECT_EQ(field(item_of(again), "id"), field(item, "id")) << c.name;
  }
  const Value routed = item_of(enqueue("Notice", kRouted, "ref-9"));
  EXPECT_EQ(field(routed, "productKey"), "\"auto\"");
  EXPECT_EQ(field(routed, "recipeKey"), "\"auto-review\"");
  EXPECT_EQ(field(routed, "queueName"), "\"auto review\"");
  EXPECT_EQ(field(routed, "payload"),
            R"({"appNum":"501","appType":"vl","applicationStatus":null,"fundingBranch":null,)"
            R"("originatingBranch":null,"queue":"auto review","source":null})");

  EXPECT_EQ(enqueue("Hello", "nothing to see").json, R"({"outcome":"ignored"})");
  // Without a reference the key ends in the content's hash: the same text is a duplicate.
  const NoticeOutcome by_content =
      enqueue("Notice", "App Num: 8\nApp Type: PL\nQueue: Auto Review");
  EXPECT_EQ(by_content.outcome, "enqueued");
  const std::string key = field(item_of(by_content), "dedupKey");
  EXPECT_TRUE(key.starts_with("\"review:PL:8:")) << key;
  EXPECT_EQ(key.size(), std::string("\"review:PL:8:\"").size() + 64) << key;
  EXPECT_EQ(enqueue("Notice", "App Num: 8\nApp Type: PL\nQueue: Auto Review").outcome, "duplicate");
}

TEST_F(ReviewWorkTest, TwoReferencesOfOneLoanAreTwoItemsRunOneAfterTheOther) {
  loan("501", kTwoDocuments);
  const std::string first = field(item_of(enqueue("N", kRouted, "mail-1")), "id");
  const std::string second = field(item_of(enqueue("N", kRouted, "mail-2")), "id");
  ASSERT_NE(first, second);
  const auto id = [](const std::string& quoted) { return quoted.substr(1, quoted.size() - 2); };

  const work_queue::WorkItemRun run = work_queue::run_work_item(*kit, id(first));
  ASSERT_EQ(run.item.status, "done") << run.item.error.value_or("");
  ASSERT_TRUE(run.item.notebook_id);
  EXPECT_EQ(run.item.result_json,
            R"({"documentsFetched":2,"documentsStaged":2,"findingsArtifactId":null,"checks":null,)"
            R"("qualityLabel":null,"qualityTrust":null})");
  const std::string notebook = *run.item.notebook_id;
  EXPECT_EQ(staged_names(notebook), (std::vector<std::string>{"Pay stub.pdf", "Letter.txt"}));
  EXPECT_EQ(import_zones::read_notebook_flag_text(*kit, notebook, "loan_number"), "\"501\"");
  EXPECT_EQ(import_zones::read_notebook_flag_text(*kit, notebook, "app_type"), "\"VL\"");
  EXPECT_EQ(events(id(first)),
            (std::vector<std::string>{"loan_checked", "fetched", "notebook_created", "ingesting",
                                      "recipe_started", "recipe_finished"}));
  EXPECT_EQ(runs, (std::vector<std::string>{R"(auto-review {"tier":"A"})"}));
  EXPECT_NE(bodies.back().find(R"(document_types="UPLOADED")"), std::string::npos) << bodies.back();

  const work_queue::WorkItemRun again = work_queue::run_work_item(*kit, id(second));
  ASSERT_EQ(again.item.status, "done") << again.item.error.value_or("");
  EXPECT_EQ(again.item.notebook_id, notebook);
  EXPECT_EQ(again.intake_json, R"({"status":"ingested","notebookId":")" + notebook +
                                   R"(","documentsFetched":2,"documentsStaged":0,"runId":")" +
                                   *again.item.run_id + R"(","recipeError":null})");
  EXPECT_EQ(notebook_count(), 1u);
}

TEST_F(ReviewWorkTest, ALoanWithoutDocumentsOrNotInLoansPqMakesNothing) {
  const auto run_one = [&](std::string_view ref) {
    const Value item = item_of(enqueue("N", kRouted, std::string(ref)));
    const std::string id = item.find("id")->as_string()->str();
    return work_queue::run_work_item(*kit, id);
  };
  // No LOAN_DATA in the answer: the loan is not there.
  {
    const std::lock_guard lock(mutex);
    answers[std::string(kLoansPath)] = "<OUTPUT><RESPONSE/></OUTPUT>";
  }
  const work_queue::WorkItemRun missing = run_one("a");
  EXPECT_EQ(missing.item.status, "done");
  EXPECT_EQ(missing.intake_json,
            R"({"status":"loanNotFound","notebookId":null,"documentsFetched":0,)"
            R"("documentsStaged":0,"runId":null,"recipeError":null})");

  loan("501", "");
  EXPECT_EQ(run_one("b").intake_json,
            R"({"status":"noDocuments","notebookId":null,"documentsFetched":0,)"
            R"("documentsStaged":0,"runId":null,"recipeError":null})");

  loan("501", std::string(kTwoDocuments) +
                  R"(<DOCUMENT title="Broken"><FILE_CONTENT>QUJD=</FILE_CONTENT></DOCUMENT>)");
  const work_queue::WorkItemRun refused = run_one("c");
  EXPECT_EQ(refused.item.status, "failed");
  EXPECT_EQ(refused.item.error,
            "workflow run failed: intake refused: document `Broken` of loan 501 could not be read "
            "(FILE_CONTENT is not valid base64: Invalid symbol 61, offset 4.), so nothing was "
            "brought in");
  EXPECT_EQ(notebook_count(), 0u);
  EXPECT_TRUE(runs.empty());
}

// ---- the poll-inbox job over the Norva Inbox (scripted answers) ----

class PollInboxTest : public ReviewWorkTest {
 protected:
  PollInboxTest() {
    inbox.settings = {{"norva_inbox_url", "http://127.0.0.1:9/"},
                      {"norva_inbox_key", "nik_0123456789abcdefghij"}};
  }
  std::string poll(std::string config = "{}") {
    runtime_state::Job job;
    job.id = "j1";
    job.name = "Inbox";
    job.kind = "poll-inbox";
    job.config_json = std::move(config);
    try {
      const work_queue::JobRunOutcome outcome = poll_inbox_with_host(*kit, job, {}, inbox);
      return outcome.status + ": " + outcome.detail.value_or("");
    } catch (const std::exception& e) {
      return std::string("error: ") + e.what();
    }
  }
  static std::string message(std::string_view id, std::string_view text) {
    return fmt::format(R"({{"id":"{}","subject":"Notice","text":{}}})", id,
                       json::to_string(Value(text)));
  }
  connectors::testing::TestConnectorHost inbox;
};

TEST_F(PollInboxTest, EnqueuesAPageAcknowledgesItAndRunsOneItem) {
  inbox.script.push_back(connectors::testing::answer(
      200, fmt::format(R"({{"messages":[{}]}})", message("m1", kRouted))));
  inbox.script.push_back(connectors::testing::answer(200, R"({"acked":1})"));
  EXPECT_EQ(poll(),
            "done: read 1 notices: 1 queued, 0 duplicate, 0 ignored, 0 unroutable, 0 "
            "unreadable; acknowledged 1");
  ASSERT_EQ(inbox.requests.size(), 2u);
  EXPECT_EQ(inbox.requests[0].method + " " + inbox.requests[0].url,
            "GET http://127.0.0.1:9/v1/messages?limit=50");
  EXPECT_EQ(inbox.requests[0].headers, (std::vector<std::pair<std::string, std::string>>{
                                           {"Accept", "application/json"},
                                           {"Authorization", "Bearer nik_0123456789abcdefghij"}}));

  // The repeat of m1 is a duplicate; "more" sets the continue flag; autoRun runs one item.
  loan("501", kTwoDocuments);
  inbox.script.push_back(connectors::testing::answer(
      200, fmt::format(R"({{"messages":[{},{},{}],"more":true}})", message("m1", kRouted),
                       message("m2", "Hello there"),
                       message("m3", "App Num: 777\nApp Type: HE\nQueue: nowhere"))));
  inbox.script.push_back(connectors::testing::answer(200, R"({"acked":3})"));
  EXPECT_EQ(poll(R"({"autoRun":true})"),
            "done: read 3 notices: 0 queued, 1 duplicate, 1 ignored, 1 unroutable, 0 unreadable; "
            "acknowledged 3; more messages are waiting; ran 1 work item");
  EXPECT_EQ(inbox.requests[3].method + " " + inbox.requests[3].url + " " + *inbox.requests[3].body,
            R"(POST http://127.0.0.1:9/v1/ack {"ids":["m1","m2","m3"]})");
  EXPECT_EQ(kit->runtime_state().get_runtime_state_value("job:j1:continue"), "true");
  EXPECT_EQ(kit->runtime_state().list_work_items("done", 10).size(), 1u);
  EXPECT_EQ(kit->runtime_state().list_work_items("unroutable", 10).size(), 1u);
}

TEST_F(PollInboxTest, ARefusedKeyAnUnreadablePageOrNoInboxEndTheRun) {
  inbox.script.push_back(connectors::testing::answer(401));
  EXPECT_EQ(poll(),
            "error: workflow run failed: the inbox refused this key: check it, or mint a new one");
  inbox.script.push_back(connectors::testing::answer(500));
  EXPECT_EQ(poll(), "error: workflow run failed: the inbox answered HTTP 500");
  inbox.script.push_back(connectors::testing::answer(200, R"({"items":[]})"));
  EXPECT_EQ(poll(),
            "error: workflow run failed: the inbox answered something unreadable: missing "
            "field `messages` at line 1 column 12");
  inbox.script.push_back(
      connectors::testing::answer(200, R"({"messages":[{"id":"m1","subject":null}]})"));
  EXPECT_TRUE(
      poll().starts_with("error: workflow run failed: the inbox answered something "
                         "unreadable: invalid type: null, expected a string"));
  EXPECT_EQ(
      poll(R"({"autoRun":null})"),
      "error: workflow run failed: invalid job config: invalid type: null, expected a boolean");
  inbox.settings["norva_inbox_key"] = "secret-key-of-another-form";
  EXPECT_EQ(poll(),
            "error: workflow run failed: norva_inbox_key must be the inbox key minted for "
            "this server, which starts with nik_");
  inbox.settings.erase("norva_inbox_key");
  EXPECT_EQ(poll(),
            "skipped: no inbox to read: set up the Norva Inbox in Connected systems, or "
            "sign in to Microsoft 365");
  EXPECT_TRUE(kit->runtime_state().list_work_items(std::nullopt, 10).empty());
}

}  // namespace
}  // namespace norva::intake
