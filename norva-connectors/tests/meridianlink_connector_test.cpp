// The "meridianlink" connector against a fake LoansPQ on 127.0.0.1, and its transport retry
// through scripted exchanges.
#include <gtest/gtest.h>

#include "norva-connectors/src/lib/connector.hpp"
#include "norva-connectors/src/spec/context.hpp"
#include "norva-connectors/src/spec/error.hpp"
#include "norva-connectors/testing/local_http.hpp"
#include "norva-connectors/testing/test_connector_host.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-sdk/src/kit_host_kind.hpp"

namespace norva::connectors {
namespace {

using namespace std::chrono_literals;

// Looks the connector up by id and writes its answer as compact JSON, so tests compare whole
// results as text. Exceptions pass through, for `failure` or a test's own catch to take. The
// default context serves operations that need no run; `attach_document` is given one with a
// run_id.
std::string call(testing::TestConnectorHost& host, std::string_view operation,
                 std::string_view args = "{}",
                 const ConnectorContext& context = new_connector_context()) {
  return json::to_string(
      find_connector("meridianlink")->call(host, context, operation, json::parse(args), {}));
}

// The failure's text, or "(no failure)".
template <class F>
std::string failure(F&& f) {
  // A callable that succeeds gives the placeholder, so a test expecting a refusal fails with a
  // readable difference. Only exceptions derived from std::exception become text here.
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no failure)";
}

// One fake service for the fixture's tests: a test fills `answers` and `status`, makes its call,
// then looks at `host.requests` or `paths`. `server` is declared last, so it is constructed after
// the members its handler uses and destroyed before them. Keep it last when adding members.
class MeridianFake : public ::testing::Test {
 protected:
  MeridianFake()
      : server([this](httplib::Server& s) {
          // The pattern takes a POST to whatever path, so a wrongly built path is still recorded
          // in `paths` instead of being turned away by the router.
          s.Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            paths.push_back(req.path);
            const auto it = answers.find(req.path);
            // `status` applies only to a path that has an answer. An unknown path gives 404 with
            // an empty body, even while `status` is 200.
            res.status = it == answers.end() ? 404 : status;
            res.set_content(it == answers.end() ? "" : it->second, "text/xml");
          });
        }) {
    // Requests from this host go through a socket to the fake. The transport test at the end
    // leaves this out and feeds `host.script` instead.
    host.use_real_http(chat_host::ExtraCaBundle{});
    // The base ends in two slashes so that tests can tell the address as configured, which is
    // reported back, from the address as joined to a service path, which has a single slash.
    host.settings = {{"loanspq_api_user_id", "api"},
                     {"loanspq_api_password", "secret"},
                     {"loanspq_base_url", server.url("//")}};
  }

  int status = 200;
  std::map<std::string, std::string> answers;
  // Holds the requests that reached the fake, including those answered 404, so its size shows
  // whether a call was repeated.
  std::vector<std::string> paths;
  testing::TestConnectorHost host;
  testing::LocalHttpServer server;
};

// The fake compares paths by exact case. The search service is under `/Services`, the documents
// service under `/services/docs`, and changing either spelling turns the answer into a 404.
constexpr std::string_view kSearchPath = "/Services/SearchLoans/SearchLoans.aspx";
constexpr std::string_view kDocsPath = "/services/docs/GetAppDocs/GetAppDocs.aspx";

TEST_F(MeridianFake, TestConnectionSearchesAndReportsTheBaseAsRead) {
  // LOAN_INFO begins with the same letters as LOAN but must not be counted. Of the three inner
  // elements two are loans, one self-closing and one with an end tag, hence `"loans":2`.
  answers[std::string(kSearchPath)] =
      R"(<OUTPUT><LOANS><LOAN loan_id="a"/><LOAN_INFO/><LOAN loan_id="b"></LOAN></LOANS></OUTPUT>)";
  // An array in place of an argument object does no harm to this operation.
  EXPECT_EQ(call(host, "test_connection", "[]"),
            R"({"baseUrl":")" + server.url("//") + R"(","loans":2,"ok":true})");
  // This must be an ASSERT: the next line reads element 0, which an empty list does not have.
  ASSERT_EQ(host.requests.size(), 1u);
  const testing::RecordedRequest& sent = host.requests[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.url, server.url(kSearchPath));
  // Comparing the whole list fixes the order and spelling of the headers and also shows that no
  // further header is sent.
  EXPECT_EQ(sent.headers,
            (std::vector<std::pair<std::string, std::string>>{
                {"Content-Type", "text/xml"}, {"user-agent", std::string(sdk::user_agent())}}));
  // The connection test is an ordinary search for loan number 0, with the login written ahead of
  // the query.
  EXPECT_EQ(sent.body, R"(<REQUEST><LOGIN api_user_id="api" api_password="secret"/>)"
                       R"(<SEARCH_QUERY loan_number="0"/></REQUEST>)");
  // The same answer now gives one row per LOAN. Attributes missing from a loan are left out of its
  // row, so only loanId remains.
  EXPECT_EQ(call(host, "search_loans", R"({"loan_number": 5})"),
            R"([{"loanId":"a"},{"loanId":"b"}])");
}

TEST_F(MeridianFake, CredentialsAndTheBaseAddressAreCheckedBeforeSending) {
  host.settings.erase("loanspq_api_user_id");
  // With the setting erased, a variable holding only spaces does not count as a user id, so the
  // call is still refused.
  host.environment.set("LOANSPQ_API_USER_ID", "  ");
  EXPECT_EQ(failure([&] { call(host, "test_connection"); }),
            "MeridianLink credentials are not configured (loanspq_api_user_id / "
            "loanspq_api_password). Provision them in the app's Connected systems settings.");
  host.settings["loanspq_api_user_id"] = "api";
  host.settings["loanspq_base_url"] = "http://loans.example.org/";
  EXPECT_EQ(failure([&] { call(host, "get_loan", R"({"loan_id": "x"})"); }),
            "MeridianLink base URL must start with https:// (got http://loans.example.org/).");
  // A usable base is put back so that the next refusals come from the arguments and not from the
  // address.
  host.settings["loanspq_base_url"] = server.url();
  EXPECT_EQ(
      failure([&] { call(host, "get_loan", R"({"loan_id": 5})"); }),
      "connect(get_loan): provide a loan_id (preferred, from search_loans) or a loan_number.");
  // A loan_number that is not an integer counts as not given, just as the numeric loan_id above
  // does. The message carries the name of the operation called.
  EXPECT_EQ(failure([&] { call(host, "get_loan_raw", R"({"loan_number": "x"})"); }),
            "connect(get_loan_raw): provide a loan_id (preferred, from search_loans) or a "
            "loan_number.");
  // Operation names are matched by exact case.
  EXPECT_EQ(failure([&] { call(host, "Search_loans"); }),
            "meridianlink: unsupported operation `Search_loans`");
  // None of the refusals above got as far as sending a request.
  EXPECT_TRUE(host.requests.empty());
}

TEST_F(MeridianFake, TheErrorElementAndTheRawAnswer) {
  const std::string error = R"(<OUTPUT><ERROR type="AUTH">Invalid login</ERROR></OUTPUT>)";
  // The three services share one failing answer, so search, read and update are each shown to turn
  // an ERROR element into an exception of the form `type: text`.
  for (const char* path :
       {"/Services/SearchLoans/SearchLoans.aspx", "/Services/GetLoans/GetLoans.aspx",
        "/Services/UploadLoanFragment/UploadLoanFragment.aspx"}) {
    answers[path] = error;
  }
  EXPECT_EQ(failure([&] { call(host, "search_loans", R"({"loan_type": "auto"})"); }),
            "AUTH: Invalid login");
  EXPECT_EQ(failure([&] { call(host, "get_loan", R"({"loan_id": "x"})"); }), "AUTH: Invalid login");
  EXPECT_EQ(failure([&] { call(host, "add_comment", R"({"loan_number": 1, "comment": "c"})"); }),
            "AUTH: Invalid login");
  // The raw operation hands the same error answer back as data. The expected text is built through
  // a Value so that the quotes inside the XML are escaped by the same writer.
  json::Value::Object raw;
  raw.insert_or_assign("xml", json::Value(error));
  EXPECT_EQ(call(host, "get_loan_raw", R"({"loan_id": "x"})"), json::to_string(json::Value(raw)));

  answers["/Services/GetLoans/GetLoans.aspx"] =
      R"(<OUTPUT><LOAN_DATA loan_number="9"><LOAN_STATUS loan_status="FUNDED"/></LOAN_DATA></OUTPUT>)";
  EXPECT_EQ(call(host, "get_loan", R"({"loan_number": "009"})"),
            R"({"loanNumber":"9","status":"FUNDED","tasks":[]})");
  // An answer with neither a loan nor an error is a normal result, JSON null, and not a failure.
  answers["/Services/GetLoans/GetLoans.aspx"] = "<OUTPUT/>";
  EXPECT_EQ(call(host, "get_loan", R"({"loan_number": 9})"), "null");
}

TEST_F(MeridianFake, AStatusFailsAtOnce) {
  status = 503;
  // The body goes out with the 503, yet the error's detail below is empty: the answer's text is
  // not carried into the exception.
  answers[std::string(kDocsPath)] = "down";
  try {
    call(host, "fetch_documents", R"({"app_num": 1, "app_type": "VL"})");
    // FAIL returns from the test without throwing, so the catch below sees only what `call` threw.
    FAIL() << "no failure";
  } catch (const ConnectorError& e) {
    EXPECT_EQ(std::string(e.what()), "MeridianLink returned HTTP 503");
    EXPECT_EQ(e.kind(), ConnectorErrorKind::Http);
    // The operation held by the error is the transport step `post`, not the `fetch_documents` that
    // was called.
    EXPECT_EQ(e.operation(), "post");
    EXPECT_EQ(e.status(), 503);
    EXPECT_EQ(e.detail(), "");
  }
  status = 200;
  answers.clear();  // 404 from the fake
  EXPECT_EQ(failure([&] { call(host, "fetch_documents", R"({"app_num": 1, "app_type": "VL"})"); }),
            "MeridianLink returned HTTP 404");
  // Two calls made two requests. An HTTP status is an answer, so even fetch_documents, which is
  // repeated after transport failures, does not try again.
  EXPECT_EQ(paths.size(), 2u);
  // The one wait recorded is zero, so neither call went into the 250ms and 1000ms pauses used
  // between repeated attempts.
  EXPECT_EQ(host.waits(), (std::vector<std::chrono::milliseconds>{0ms}));
}

TEST_F(MeridianFake, TheDocumentsOfAnApplication) {
  // The documents cover the edge cases of each field. Page counts of -1 and 12.5 are dropped while
  // +3 reads as 3; the flag `TRUE` is true and `yes` is false. The line break inside the first
  // content is skipped: eight symbols give 6 bytes and four give 3, so byteLen is 9.
  answers[std::string(kDocsPath)] =
      "<OUTPUT><UPLOADED_DOCUMENT_GROUP>"
      R"(<DOCUMENT title="Pay stub" page_count="-1" is_visible_to_consumer="TRUE"><FILE_CONTENT>)"
      "JVBERi0x\r\nLjQK</FILE_CONTENT></DOCUMENT>"
      R"(<DOCUMENT title="No content" page_count="12.5" is_joint_applicant="yes"/>)"
      R"(<DOCUMENT title="Broken"><FILE_CONTENT>QUJD=</FILE_CONTENT></DOCUMENT>)"
      "</UPLOADED_DOCUMENT_GROUP><ARCHIVED_DOCUMENT_GROUP>"
      R"(<DOCUMENT title="Letter" page_count="+3" doc_code="L1"><FILE_CONTENT> aGVsbG8= </FILE_CONTENT></DOCUMENT>)"
      R"(<DOCUMENT title="Zeros"><FILE_CONTENT>AAEC</FILE_CONTENT></DOCUMENT>)"
      "</ARCHIVED_DOCUMENT_GROUP></OUTPUT>";
  // Archived documents come first although the answer lists them last, and the order within a
  // group is kept. Asking for UPLOADED does not filter the answer. The type is told from the
  // decoded bytes, and content that is absent or cannot be decoded gives an entry with
  // decodeError, so one bad document does not lose the others.
  EXPECT_EQ(
      call(host, "fetch_documents",
           R"({"app_num": "0012", "app_type": "vl", "document_types": "UPLOADED"})"),
      "["
      R"({"byteLen":5,"docCode":"L1","group":"ARCHIVED","mimeType":"text/plain","pageCount":3,"title":"Letter"},)"
      R"({"byteLen":3,"group":"ARCHIVED","mimeType":"application/octet-stream","title":"Zeros"},)"
      R"({"byteLen":9,"group":"UPLOADED","isVisibleToConsumer":true,"mimeType":"application/pdf","title":"Pay stub"},)"
      R"({"byteLen":0,"decodeError":"FILE_CONTENT is absent","group":"UPLOADED","isJointApplicant":false,"mimeType":"","title":"No content"},)"
      R"({"byteLen":0,"decodeError":"FILE_CONTENT is not valid base64: Invalid symbol 61, offset 4.","group":"UPLOADED","mimeType":"","title":"Broken"})"
      "]");
}

TEST_F(MeridianFake, AttachDocumentSendsTheRunsArtifact) {
  answers["/Services/Docs/SubmitDoc/SubmitDoc.aspx"] =
      R"(<OUTPUT><RESPONSE loan_number="42">Document uploaded</RESPONSE></OUTPUT>)";
  // Artifacts are filed under the pair of run id and artifact id, so the context below must carry
  // the same run_id for `a1` to be found.
  host.artifacts[{"run-nb", "a1"}] = {'%', 'P', 'D', 'F'};
  host.artifact_types[{"run-nb", "a1"}] = "application/pdf";
  ConnectorContext context = chat_connector_caller("chat-nb");
  context.run_id = "run-nb";
  // The id is trimmed before the lookup, as the message shows: ` a2 ` is reported as `a2`.
  EXPECT_EQ(failure([&] {
              call(host, "attach_document", R"({"artifact": " a2 ", "loan_id": "L"})", context);
            }),
            "connect(attach_document): artifact `a2` not found in this run.");
  EXPECT_EQ(failure([&] { call(host, "attach_document", R"({"loan_id": "L"})", context); }),
            "connect(attach_document): provide `artifact` (an id from render_xlsx/emit/persist).");
  // A loan number alone does not name the target here; it needs app_type beside it, whereas a
  // loan_id is enough by itself.
  EXPECT_EQ(failure([&] {
              call(host, "attach_document", R"({"artifact": "a1", "loan_number": 4})", context);
            }),
            "connect(attach_document): provide `loan_id` (or `loan_number` + `app_type`) to target "
            "the loan.");
  // The three refusals came before anything was sent, so the single request counted below belongs
  // to the successful call.
  EXPECT_TRUE(host.requests.empty());
  EXPECT_EQ(call(host, "attach_document", R"({"artifact": "a1", "loan_id": "L"})", context),
            R"({"loanNumber":"42","message":"Document uploaded","ok":true})");
  ASSERT_EQ(host.requests.size(), 1u);
  // With no filename or title given, the name's extension follows the artifact's type and the
  // title falls back to Norva. The four bytes `%PDF` are `JVBERg==` in base64.
  EXPECT_NE(host.requests[0].body->find(R"(<DOCUMENT filename="norva-report.pdf" title="Norva">)"
                                        "<CONTENT>JVBERg==</CONTENT>"),
            std::string::npos);
}

TEST(MeridianTransport, DocumentsAreRetriedAfterLostAnswersOnly) {
  testing::TestConnectorHost host;
  // No base address is set, so the call uses the default one, which the URL check below pins down.
  host.settings = {{"loanspq_api_user_id", "api"}, {"loanspq_api_password", "secret"}};
  // Three failures use up all the attempts. The error then reports the count, not the text of the
  // last reset.
  host.script = {testing::transport_failure("reset 1"), testing::transport_failure("reset 2"),
                 testing::transport_failure("reset 3")};
  try {
    call(host, "fetch_documents", R"({"app_num": 1, "app_type": "VL"})");
    FAIL() << "no failure";
  } catch (const ConnectorError& e) {
    EXPECT_EQ(std::string(e.what()), "MeridianLink transport failed after 3 attempt(s)");
    EXPECT_EQ(e.kind(), ConnectorErrorKind::Transport);
    EXPECT_EQ(e.attempts(), 3u);
  }
  // There are two pauses for three attempts: the waits fall between attempts, and none follows the
  // last one.
  EXPECT_EQ(host.waits(), (std::vector<std::chrono::milliseconds>{250ms, 1000ms}));
  EXPECT_EQ(host.requests[0].url,
            "https://demo.loanspq.com/services/docs/GetAppDocs/GetAppDocs.aspx");

  // Other operations are sent once: the host's failure is the result.
  host.requests.clear();
  host.script = {testing::transport_failure("reset 4")};
  // The text is the host's own, without the `transport failed after` wording that the repeated
  // operation puts around its failures.
  EXPECT_EQ(failure([&] { call(host, "add_comment", R"({"loan_number": 1, "comment": "c"})"); }),
            "reset 4");
  EXPECT_EQ(host.requests.size(), 1u);
}

}  // namespace
}  // namespace norva::connectors
