// The "sync1" connector: sign-in and the token cache, the retries, the texts of refusing
// answers, the reads and read-only GraphQL, through scripted exchanges and a fake Sync1 on
// 127.0.0.1. The token cache is the process's: each test uses base URLs of its own.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "norva-connectors/src/lib/connector.hpp"
#include "norva-connectors/src/lib/settings.hpp"
#include "norva-connectors/src/loan_system/sync1/changes.hpp"
#include "norva-connectors/src/loan_system/sync1/client.hpp"
#include "norva-connectors/src/loan_system/sync1/files.hpp"
#include "norva-connectors/src/loan_system/sync1/graphql.hpp"
#include "norva-connectors/src/loan_system/sync1/search.hpp"
#include "norva-connectors/src/spec/context.hpp"
#include "norva-connectors/src/spec/error.hpp"
#include "norva-connectors/testing/fake_sync1.hpp"
#include "norva-connectors/testing/test_connector_host.hpp"
#include "norva-crypto/src/hash.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-sdk/src/kit_host_kind.hpp"

namespace norva::connectors {
namespace {

using namespace std::chrono_literals;
using Headers = std::vector<std::pair<std::string, std::string>>;
using testing::answer;
using testing::transport_failure;

// The usual first scripted answer of a test: it grants tok-1 for 3600 s, so later calls on the
// same base and login go out with "Bearer tok-1" and need no sign-in answer of their own in the
// script.
constexpr std::string_view kSignInAnswer = R"({"access_token":"tok-1","expires_in":3600})";

// Runs one operation through the connector that the registry finds under "sync1", not through its
// functions directly, so argument checks, sign-in and sending are all in play. Arguments and
// result cross as JSON text, which lets a test compare strings; object members come out in
// alphabetical order. Each call gets a new context, so a token that survives from one call to the
// next doesn't come from there.
std::string sync1_call(testing::TestConnectorHost& host, std::string_view operation,
                       std::string_view args = "{}") {
  return json::to_string(find_connector("sync1")->call(host, new_connector_context(), operation,
                                                       json::parse(args), {}));
}

// Turns an expected exception into its text. A call that unexpectedly succeeds gives "(no
// failure)", which then shows up in the failed comparison; something thrown that isn't a
// std::exception goes on to the test runner.
template <class F>
std::string sync1_failure(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no failure)";
}

// Replaces the whole settings map, so the optional settings (lender code, GraphQL address, web app
// address) are absent until a test adds them after this call. A second user name on the same base
// gives a second login for the token cache.
void configure(testing::TestConnectorHost& host, std::string base, std::string user = "ann") {
  host.settings = {{"sync1_base_url", std::move(base)},
                   {"sync1_username", std::move(user)},
                   {"sync1_password", "pw"}};
}

std::string ua() { return std::string(sdk::user_agent()); }

// Follows one token from sign-in to staleness. The first script holds three answers for two
// operations: the login, then one read each. A second login would take the "[]" meant for
// get_dealers, and the request count and addresses would no longer fit.
TEST(Sync1SignIn, OneSignInServesTheCallsOfItsLifetime) {
  testing::TestConnectorHost host;
  // The two trailing slashes must be gone before a path is joined on; the addresses expected below
  // have a single slash between host and "api".
  configure(host, "https://signin.example.org//");
  // The lender code from the settings is the default for a call. The second call passes " LC1 " as
  // an argument, which is trimmed and takes the place of LC9 for that request.
  host.settings["sync1_lender_code"] = "LC9";
  host.script = {answer(200, std::string(kSignInAnswer)), answer(200, "[1,2]"), answer(200, "[]")};
  EXPECT_EQ(sync1_call(host, "get_branches"), "[1,2]");
  EXPECT_EQ(sync1_call(host, "get_dealers", R"({"lender_code": " LC1 "})"), "[]");
  ASSERT_EQ(host.requests.size(), 3u);
  EXPECT_EQ(host.requests[0].url, "https://signin.example.org/api/login");
  EXPECT_EQ(host.requests[0].headers,
            (Headers{{"Content-Type", "application/json"}, {"user-agent", ua()}}));
  EXPECT_EQ(host.requests[0].body, R"({"password":"pw","username":"ann"})");
  EXPECT_EQ(host.requests[1].url, "https://signin.example.org/api/branches");
  // The headers are compared as an ordered list, so their order is part of the expectation.
  // LenderCode is added last, which is why the next check can look at back().
  EXPECT_EQ(host.requests[1].headers, (Headers{{"Authorization", "Bearer tok-1"},
                                               {"Accept", "application/json"},
                                               {"user-agent", ua()},
                                               {"LenderCode", "LC9"}}));
  EXPECT_EQ(host.requests[2].headers.back(),
            (std::pair<std::string, std::string>{"LenderCode", "LC1"}));

  // 3540 s later the token is stale and the next call signs in again.
  host.env.clock.advance(3540s);
  // This sign-in answer has no expires_in, which is accepted. The requests of the first part
  // weren't cleared, so index 3 is the new login and index 4 the read that carries tok-2.
  host.script = {answer(200, R"({"access_token":"tok-2"})"), answer(200, "[]")};
  EXPECT_EQ(sync1_call(host, "get_branches"), "[]");
  EXPECT_EQ(host.requests[4].headers[0].second, "Bearer tok-2");
}

// The cached lifetime is kept shorter than the one granted. The figures fit sixty seconds less,
// but not under half: 3600 gives 3540, while 100 would keep just 40 and so gets 50, and 61 gets 30
// in whole seconds. One second stays one, as half of it would round to zero. Zero, a negative
// number, a fraction or a number in quotes counts as no usable lifetime and gives 300.
TEST(Sync1SignIn, TokenLifetimes) {
  const std::pair<std::string_view, int64_t> cases[] = {
      {"3600", 3540}, {"100", 50}, {"61", 30},   {"90", 45},      {"1", 1},
      {"0", 300},     {"-5", 300}, {"2.5", 300}, {"\"60\"", 300},
  };
  for (const auto& [text, seconds] : cases) {
    const json::Value value = json::parse(text);
    EXPECT_EQ(sync1_token_lifetime(&value), seconds) << text;
  }
  // A null pointer stands for an answer without the member, and is treated like an unusable value.
  EXPECT_EQ(sync1_token_lifetime(nullptr), 300);
}

// Each way a sign-in can fail must reach the caller as NotSent, since the read it was needed for
// hasn't gone out. All cases share one base address: a failed sign-in leaves no token behind, so
// the next case starts with a sign-in again.
TEST(Sync1SignIn, FailuresAreNotSentWithTheirCause) {
  testing::TestConnectorHost host;
  configure(host, "https://fail.example.org");
  // Plays one script against get_branches and returns the error text. Another exception type than
  // ConnectorError isn't caught here and fails the test, so the type is checked along with the
  // kind.
  const auto outcome = [&](std::vector<testing::ScriptedExchange> script) {
    host.script = {script.begin(), script.end()};
    try {
      sync1_call(host, "get_branches");
    } catch (const ConnectorError& e) {
      EXPECT_EQ(e.kind(), ConnectorErrorKind::NotSent);
      // The cause is shown with the message, and said once.
      EXPECT_EQ(std::string(e.what()), chain_text(e));
      return chain_text(e);
    }
    return std::string("(no failure)");
  };
  const std::string prefix = "Sync1 sign-in failed before the request was sent: ";
  // Three lost exchanges use up the three attempts, and the text carries the reason of the last
  // one, r3, rather than the first.
  EXPECT_EQ(outcome({transport_failure("r1"), transport_failure("r2"), transport_failure("r3")}),
            prefix + "Sync1 transport failed after 3 attempt(s): r3");
  // The answer holds a token as well, yet must_change_password decides: the token isn't used and
  // the user is told to change the password.
  EXPECT_EQ(outcome({answer(200, R"({"must_change_password":true,"access_token":"t"})")}),
            prefix +
                "Sync1 user password must be changed before the API can be used "
                "(must_change_password). Rotate it in Sync1, then retry.");
  // An empty access_token is handled like a missing one; otherwise the reads would go out with a
  // bearer header that has nothing in it.
  EXPECT_EQ(outcome({answer(200, R"({"access_token":""})")}),
            prefix + "Sync1 login response had no access_token");
  EXPECT_EQ(outcome({answer(401, R"({"title":"Bad login"})")}),
            prefix + "Sync1 login failed: HTTP 401 \u2014 Bad login");
  // From here the scripts are empty, because these faults are found in the settings before an
  // exchange takes place. The password is put back before the address is changed, so each case has
  // one fault and one possible message.
  host.settings.erase("sync1_password");
  EXPECT_EQ(outcome({}), prefix +
                             "Sync1 credentials are not configured. Set a user login "
                             "(sync1_username / sync1_password) in the app's Connected systems "
                             "settings.");
  host.settings["sync1_password"] = "pw";
  host.settings["sync1_base_url"] = "http://sync1.example.org";
  EXPECT_EQ(outcome({}),
            prefix + "Sync1 base URL must start with https:// (got http://sync1.example.org).");
}

// Two hosts stand for two users of the same base address. They share the process's token cache, so
// what a 401 does to one login can be seen from the other. Bob signs in first to have a token in
// the cache when Ann's is refused.
TEST(Sync1Send, A401SignsInAfreshOnce) {
  testing::TestConnectorHost other;
  configure(other, "https://refused.example.org", "bob");
  other.script = {answer(200, R"({"access_token":"bob-1"})"), answer(200, "[]")};
  sync1_call(other, "get_branches");

  testing::TestConnectorHost host;
  configure(host, "https://refused.example.org");
  // Login, refused read, second login, refused read. The second 401 ends the call, and its body
  // "no" is what the error quotes; without that limit a login that is always refused would go
  // round for ever.
  host.script = {answer(200, R"({"access_token":"old"})"), answer(401, ""),
                 answer(200, R"({"access_token":"fresh"})"), answer(401, "no")};
  EXPECT_EQ(sync1_failure([&] { sync1_call(host, "get_branches"); }),
            "Sync1 /api/branches unauthorized: HTTP 401 \u2014 no");
  EXPECT_EQ(host.requests.size(), 4u);
  EXPECT_EQ(host.requests[3].headers[0].second, "Bearer fresh");
  // The fresh token stays; the other user's token of this base went with the 401.
  host.script = {answer(200, "[]")};
  // The script has one answer and no login, so this call succeeds just because the fresh token is
  // still cached, although the last read with it was refused with a 401.
  sync1_call(host, "get_branches");
  EXPECT_EQ(host.requests.back().headers[0].second, "Bearer fresh");
  // Bob's script starts with a login answer. Had bob-1 still been cached, that answer would have
  // gone to the read and the header would show the old token.
  other.script = {answer(200, R"({"access_token":"bob-2"})"), answer(200, "[]")};
  sync1_call(other, "get_branches");
  EXPECT_EQ(other.requests.back().headers[0].second, "Bearer bob-2");

  // A 403 never signs in again.
  host.requests.clear();
  host.script = {answer(403, "")};
  EXPECT_EQ(sync1_failure([&] { sync1_call(host, "get_dealers"); }),
            "Sync1 /api/dealers unauthorized: HTTP 403");
  EXPECT_EQ(host.requests.size(), 1u);
}

// Lost exchanges and 429 answers each have their own allowance of three tries. Here two of each
// occur in one call: four failed sends, more than either allowance, and the fifth still delivers
// the result.
TEST(Sync1Send, TransportAnd429RetriesAreCountedApart) {
  testing::TestConnectorHost host;
  configure(host, "https://retries.example.org");
  host.script = {answer(200, std::string(kSignInAnswer)),
                 transport_failure("a"),
                 transport_failure("b"),
                 answer(429, ""),
                 answer(429, ""),
                 answer(200, "[7]")};
  EXPECT_EQ(sync1_call(host, "get_branches"), "[7]");
  // The last four waits belong to the four failures: 250 ms and 1000 ms after the two lost
  // exchanges, then again 250 ms and 1000 ms after the two 429s. The return to 250 shows that the
  // second count starts from its beginning.
  EXPECT_EQ(host.waits(),
            (std::vector<std::chrono::milliseconds>{0ms, 250ms, 1000ms, 250ms, 1000ms}));
  // The token is still cached, so the script has no login. The third 429 in a row is passed on as
  // the failure, with the detail text of that last answer.
  host.script = {answer(429, ""), answer(429, ""), answer(429, R"({"detail":"slow down"})")};
  EXPECT_EQ(sync1_failure([&] { sync1_call(host, "get_branches"); }),
            "Sync1 rate limit hit (429) on /api/branches: HTTP 429 \u2014 slow down");
}

TEST(Sync1Answers, ProblemTexts) {
  // 5001 bytes of text that isn't JSON. It is quoted as it stands, but cut after 800 bytes so that
  // an error page doesn't flood the message.
  std::string html = "<html>" + std::string(4990, 'x') + "</ht>";
  // The two-byte letter takes up bytes 800 and 801, so the cut at 800 falls inside it. It is
  // dropped whole and 799 bytes remain; keeping its first half would make the message invalid
  // UTF-8.
  std::string straddling = std::string(799, 'a') + "\u00e9" + "tail";
  // For a JSON object the title or the detail leads, followed by the errors in the order of their
  // keys: "a" before "b", though the input has them the other way. From an array the strings are
  // joined and the number 1 is left out; an object or a lone string is shown as JSON, quotes
  // included. An array as the whole body is quoted as plain text, and a blank body leaves the
  // status alone.
  const std::pair<HttpReply, std::string> cases[] = {
      {{R"({"title":"Invalid","errors":{"b":["x",1,"y"],"a":{"k":true}}})", 400},
       R"(HTTP 400 — Invalid | a: {"k":true} | b: x; y)"},
      {{R"({"detail":"gone","errors":{"c":"s"}})", 410}, R"(HTTP 410 — gone | c: "s")"},
      {{html, 502}, "HTTP 502 — " + html.substr(0, 800)},
      {{straddling, 502}, "HTTP 502 — " + std::string(799, 'a')},
      {{"  \n", 500}, "HTTP 500"},
      {{"[1]", 500}, "HTTP 500 — [1]"},
  };
  for (const auto& [reply, text] : cases) EXPECT_EQ(sync1_problem_text(reply), text) << reply.body;
}

// A table of reads, each on a token obtained beforehand. With the sign-in out of the way, a case
// sends one request or, where its arguments are refused, none.
TEST(Sync1Reads, ArgumentsPathsAndAnswers) {
  testing::TestConnectorHost host;
  configure(host, "https://reads.example.org");
  host.script = {answer(200, std::string(kSignInAnswer)), answer(200, "[]")};
  // The arguments are an array instead of an object, which a read without required arguments
  // accepts.
  sync1_call(host, "get_dealers", "[]");  // the sign-in and a first read
  struct Case {
    std::string_view operation;
    std::string_view args;
    std::optional<testing::ScriptedExchange> reply;  // none: nothing may be sent
    std::string_view path;
    // The result or the error text in full. An outcome that ends in ": " is a beginning only: what
    // follows it is the parser's own wording, which this test doesn't pin down.
    std::string outcome;
  };
  const std::string id_message = "connect(get_application): provide a numeric `application_id`.";
  // Ids may be numbers or digit strings. A string is trimmed but keeps its zeros, so " 0042 " asks
  // for 0042, while -1, 4.2 and "12a" are refused unsent. A 404 on a single item is the result
  // null, not a failure. A blank code type asks for all codes, and values in the query are
  // percent-encoded, so "a&b" can't start a second parameter. The connection test counts branches
  // in an array; an answer that is an object counts as 0.
  const Case cases[] = {
      {"get_application", R"({"application_id": 42})", answer(200, R"({"id":42})"),
       "/api/applications/42", R"({"id":42})"},
      {"get_application", R"({"application_id": " 0042 "})", answer(404, ""),
       "/api/applications/0042", "null"},
      {"get_application", R"({"application_id": -1})", std::nullopt, "", id_message},
      {"get_application", R"({"application_id": 4.2})", std::nullopt, "", id_message},
      {"get_application", R"({"application_id": ""})", std::nullopt, "", id_message},
      {"get_application", R"({"application_id": 7})", answer(500, ""), "/api/applications/7",
       "Sync1 get_application failed: HTTP 500"},
      {"get_application", R"({"application_id": 7})", answer(200, "<html>"), "/api/applications/7",
       "Sync1 get_application returned an unreadable body: "},
      {"get_latest_decision", R"({"application_id": 7})", answer(404, ""),
       "/api/applications/7/decisions/latest", "null"},
      {"get_branches", "{}", answer(500, "oops"), "/api/branches",
       "Sync1 /api/branches failed: HTTP 500 \u2014 oops"},
      {"get_codes", R"({"type": "loan purpose"})", answer(200, "[]"),
       "/api/codes?codeType=loan%20purpose", "[]"},
      {"get_codes", R"({"type": "   "})", answer(200, "[]"), "/api/codes/all", "[]"},
      {"get_loan_product", R"({"id": "12a"})", std::nullopt, "",
       "connect(get_loan_product): provide a numeric `id`."},
      {"get_crosssells", R"({"application_id": 3, "type": "a&b"})", answer(200, "{}"),
       "/api/applications/3/crosssells?crossSellType=a%26b", "{}"},
      {"test_connection", "{}", answer(200, R"({"items":[1]})"), "/api/branches",
       R"({"baseUrl":"https://reads.example.org","branches":0,"ok":true})"},
      {"search_applicants", R"({"lastName": "Smith", "lender_code": "L7"})",
       answer(400, R"({"title":"bad"})"), "/api/applicants/search",
       "Sync1 /api/applicants/search rejected the query (400): HTTP 400 \u2014 bad"},
  };
  for (const Case& c : cases) {
    // Requests and leftover answers are cleared for each row, so that the count and index 0 below
    // speak of this row alone.
    host.requests.clear();
    host.script.clear();
    if (c.reply) host.script.push_back(*c.reply);
    std::string outcome;
    try {
      outcome = sync1_call(host, c.operation, c.args);
    } catch (const std::exception& e) {
      outcome = e.what();
    }
    if (c.outcome.ends_with(": ")) {
      EXPECT_TRUE(outcome.starts_with(c.outcome)) << c.operation << " " << outcome;
    } else {
      EXPECT_EQ(outcome, c.outcome) << c.operation << " " << c.args;
    }
    // An ASSERT and not an EXPECT, since the check after it reads requests[0] and must not be
    // reached when nothing was sent.
    ASSERT_EQ(host.requests.size(), c.reply ? 1u : 0u) << c.operation << " " << c.args;
    if (c.reply) {
      EXPECT_EQ(host.requests[0].url, "https://reads.example.org" + std::string(c.path));
    }
  }
  // search_applicants: lender_code travels in the header, not the body.
  host.requests.clear();
  // A header can't be seen in the table above, so the search is sent once more. A body adds
  // Content-Type, which comes before LenderCode; the lender code must also be taken out of the
  // arguments, as the rest of them is sent as the query.
  host.script = {answer(200, "[]")};
  sync1_call(host, "search_applicants", R"({"lastName": "Smith", "lender_code": "L7"})");
  EXPECT_EQ(host.requests[0].body, R"({"lastName":"Smith"})");
  EXPECT_EQ(host.requests[0].headers, (Headers{{"Authorization", "Bearer tok-1"},
                                               {"Accept", "application/json"},
                                               {"user-agent", ua()},
                                               {"Content-Type", "application/json"},
                                               {"LenderCode", "L7"}}));
}

// The ping has to work without a usable login, so the script has no sign-in answer and the user
// agent is the sole header. A lost exchange is tried again, but a 503 is a result: it shows that
// something answered, and its body is returned trimmed.
TEST(Sync1Reads, PingIsUnauthenticated) {
  testing::TestConnectorHost host;
  configure(host, "https://ping.example.org/");
  host.script = {transport_failure("x"), answer(503, " down ")};
  EXPECT_EQ(sync1_call(host, "ping"), R"({"body":"down","status":503})");
  ASSERT_EQ(host.requests.size(), 2u);
  EXPECT_EQ(host.requests[1].url, "https://ping.example.org/");
  EXPECT_EQ(host.requests[1].headers, (Headers{{"user-agent", ua()}}));
}

TEST(Sync1GraphQl, TheExchangeAndTheReadOnlyRule) {
  testing::TestConnectorHost host;
  configure(host, "https://graphql.example.org/");
  host.script = {answer(200, std::string(kSignInAnswer)), answer(200, "[]")};
  sync1_call(host, "get_dealers", "[]");
  // An empty errors list is no failure, whereas one entry is, whatever the data says. On success
  // the data member alone is returned, null included; an answer with no data member is returned
  // whole, so that its content isn't lost.
  const std::pair<std::string_view, std::string> answers[] = {
      {R"({"errors":[],"data":{"a":1}})", R"({"a":1})"},
      {R"({"errors":[{"message":"no"}],"data":null})",
       R"(Sync1 GraphQL errors: [{"message":"no"}])"},
      {R"({"other":1})", R"({"other":1})"},
      {R"({"data":null})", "null"},
  };
  for (const auto& [body, outcome] : answers) {
    host.script = {answer(200, std::string(body))};
    std::string got;
    try {
      got = sync1_call(host, "graphql", R"({"query": "{ a }"})");
    } catch (const std::exception& e) {
      got = e.what();
    }
    EXPECT_EQ(got, outcome) << body;
  }
  // Without a setting of its own the GraphQL address is the base plus "/graphql". The call gave no
  // variables, yet an empty object is sent for them.
  EXPECT_EQ(host.requests.back().url, "https://graphql.example.org/graphql");
  EXPECT_EQ(host.requests.back().body, R"({"query":"{ a }","variables":{}})");

  // The address from the settings is used as it is, with nothing joined on. The token belongs to
  // the base address and login, so the change of address calls for no new sign-in and the script
  // holds just the data.
  host.settings["sync1_graphql_url"] = "https://gql.example.org/v2";
  host.script = {answer(200, R"({"data":{"applications":{}}})")};
  // The answer has no application in it, which gives null rather than an error. The numeric id 5
  // travels as the string "5" in the variables.
  EXPECT_EQ(sync1_call(host, "get_application_requirements", R"({"application_id": 5})"), "null");
  EXPECT_EQ(host.requests.back().url, "https://gql.example.org/v2");
  EXPECT_NE(host.requests.back().body->find(R"("variables":{"id":"5"})"), std::string::npos);

  // The check must read the document as GraphQL and not search it for a word. "mutation" inside a
  // string, as a variable's type or with a capital letter starts no change operation. It does
  // count after a comment, after a byte order mark, or as a second operation behind a harmless
  // query. In the last row the brace inside the block string must not close the selection, and the
  // comma between the operations has to be skipped like a space.
  const std::pair<std::string_view, bool> documents[] = {
      {"query { a }", false},
      {"{ a }", false},
      {"Mutation { a }", false},
      {"fragment F on A { b } query { ...F }", false},
      {"query { a(x: \"mutation {\") }", false},
      {"query Q($m: mutation) { a }", false},
      {"  mutation { a }", true},
      {"# read\nmutation { a }", true},
      {"\xEF\xBB\xBFsubscription { a }", true},
      {"query { a } mutation { b }", true},
      {"query { a(s: \"\"\" } \"\"\") } , mutation { b }", true},
  };
  for (const auto& [document, refused] : documents) {
    EXPECT_EQ(graphql_has_change_operation(document), refused) << document;
  }
  // The log is emptied so that the last check can prove the refusal came before sending; a change
  // operation must not leave the process through the read operation.
  host.requests.clear();
  EXPECT_EQ(
      sync1_failure([&] { sync1_call(host, "graphql", R"({"query": "# x\nmutation { a }"})"); }),
      "connect(graphql): only query documents are allowed \u2014 Sync1's GraphQL is "
      "read-only and the `graphql` op is classified Effect::Read.");
  EXPECT_TRUE(host.requests.empty());
}

// Does the sign-in over a real socket, where the scripted host can't show what the HTTP layer
// makes of a request. The base address gets an extra slash, and the result shows it without.
TEST(Sync1FakeServer, TheSignInRequestAsSent) {
  testing::FakeSync1 fake;
  testing::TestConnectorHost host;
  host.use_real_http(chat_host::ExtraCaBundle{});
  configure(host, fake.base_url() + "/");
  EXPECT_EQ(sync1_call(host, "test_connection"),
            R"({"baseUrl":")" + fake.base_url() + R"(","branches":1,"ok":true})");
  const std::vector<testing::FakeRequest> seen = fake.requests();
  // The login and one read. The fake's calls() lists the read alone, so the login has to be
  // checked through requests().
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/api/login");
  // Names are gathered as they were sent and compared with case, so "Content-Type" and
  // "user-agent" must arrive in exactly this spelling. The three names that must be absent belong
  // to the reads.
  std::vector<std::string> names;
  for (const auto& [name, value] : seen[0].headers) names.push_back(name);
  // What HTTP itself adds (Host, Content-Length, the connection's own) beside the two headers.
  for (std::string_view name : {"Authorization", "Accept", "LenderCode"}) {
    EXPECT_EQ(std::count(names.begin(), names.end(), std::string(name)), 0) << name;
  }
  EXPECT_NE(std::find(names.begin(), names.end(), "Content-Type"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "user-agent"), names.end());
  EXPECT_EQ(seen[0].body, R"({"password":"pw","username":"ann"})");
  EXPECT_EQ(fake.calls(), (std::vector<std::string>{"GET /api/branches"}));
}

// Follows a comment from its arguments to the patch that is sent, then tests the length limit and
// the refusals.
TEST(Sync1Changes, CommentsAreAttributedCountedAndStamped) {
  testing::TestConnectorHost host;
  configure(host, "https://comments.example.org");
  // The quarter second is there to be dropped: both the result and the patch carry the time in
  // whole seconds.
  host.env.clock.set_now(std::chrono::system_clock::time_point(1718000000s) + 250ms);
  host.script = {answer(200, std::string(kSignInAnswer)), answer(204, "")};
  // The comment and type are trimmed, the type is matched without regard to case and sent as
  // "Dealer", and the id "77" is reported as a number. CR and LF in the author each become a
  // space, hence the two spaces in "Ann  Lee": a line break there could make up a line of its own
  // below the comment. The length 62 is the 13 units of the comment, a line break, and 48 for the
  // attribution line.
  EXPECT_EQ(
      sync1_call(host, "add_comment",
                 R"({"application_id": "77", "comment": " line 1\nline 2 ", "type": " DEALER ",
                           "author": "Ann\r\nLee"})"),
      R"({"applicationId":77,"length":62,"sync1User":"ann","timestampUtc":"2024-06-10T06:13:20Z","type":"Dealer"})");
  const testing::RecordedRequest& patch = host.requests.back();
  EXPECT_EQ(patch.method, "PATCH");
  EXPECT_EQ(patch.url, "https://comments.example.org/api/applications/77");
  // Index 3 follows Authorization, Accept and user-agent. The media type is the one for JSON
  // Patch, not plain JSON.
  EXPECT_EQ(patch.headers[3],
            (std::pair<std::string, std::string>{"Content-Type", "application/json-patch+json"}));
  // The path "/comments/-" appends to the list, so existing comments stay as they are. The raw
  // string needs its x delimiter because the text itself contains a parenthesis followed by a
  // quote, which would otherwise end it.
  EXPECT_EQ(
      patch.body,
      R"x([{"op":"add","path":"/comments/-","value":{"message":"line 1\nline 2\n— Posted via Norva by Ann  Lee (Sync1 login ann)","timestampUtc":"2024-06-10T06:13:20Z","type":"Dealer"}}])x");

  // 4000 UTF-16 units with the attribution pass, one more is refused before sending; a
  // character beyond U+FFFF counts two.
  const size_t attribution = std::string_view("\n— Posted via Norva (Sync1 login ann)").size() - 2;
  // Builds a comment that reaches the wanted total once the attribution is added. The dash is
  // three bytes in UTF-8 but one UTF-16 unit, hence the 2 taken off above; the attribution is 37
  // units and the emoji 2, so a total of 4000 needs 3961 letters. Counted in bytes or in code
  // points, the emoji would give another total.
  const auto comment_of = [&](size_t units) {
    return "\U0001F600" + std::string(units - attribution - 2, 'x');
  };
  host.script = {answer(200, "")};
  EXPECT_NE(sync1_call(host, "add_comment",
                       R"({"application_id": 1, "comment": ")" + comment_of(4000) + R"("})")
                .find(R"("length":4000)"),
            std::string::npos);
  // Cleared here and checked at the end of the test, so the comment that is one unit too long and
  // all the refusals after it are shown to send nothing.
  host.requests.clear();
  EXPECT_EQ(sync1_failure([&] {
              sync1_call(host, "add_comment",
                         R"({"application_id": 1, "comment": ")" + comment_of(4001) + R"("})");
            }),
            "connect(add_comment): the comment with its attribution line is 4001 characters; "
            "Sync1 allows 4000. Shorten the comment.");
  // The refused type is echoed as JSON, so the number 5 and the string "note" can be told apart. A
  // comment of spaces counts as empty, and an id of 1.5 isn't rounded.
  const std::pair<std::string_view, std::string> refusals[] = {
      {R"({"application_id": 1, "comment": "c", "type": 5})",
       "connect(add_comment): `type` must be \"journal\" or \"dealer\", got 5."},
      {R"({"application_id": 1, "comment": "c", "type": "note"})",
       "connect(add_comment): `type` must be \"journal\" or \"dealer\", got \"note\"."},
      {R"({"application_id": 1, "comment": "  "})",
       "connect(add_comment): provide a non-empty `comment`."},
      {R"({"application_id": 1.5, "comment": "c"})",
       "connect(add_comment): provide a numeric `application_id`."},
  };
  for (const auto& [args, message] : refusals) {
    const std::string_view sent = args;  // a lambda may not capture a structured binding
    EXPECT_EQ(sync1_failure([&] { sync1_call(host, "add_comment", sent); }), message) << args;
  }
  EXPECT_TRUE(host.requests.empty());
  // A control character, DEL and the Unicode line separator: nothing printable is left, and the
  // result is no text at all instead of an empty one.
  EXPECT_EQ(one_line_text("\x01\x7f\u2028"), std::nullopt);
}

// Changes go out once. A repeat after a lost answer could carry out the same change twice, so
// unlike the reads they get no second attempt on a transport failure.
TEST(Sync1Changes, StatusesAndSingleSends) {
  testing::TestConnectorHost host;
  configure(host, "https://changes.example.org");
  host.script = {answer(200, std::string(kSignInAnswer)), answer(200, "[]")};
  // Puts the token into the cache, so that the single request counted for each case below is the
  // change itself.
  sync1_call(host, "get_dealers");
  struct Case {
    std::string_view operation;
    std::string_view args;
    testing::ScriptedExchange reply;
    std::string outcome;
  };
  // Statuses get a wording for their operation: 409 is a conflict on create, but a funded
  // application on update. An update answered with 204 has no body to return, so a small result
  // with the id is made up; with 200 the server's own body is passed on. The last row says 1
  // attempt where a read would say 3, and the reason "lost" isn't part of this text.
  const Case cases[] = {
      {"create_application", R"({"application": null})", answer(201, R"({"id":9})"), R"({"id":9})"},
      {"create_application", R"({"application": {}})", answer(409, "dup"),
       "Sync1 create_application conflict (409): HTTP 409 \u2014 dup"},
      {"create_application", R"({"application": {}})", answer(400, ""),
       "Sync1 create_application rejected the payload (400): HTTP 400"},
      {"submit_decision", R"({"application_id": 3, "decision": {"a": 1}})", answer(423, ""),
       "Sync1 submit_decision \u2014 application locked (423): HTTP 423"},
      {"submit_decision", R"({"application_id": 3, "decision": {}})", answer(500, ""),
       "Sync1 submit_decision failed: HTTP 500"},
      {"update_application", R"({"application_id": "3", "patch": []})", answer(204, ""),
       R"({"id":"3","ok":true})"},
      {"update_application", R"({"application_id": 3, "patch": []})", answer(200, R"({"v":2})"),
       R"({"v":2})"},
      {"update_application", R"({"application_id": 3, "patch": []})", answer(409, ""),
       "Sync1 update_application conflict \u2014 application funded (409): HTTP 409"},
      {"add_comment", R"({"application_id": 3, "comment": "c"})", answer(400, ""),
       "Sync1 add_comment \u2014 the application failed Sync1's validation, so the comment was "
       "not added; the cause can be other data on the application (400): HTTP 400"},
      {"submit_decision", R"({"application_id": 3, "decision": {}})", transport_failure("lost"),
       "Sync1 transport failed after 1 attempt(s)"},
  };
  for (const Case& c : cases) {
    host.requests.clear();
    host.script = {c.reply};
    std::string outcome;
    try {
      outcome = sync1_call(host, c.operation, c.args);
    } catch (const std::exception& e) {
      outcome = e.what();
    }
    EXPECT_EQ(outcome, c.outcome) << c.operation << " " << c.args;
    EXPECT_EQ(host.requests.size(), 1u) << c.operation << " " << c.args;
  }
  EXPECT_EQ(
      sync1_failure([&] { sync1_call(host, "update_application", R"({"application_id": 3})"); }),
      "connect(update_application): provide a `patch` array (JSON Patch: [{op,path,value}, ...]).");
  // A null application is a given value, not a missing argument, and reaches the server as the
  // body null. A missing patch, as just above, is refused.
  host.requests.clear();
  host.script = {answer(201, "{}")};
  sync1_call(host, "create_application", R"({"application": null})");
  EXPECT_EQ(host.requests[0].body, "null");
}

// Tests how search arguments become the request body. It calls sync1_search directly, so no host,
// script or token is involved.
TEST(Sync1Search, TheBodyOfTheArguments) {
  const std::string columns =
      R"("columns":["applicationId","applicantId","applicantName","applicantFirstName",)"
      R"("applicantLastName","applicantRole","applicantMemberNumber","status","loanProduct",)"
      R"("submitted","lastUpdatedTime","lastStateChangedDate","amountRequested","totalEstimate",)"
      R"("fundingRequirementsComplete","branch","dealerName","vin","source")";
  // The social security number is a column of its own at the end of the list, and is asked for
  // just when the arguments call for it.
  const std::string with_ssn = columns + R"(,"applicantSocialSecurityNumber"])";
  const std::string plain = columns + "]";
  const std::string sort = R"("sort":[{"dir":"Desc","field":"lastUpdatedTime"}])";
  // The expected text of one equality filter. The doubled braces are fmt's way of writing a single
  // brace.
  const auto eq = [](std::string_view field, std::string_view value) {
    return fmt::format(R"({{"field":"{}","operator":"Equal","value":"{}"}})", field, value);
  };
  // Puts the expected body together in the alphabetical order in which members are written:
  // columns, filter, the extra members, sort, take. A text member would have to come after take,
  // so the case that has one is written out by hand.
  const auto body = [&](std::string_view members, std::string_view filter = {}, bool ssn = false,
                        std::string_view take = "50") {
    std::string out = "{" + (ssn ? with_ssn : plain);
    if (!filter.empty())
      out += R"(,"filter":{"filters":[)" + std::string(filter) + R"(],"logic":"and"})";
    out += members;
    out += "," + sort + R"(,"take":)" + std::string(take) + "}";
    return out;
  };
  // A take of 500 is kept, while -1, 10.5 and "20" fall back to 50; a skip given as a string is
  // left out, but 0 is sent. Filtering by number takes the digits alone and adds that column even
  // with include_ssn false. A status that isn't blank wins over state. In the id list numbers and
  // strings both count, true and the empty string don't, and roles keep their spaces. A filter,
  // columns or sort given outright replaces the built one, even when null, so last_name has no
  // effect there.
  const std::pair<std::string_view, std::string> cases[] = {
      {"{}", body("")},
      {R"({"take": 500, "skip": "3"})", body("", "", false, "500")},
      {R"({"take": -1, "skip": 0, "text": " jo "})",
       "{" + plain + R"(,"skip":0,)" + sort + R"(,"take":50,"text":"jo"})"},
      {R"({"take": 10.5})", body("")},
      {R"({"take": "20"})", body("")},
      {R"({"last_name": "smith"})",
       body(
           "",
           R"({"filters":[{"field":"applicantLastName","operator":"StartsWith","value":"SMITH"},)"
           R"({"field":"applicantLastName","operator":"StartsWith","value":"Smith"},)"
           R"({"field":"applicantLastName","operator":"StartsWith","value":"smith"}],"logic":"or"})")},
      {R"({"member_number": "12345"})", body("", eq("applicantMemberNumber", "12345"))},
      {R"({"ssn": "123-45 6789"})",
       body("", eq("applicantSocialSecurityNumber", "123456789"), true)},
      {R"({"ssn": "n/a", "include_ssn": false})",
       body("", eq("applicantSocialSecurityNumber", ""), true)},
      {R"({"include_ssn": true})", body("", "", true)},
      {R"({"state": "1", "status": " "})", body("", eq("status", "1"))},
      {R"({"state": "1", "status": "2"})", body("", eq("status", "2"))},
      {R"({"application_ids": [101, "102", true, ""]})",
       body("", R"({"filters":[)" + eq("applicationId", "101") + "," + eq("applicationId", "102") +
                    R"(],"logic":"or"})")},
      {R"({"roles": [" Primary "]})",
       body("", R"({"filters":[)" + eq("applicantRole", " Primary ") + R"(],"logic":"or"})")},
      {R"({"filter": null, "last_name": "x", "columns": []})",
       R"({"columns":[],"filter":null,)" + sort + R"(,"take":50})"},
      {R"({"sort": null})", "{" + plain + R"(,"sort":null,"take":50})"},
  };
  for (const auto& [args, expected] : cases) {
    EXPECT_EQ(json::to_string(sync1_search(json::parse(args))), expected) << args;
  }
  // Full case mappings: "ß" upper-cases to "SS".
  json::Value::Array filters;
  // One call pushes one group, whose inner filters hold the variants in the order upper case,
  // capitalised, lower case. A mapping of one character to one character couldn't turn the single
  // letter into two.
  push_case_variant_filter(filters, "f", "straße", "StartsWith");
  std::string values;
  for (const json::Value& f : *filters[0].find("filters")->as_array()) {
    values += f.find("value")->as_string()->str() + ";";
  }
  EXPECT_EQ(values, "STRASSE;Straße;straße;");
}

// A batch of searches (one check of the polling job) through a host that reads each setting
// once: the address, the sign-in and the lender code are asked for once, a change made meanwhile
// waits for the next batch, and the next batch reads afresh.
TEST(Sync1Search, ABatchReadsTheSettingsOnce) {
  testing::TestConnectorHost host;
  configure(host, "https://batch.example.org");
  // One login and three searches; a second login within the batch would take a search's answer.
  host.script = {answer(200, std::string(kSignInAnswer)), answer(200, R"({"results":[]})"),
                 answer(200, R"({"results":[]})"), answer(200, R"({"results":[]})")};
  // Takes the general host type because the batch goes through a wrapper, which sync1_call with
  // its test host parameter can't accept.
  const auto search = [](ConnectorHost& batch) {
    return json::to_string(find_connector("sync1")->call(
        batch, new_connector_context(), "search_applications", json::parse(R"({"skip":0})"), {}));
  };
  {
    // The block bounds the life of the wrapper and with it of the settings it remembers. The
    // changes are made on the host beneath it after the first search, when the wrapper has already
    // read the old values.
    ReadOnceSettingsHost batch(host);
    EXPECT_EQ(search(batch), R"({"results":[]})");
    host.settings["sync1_base_url"] = "https://elsewhere.example.org";
    host.settings["sync1_lender_code"] = "LC2";
    EXPECT_EQ(search(batch), R"({"results":[]})");
    EXPECT_EQ(search(batch), R"({"results":[]})");
  }
  // Four reads for three searches. The lender code wasn't set at the first search, and that
  // absence is remembered too: the last header of each search stays Content-Type, although LC2 was
  // set in between.
  EXPECT_EQ(host.settings_read, (std::vector<std::string>{"sync1_lender_code", "sync1_username",
                                                          "sync1_password", "sync1_base_url"}));
  ASSERT_EQ(host.requests.size(), 4u);
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(host.requests[i].url, "https://batch.example.org/api/applications/search");
    EXPECT_EQ(host.requests[i].headers.back(),
              (std::pair<std::string, std::string>{"Content-Type", "application/json"}));
  }

  host.settings_read.clear();
  // The new base address has no token in the cache, so this batch needs a login answer again.
  host.script = {answer(200, std::string(kSignInAnswer)), answer(200, R"({"results":[]})")};
  ReadOnceSettingsHost next(host);
  EXPECT_EQ(search(next), R"({"results":[]})");
  EXPECT_EQ(host.settings_read.size(), 4u);
  EXPECT_EQ(host.requests.back().url, "https://elsewhere.example.org/api/applications/search");
  EXPECT_EQ(host.requests.back().headers.back(),
            (std::pair<std::string, std::string>{"LenderCode", "LC2"}));
}

TEST(Sync1Changes, AttachDocumentSendsAMultipartForm) {
  testing::TestConnectorHost host;
  configure(host, "https://attach.example.org");
  // A fresh test Env yields the same first UUID as the host's own, which makes the boundary
  // predictable. This holds as long as nothing in the call draws a UUID before the boundary does.
  std::string uuid = platform::ManualEnv().new_uuid();  // the test Env's first UUID
  std::erase(uuid, '-');
  const std::string boundary = "----norvaFormBoundary" + uuid;
  host.script = {answer(200, std::string(kSignInAnswer)), answer(201, " 12345 ")};
  // Quotes and line breaks are removed from the file name and from the form's name field; left in,
  // they could end the quoted value or begin a new header line inside the form. Both file_base64
  // and an artifact are given, and the content sent is the decoded "hi". The id in the answer is
  // trimmed and read as a number.
  EXPECT_EQ(
      sync1_call(host, "attach_document",
                 R"({"application_id": 8, "file_name": "pay\"stub\r\n.pdf", "file_base64": "aGk=",
                           "artifact": "a1", "name": "Pay\nstub", "upload_type_id": -4,
                           "upload_type_name": "Income"})"),
      R"({"applicationId":"8","fileId":12345,"fileName":"paystub.pdf"})");
  const testing::RecordedRequest& sent = host.requests.back();
  EXPECT_EQ(sent.url, "https://attach.example.org/api/applications/8/files");
  EXPECT_EQ(sent.headers[3], (std::pair<std::string, std::string>{
                                 "Content-Type", "multipart/form-data; boundary=" + boundary}));
  // The form byte for byte: each part has its headers, an empty line, then its content, and the
  // last boundary ends in two more dashes. The name, type id and type name come before the file.
  EXPECT_EQ(sent.body,
            "--" + boundary +
                "\r\nContent-Disposition: form-data; name=\"Name\"\r\n\r\nPaystub\r\n"
                "--" +
                boundary +
                "\r\nContent-Disposition: form-data; name=\"UploadTypeId\"\r\n\r\n-4\r\n"
                "--" +
                boundary +
                "\r\nContent-Disposition: form-data; name=\"UploadTypeName\"\r\n\r\nIncome\r\n"
                "--" +
                boundary +
                "\r\nContent-Disposition: form-data; name=\"File\"; filename=\"paystub.pdf\"\r\n"
                "Content-Type: application/octet-stream\r\n\r\nhi\r\n--" +
                boundary + "--\r\n");

  // An upload is repeated after a 429, up to three sends, and once after a new sign-in, but not
  // after a lost exchange, where it can't be known whether the file arrived. An accepted upload
  // whose answer is empty gives a null fileId. The 413 text is fixed and leaves out the body
  // "big".
  const std::pair<std::vector<testing::ScriptedExchange>, std::string> outcomes[] = {
      {{answer(429, ""), answer(429, ""), answer(429, "")},
       "Sync1 rate limit hit (429) on attach_document: HTTP 429"},
      {{answer(401, ""), answer(200, R"({"access_token":"t2"})"), answer(201, "")},
       R"({"applicationId":"8","fileId":null,"fileName":"a.pdf"})"},
      {{answer(413, "big")}, "Sync1 attach_document \u2014 file too large (413, max 30MB)"},
      {{answer(400, R"({"title":"bad type"})")},
       "Sync1 attach_document rejected the upload (400): HTTP 400 \u2014 bad type"},
      {{transport_failure("reset")}, "reset"},
  };
  for (const auto& [script, outcome] : outcomes) {
    host.requests.clear();
    host.script = {script.begin(), script.end()};
    std::string got;
    try {
      got = sync1_call(host, "attach_document",
                       R"({"application_id": 8, "file_name": "a.pdf", "file_base64": "aGk="})");
    } catch (const std::exception& e) {
      got = e.what();
    }
    EXPECT_EQ(got, outcome);
    // As many requests as scripted answers: nothing was sent twice beyond the plan, and no answer
    // was left over.
    EXPECT_EQ(host.requests.size(), script.size()) << outcome;
  }
  // Both refusals below happen before sending. "aGk" lacks the "=" that fills its group of four,
  // and the artifact isn't known to the run.
  host.requests.clear();
  EXPECT_EQ(sync1_failure([&] {
              sync1_call(host, "attach_document",
                         R"({"application_id": 8, "file_name": "a", "file_base64": "aGk"})");
            }),
            "connect(attach_document): file_base64 is not valid base64: Invalid padding");
  EXPECT_EQ(sync1_failure([&] {
              sync1_call(host, "attach_document",
                         R"({"application_id": 8, "file_name": "a", "artifact": "zz"})");
            }),
            "connect(attach_document): artifact `zz` not found in this run.");
  EXPECT_TRUE(host.requests.empty());
}

TEST(Sync1Files, DownloadIntoTheRunsNotebook) {
  testing::TestConnectorHost host;
  configure(host, "https://intglp.sync1systems.com/");
  host.script = {answer(200, std::string(kSignInAnswer)), answer(200, "%PDF-1.4 x")};
  // The import is filed under a run, so the context needs a run id. It is kept in a variable, not
  // made for each call, because a later part of the test takes the id away.
  ConnectorContext context = chat_connector_caller("chat-nb");
  context.run_id = "run-nb";
  // Captures the context by reference, so clearing run_id further down changes what this lambda
  // sends along.
  const auto download = [&](std::string_view args) {
    return json::to_string(
        find_connector("sync1")->call(host, context, "download_file", json::parse(args), {}));
  };
  // Only the last part of the given file name is kept, so the "../" steps can't lead out of the
  // folder. The reported hash and size are those of the ten bytes received.
  EXPECT_EQ(
      download(
          R"({"application_id": 12345, "file_id": " 7 ", "file_name": "../../etc/report.pdf"})"),
      R"({"applicationId":"12345","documentIds":[],"file":"file-1","fileName":"report.pdf",)"
      R"("mimeType":"application/pdf","sha256":")" +
          crypto::sha256_hex(std::string_view("%PDF-1.4 x")) +
          R"(","sizeBytes":10,"sync1FileId":"7"})");
  // Files come from another host than the API: with no web address set, it is worked out from the
  // base address, here by turning "intglp" into "intg".
  EXPECT_EQ(host.requests.back().url,
            "https://intg.sync1systems.com/api/applications/12345/files/7?includeDeleted=false");
  ASSERT_EQ(host.imports.size(), 1u);
  EXPECT_EQ(host.imports[0].first, "run-nb");
  EXPECT_EQ(host.imports[0].second.source, "sync1:application=12345/file=7");
  EXPECT_EQ(host.imports[0].second.media_type, "application/pdf");

  host.requests.clear();
  const std::pair<std::string_view, std::string> refusals[] = {
      {R"({"application_id": 12.5, "file_id": 1})",
       "connect(download_file): provide a numeric `application_id`."},
      {R"({"application_id": -3, "file_id": 1})",
       "connect(download_file): provide a numeric `application_id`."},
      {R"({"application_id": "12a", "file_id": 1})",
       "connect(download_file): provide a numeric `application_id`."},
      {R"({"application_id": 1, "file_id": ""})",
       "connect(download_file): provide a numeric `file_id` (the `id` from "
       "get_application_files)."},
  };
  for (const auto& [args, message] : refusals) {
    const std::string_view sent = args;  // a lambda may not capture a structured binding
    EXPECT_EQ(sync1_failure([&] { download(sent); }), message) << args;
  }
  // Without a run there is no notebook to put the file into, and the call must say so before it
  // downloads anything; the request log stays empty.
  context.run_id.clear();
  EXPECT_EQ(sync1_failure([&] { download(R"({"application_id": 1, "file_id": 2})"); }),
            "connect(download_file): needs a recipe run in a notebook to bring the file into.");
  EXPECT_TRUE(host.requests.empty());

  // The fetch of the intake: the answers it refuses, and the name it gives.
  const auto fetch = [&](testing::ScriptedExchange reply, std::string_view name = "") {
    host.script = {reply};
    try {
      const Sync1FetchedFile file =
          download_sync1_file(host, "12345", "7", std::string(name), std::nullopt, {});
      return file.file_name + " " + file.content_type;
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  };
  // Exactly as many bytes as allowed, which must pass; the next row adds one byte and is refused.
  // The zero bytes match no known format, so the type is the general octet-stream.
  const std::string limit(kSync1FileLimit, '\0');
  const std::pair<testing::ScriptedExchange, std::string> fetched[] = {
      {answer(200, limit), "sync1-file-7 application/octet-stream"},
      {answer(200, limit + "x"), "Sync1 file 7 is 52428801 bytes, over the 52428800-byte limit."},
      {answer(200, "<html>error</html>"),
       "Sync1 answered file 7 on application 12345 with a web page or error instead of the file."},
      {answer(200, ""), "Sync1 returned an empty file for file 7 on application 12345."},
      {answer(404, ""), "Sync1 has no file 7 on application 12345."},
      {answer(403, ""),
       "Sync1's web app refused the download (403). Its host (https://intg.sync1systems.com) has "
       "its own IP allowlist; ask Sync1 to allow this machine's address there too."},
      {answer(500, ""), "Sync1 download_file failed: HTTP 500"},
  };
  // A 200 isn't enough for success: a web page and an empty body are both refused, since either
  // would otherwise be stored as if it were the document. The 403 text names the web host because
  // that isn't the address the user entered.
  for (const auto& [reply, outcome] : fetched) EXPECT_EQ(fetch(reply), outcome);
  const std::string two_byte(300 * 2, 'x');
  // 300 letters of two bytes make 600 bytes. Names are limited to 200 bytes, so 100 whole letters
  // remain.
  std::string accents;
  for (int i = 0; i < 300; ++i) accents += "\u00e9";
  // The three-byte sign starts at byte 200 and can't fit, so it is dropped whole and 199 letters
  // are left.
  std::string straddle = std::string(199, 'a') + "\u20ac";
  // Spaces and dots at the ends are stripped. A name with nothing visible left, such as "..." or a
  // lone zero-width space after the slash, gives way to one made from the file id, with the
  // extension that fits the content.
  const std::pair<std::string, std::string> names[] = {
      {" .hidden ", "hidden"},           {"...", "sync1-file-7.pdf"},
      {"a/\u200b", "sync1-file-7.pdf"},  {accents, accents.substr(0, 200)},
      {straddle, std::string(199, 'a')},
  };
  for (const auto& [name, expected] : names) {
    EXPECT_EQ(fetch(answer(200, "%PDF-1"), name), expected + " application/pdf") << name;
  }
  // The function checks the ids itself, as it can be called without the connector's own argument
  // check; its message therefore differs from the one in the refusals above.
  EXPECT_EQ(
      sync1_failure([&] { download_sync1_file(host, "12a", "7", std::nullopt, std::nullopt, {}); }),
      "Sync1 application ids are numeric (got `12a`).");

  // An address set by hand loses its trailing slashes. Plain http is refused, and so is a user
  // name before the host. The token still belongs to the base address, so the script needs no
  // login.
  const std::pair<std::string_view, std::string> web_urls[] = {
      {"https://files.example.org///",
       "https://files.example.org/api/applications/1/files/2?includeDeleted=false"},
      {"http://files.example.org",
       "Sync1 \"Web app URL\" (sync1_web_url) must be an https:// address."},
      {"https://me@files.example.org",
       "Sync1 \"Web app URL\" (sync1_web_url) must be an https:// address."},
  };
  for (const auto& [web, outcome] : web_urls) {
    host.settings["sync1_web_url"] = std::string(web);
    host.requests.clear();
    host.script = {answer(200, "%PDF-1")};
    std::string got;
    try {
      download_sync1_file(host, "1", "2", std::nullopt, std::nullopt, {});
      got = host.requests.back().url;
    } catch (const std::exception& e) {
      got = e.what();
    }
    EXPECT_EQ(got, outcome) << web;
  }
  // With the setting gone the address has to be worked out again. The host begins with "intg" but
  // lies in another domain, so no web address is guessed and the user is asked to set one.
  host.settings.erase("sync1_web_url");
  host.settings["sync1_base_url"] = "https://intg.example.org";
  EXPECT_EQ(
      sync1_failure([&] { download_sync1_file(host, "1", "2", std::nullopt, std::nullopt, {}); }),
      "Sync1 web app URL can't be worked out from the base URL. Set \"Web app URL\" "
      "(sync1_web_url) in Connected systems settings.");
}

}  // namespace
}  // namespace norva::connectors
