// The "memberclose" connector: its client (settings, sign-in and the token cache, retries, the
// fresh sign-in after a 401, the reading of answers and the refusal texts) and its operations,
// uploads and downloads, against the fake MemberClose or a scripted host.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "norva-connectors/src/closing/memberclose/client.hpp"
#include "norva-connectors/src/closing/memberclose/documents.hpp"
#include "norva-connectors/src/lib/connector.hpp"
#include "norva-connectors/testing/fake_memberclose.hpp"
#include "norva-connectors/testing/routed_fake.hpp"
#include "norva-connectors/testing/test_connector_host.hpp"
#include "norva-crypto/src/encoding.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::connectors::memberclose_tests {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Takes the arguments as JSON text and gives the result back as JSON text, so a test can compare a
// whole answer with one string. The expected texts list object keys in alphabetical order. The
// default context is built anew at each call, as C++ evaluates default arguments per call, so a
// session reused between two calls does not come from a shared context.
std::string call(testing::TestConnectorHost& host, std::string_view operation,
                 std::string_view args = "{}", ConnectorContext context = new_connector_context()) {
  return json::to_string(
      find_connector("memberclose")->call(host, context, operation, json::parse(args), {}));
}

// Runs the operation through `call`, drops its result and returns the text of the failure. It has
// no context parameter, so a test that needs a run id has to go through its own helper, as the
// upload fixture does.
std::string call_failure(testing::TestConnectorHost& host, std::string_view operation,
                         std::string_view args = "{}") {
  return testing::failure_text([&] { call(host, operation, args); });
}

// A scripted host whose client id is unique to the test, so that no cached session of another
// test is served.
void script_settings(testing::TestConnectorHost& host) {
  // Replaces the whole settings map. GoogleTest's `name()` leaves the suite out and needs a
  // running test, which includes the fixture constructor. Keep test names distinct across the
  // suites that use this helper, or they share a client id and with it a cached session.
  host.settings = {
      {"memberclose_base_url", "https://mc.example.test/api"},
      {"memberclose_client_id", ::testing::UnitTest::GetInstance()->current_test_info()->name()},
      {"memberclose_client_secret", "s"}};
}

// Served for 3540 seconds by the lifetime rule tested below. It carries no `abilities` and no
// `sandbox`, which is why uploads made with it report `"sandbox":false`.
constexpr std::string_view kToken = R"({"access_token":"t","expires_in":3600})";

// Runs the connector against a fake server over HTTP, while `host.requests` still records what was
// sent. The client id and secret are the same in each test here, so the base URL is the one part
// of the cache key that can keep one test's session from another.
class MemberCloseFake : public ::testing::Test {
 protected:
  MemberCloseFake() {
    host.use_real_http(chat_host::ExtraCaBundle{});
    // The extra slash puts the trimming to use: the sign-in test expects `base_url() +
    // "/auth/token"` with a single slash between the two.
    host.settings = {{"memberclose_base_url", fake.base_url() + "/"},
                     {"memberclose_client_id", "client-1"},
                     {"memberclose_client_secret", "secret-1"}};
  }
  // The path and query of the newest call. Sign-ins are not among `calls()`, though they are among
  // `requests()`. Ask only after an operation has reached the fake, since `back()` needs a
  // non-empty list.
  std::string last_target() const { return fake.calls().back().target; }

  // Declared before the host, so it is built first and destroyed last, and the server outlives the
  // host that points at it.
  testing::FakeMemberClose fake;
  testing::TestConnectorHost host;
};

TEST(MemberCloseSettings, TheBaseUrlRule) {
  const std::string not_configured =
      "MemberClose base URL is not configured (memberclose_base_url). Set it in Connected systems "
      "settings, e.g. https://dev.memberclose.com/api/v1.";
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"https://mc.example.test/api///", "https://mc.example.test/api"},
      {"http://localhost:8080/api", "http://localhost:8080/api"},
      {"http://127.0.0.1/api/", "http://127.0.0.1/api"},
      {"http://[::1]:9/", "http://[::1]:9"},
      {"http://127.0.0.1.example.net/api",
       "MemberClose base URL must start with https:// (got http://127.0.0.1.example.net/api)."},
      {"http://me@localhost/api",
       "MemberClose base URL must start with https:// (got http://me@localhost/api)."},
      {"HTTPS://mc.example.test",
       "MemberClose base URL must start with https:// (got "
       "HTTPS://mc.example.test)."},
      {"///", not_configured},
      {std::nullopt, not_configured},
  };
  for (const auto& [stored, outcome] : cases) {
    testing::TestConnectorHost host;
    // For `nullopt` the key stays absent, which is a different input from an empty text.
    if (stored) host.settings["memberclose_base_url"] = *stored;
    std::string got;
    try {
      // Called directly and not through an operation, because an operation would stop at the
      // missing credentials before it looked at the URL.
      got = read_memberclose_base_url(host, {});
    } catch (const std::exception& e) {
      got = e.what();
    }
    EXPECT_EQ(got, outcome) << stored.value_or("(none)");
  }
  // The credentials are read first, from the environment when nothing is stored.
  testing::TestConnectorHost host;
  EXPECT_EQ(call_failure(host, "list_statuses"),
            "MemberClose credentials are not configured. Set the client ID and client secret in "
            "the app's Connected systems settings.");
  // With both variables set the failure moves on to the base URL, which shows that the environment
  // values were taken.
  host.environment.set("MEMBERCLOSE_CLIENT_ID", "env-id");
  host.environment.set("MEMBERCLOSE_CLIENT_SECRET", "env-secret");
  EXPECT_EQ(call_failure(host, "list_statuses"), not_configured);
  // Neither refusal sent anything: the settings are checked before the sign-in.
  EXPECT_TRUE(host.requests.empty());
}

// The key is the base URL, the client id and a hash of the secret, joined by `|`. A changed secret
// must give another key, or the old session would go on being served.
TEST(MemberCloseSettings, TheCacheKeyHoldsNoSecret) {
  const std::string key = memberclose_cache_key("https://a", "id", "secret");
  EXPECT_TRUE(key.starts_with("https://a|id|")) << key;
  EXPECT_EQ(key.find("secret"), std::string::npos);
  EXPECT_NE(key, memberclose_cache_key("https://a", "id", "secret2"));
  const std::string hash = key.substr(std::string("https://a|id|").size());
  // The hash is lower-case hex with no leading zero, so its length should not be relied on.
  EXPECT_FALSE(hash.starts_with('0'));
  EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(MemberCloseSessions, TheTokenLifetime) {
  // `expires_in` as MemberClose sends it, and the seconds the token is served.
  const std::pair<std::string_view, int64_t> cases[] = {
      {"0", 300},  {"-5", 300}, {"0.5", 300}, {"\"3600\"", 300}, {"3600", 3540},
      {"100", 50}, {"90", 45},  {"1", 1},     {"200000", 86340},
  };
  int round = 0;
  for (const auto& [expires, lifetime] : cases) {
    testing::TestConnectorHost host;
    // The token cache outlives the host, so each row needs its own client id. With a shared one, a
    // later row could be served the session of an earlier row.
    host.settings = {{"memberclose_base_url", "https://mc.example.test"},
                     {"memberclose_client_id", "lifetime-" + std::to_string(++round)},
                     {"memberclose_client_secret", "s"}};
    // Two sign-in answers, taken in order. The second is used only once the first token has run
    // out. The doubled braces are how fmt writes a literal brace.
    host.script = {
        testing::answer(200, fmt::format(R"({{"access_token":"t","expires_in":{}}})", expires)),
        testing::answer(200, R"({"access_token":"u"})")};
    call(host, "session_info");
    // One millisecond before the end the token is still served, so the count stays at 1.
    host.env.clock.advance(seconds(lifetime) - milliseconds(1));
    call(host, "session_info");
    EXPECT_EQ(host.requests.size(), 1u) << expires;
    // At exactly the lifetime the token has expired. The use one millisecond earlier did not
    // extend it.
    host.env.clock.advance(milliseconds(1));
    call(host, "session_info");
    EXPECT_EQ(host.requests.size(), 2u) << expires;
  }
}

TEST_F(MemberCloseFake, SignInOnceThenAgainForAChangedSecret) {
  EXPECT_EQ(call(host, "session_info"),
            R"({"abilities":["orders:read","orders:write"],"sandbox":true})");
  EXPECT_EQ(call(host, "session_info"),
            R"({"abilities":["orders:read","orders:write"],"sandbox":true})");
  EXPECT_EQ(fake.sign_ins(), 1u);
  EXPECT_EQ(host.requests.size(), 1u);
  // The sign-in request: its headers and body.
  EXPECT_EQ(host.requests[0].url, fake.base_url() + "/auth/token");
  // ASSERT and not EXPECT, because the lines below index into the list and must not run if it is
  // shorter.
  ASSERT_EQ(host.requests[0].headers.size(), 3u);
  EXPECT_EQ(host.requests[0].headers[0].first, "Accept");
  EXPECT_EQ(host.requests[0].headers[1].first, "user-agent");
  EXPECT_EQ(host.requests[0].headers[2],
            (std::pair<std::string, std::string>{"Content-Type", "application/json"}));
  EXPECT_EQ(host.requests[0].body, R"({"client_id":"client-1","client_secret":"secret-1"})");

  // Uses the cached token, so it adds one request and no sign-in. The read has no body and sends
  // no `Content-Type`.
  call(host, "list_statuses");
  ASSERT_EQ(host.requests.size(), 2u);
  // A reference into the recorded requests. Use it before the next call, which adds to that list
  // and may move its elements.
  const auto& headers = host.requests[1].headers;
  ASSERT_EQ(headers.size(), 3u);
  EXPECT_EQ(headers[0].first, "Accept");
  EXPECT_EQ(headers[1].first, "user-agent");
  EXPECT_EQ(headers[2], (std::pair<std::string, std::string>{"Authorization", "Bearer token-1"}));

  // `fresh` signs in anew; a changed secret is another key, refused by the fake.
  call(host, "session_info", R"({"fresh":true})");
  EXPECT_EQ(fake.sign_ins(), 2u);
  // The secret's hash is part of the cache key, so the session of `secret-1` is not found and a
  // new sign-in goes out.
  host.settings["memberclose_client_secret"] = "secret-2";
  EXPECT_EQ(call_failure(host, "session_info"),
            "MemberClose did not accept the client ID and secret. Check both in Connected systems. "
            "A secret is shown only once when it is issued, so ask your MemberClose contact for a "
            "new one if it was lost.");
  // Four requests in all: the first sign-in, the status list, the fresh sign-in and the refused
  // one.
  EXPECT_EQ(fake.requests().size(), 4u);
}

TEST_F(MemberCloseFake, OneFreshSignInAfterA401) {
  // A queued answer is used once, after which the fake goes back to its own. Here the path is
  // sign-in, 401, second sign-in, then the normal list, and the caller sees no error.
  fake.queue("GET", "/statuses", {401, R"({"message":"expired"})"});
  EXPECT_EQ(call(host, "list_statuses"), R"(["open","closed"])");
  EXPECT_EQ(fake.sign_ins(), 2u);
  fake.queue("GET", "/statuses", {401, R"({"message":"expired"})"});
  fake.queue("GET", "/statuses", {401, R"({"message":"still expired"})"});
  // The token of the second sign-in is still cached. It meets a 401, a third sign-in follows, and
  // the second 401 ends the call. The text comes from that last answer, and there is no further
  // round.
  EXPECT_EQ(call_failure(host, "list_statuses"),
            "MemberClose status list failed: HTTP 401 — still expired");
  EXPECT_EQ(fake.sign_ins(), 3u);
  // Two calls per operation, the sign-ins not counted.
  EXPECT_EQ(fake.calls().size(), 4u);
}

TEST(MemberCloseAnswers, TheAnswerSummary) {
  const std::string long_text = "x" + std::string(999, 'a');
  // `é` is two bytes in UTF-8, so this is 500 letters in 1000 bytes. It tests a limit that counts
  // bytes but must not split a letter.
  std::string accents;
  while (accents.size() < 1000) accents += "é";
  // Message and errors are joined by ` | `. In a list of errors a missing key shows as `?` and a
  // missing message as nothing. In an object the entries come in key order, an array keeps only
  // its texts, so 3 is dropped from b, and other values appear as JSON. Without either field the
  // body itself is shown, up to 800 bytes. After a leading `a`, byte 800 falls inside an `é`, so
  // the cut moves back to 799: 1 + 798. Invalid UTF-8 becomes U+FFFD.
  const std::tuple<uint16_t, std::string, std::string> cases[] = {
      {422, R"({"errors":[{}]})", "HTTP 422 — ?: "},
      {422, R"({"message":"Invalid","errors":[{"key":"zip","message":"bad"},{"message":"m"}]})",
       "HTTP 422 — Invalid | zip: bad | ?: m"},
      {400, R"({"errors":{"b":["x",3,"y"],"a":"z","c":{"d":1}}})",
       R"(HTTP 400 — a: "z" | b: x; y | c: {"d":1})"},
      {400, R"({"other":1})", R"(HTTP 400 — {"other":1})"},
      {400, long_text, "HTTP 400 — " + long_text.substr(0, 800)},
      {400, accents, "HTTP 400 — " + accents.substr(0, 800)},
      {400, "a" + accents, "HTTP 400 — a" + accents.substr(0, 798)},
      {502, "", "HTTP 502"},
      {502, " \n ", "HTTP 502"},
      {500, "bad \xFF byte", "HTTP 500 — bad \xEF\xBF\xBD byte"},
  };
  for (const auto& [status, body, summary] : cases) {
    EXPECT_EQ(memberclose_error_body(status, body), summary) << body;
  }
}

TEST(MemberCloseAnswers, TheRefusalTable) {
  // The action is the noun put into the sentence, so it has to read well there. A 403 gets the
  // network address text when its body speaks of an allowlist or allowed list in any case, and a
  // plain refusal otherwise. A 409 is explained as a used reference number for `order` alone. An
  // empty body leaves just the status in the summary.
  const std::tuple<std::string_view, uint16_t, std::string, std::string> cases[] = {
      {"order", 403, R"({"message":"Not on the IP Allowlist"})",
       "MemberClose refused this computer's network address. Live MemberClose credentials only "
       "work from the IP addresses registered with MemberClose: connect from the office network "
       "or VPN, or ask your MemberClose contact to add this network. (HTTP 403 — Not on the IP "
       "Allowlist)"},
      {"order", 403, "address not in ALLOWED LIST",
       "MemberClose refused this computer's network "
       "address. Live MemberClose credentials only "
       "work from the IP addresses registered with "
       "MemberClose: connect from the office network "
       "or VPN, or ask your MemberClose contact to "
       "add this network. (HTTP 403 — address not in "
       "ALLOWED LIST)"},
      {"order", 403, "no", "MemberClose refused the order: HTTP 403 — no"},
      {"document 55", 404, "", "MemberClose has no document 55 (404): HTTP 404"},
      {"order", 409, "dup",
       "MemberClose refused the order: another order already uses that reference number (409). "
       "HTTP 409 — dup"},
      {"message", 409, "dup",
       "MemberClose refused the message as a conflict (409): HTTP 409 — dup"},
      {"upload", 422, "bad", "MemberClose rejected the upload (422): HTTP 422 — bad"},
      {"order list", 429, "",
       "MemberClose's rate limit was reached, so the order list did not go "
       "through. Wait a minute and try again. (HTTP 429)"},
      {"order list", 500, "", "MemberClose order list failed: HTTP 500"},
  };
  for (const auto& [action, status, body, message] : cases) {
    const ConnectorError error = memberclose_error_text(action, status, body);
    EXPECT_EQ(error.what(), message) << status;
    // The structured fields are checked for each row too, since callers can tell failures apart by
    // them without reading the text.
    EXPECT_EQ(error.kind(), ConnectorErrorKind::Http);
    EXPECT_EQ(error.provider(), "MemberClose");
    EXPECT_EQ(error.operation(), action);
    EXPECT_EQ(error.status(), status);
  }
}

TEST(MemberCloseAnswers, DataIsUnwrapped) {
  // A `data` that is present but null is still unwrapped and gives null, not the whole object. A
  // body that is no object passes through as it is.
  EXPECT_EQ(json::to_string(memberclose_read_body("x", R"({"data":null,"meta":1})")), "null");
  EXPECT_EQ(json::to_string(memberclose_read_body("x", R"({"data":[1]})")), "[1]");
  EXPECT_EQ(json::to_string(memberclose_read_body("x", "[1]")), "[1]");
  // Only the start is compared, because the rest is the JSON parser's own wording.
  EXPECT_TRUE(testing::failure_text([] {
                memberclose_read_body("product list", "<html>");
              }).starts_with("MemberClose product list returned an unreadable body: "));
}

// A read may be repeated without harm. A write may have taken effect before the connection
// dropped, and sending it again could do it twice.
TEST(MemberCloseRetries, ReadsTryThreeTimesAndWritesOnce) {
  testing::TestConnectorHost host;
  script_settings(host);
  // The first answer serves the sign-in and the three failures use up the attempts of the read.
  host.script = {testing::answer(200, std::string(kToken)), testing::transport_failure("reset"),
                 testing::transport_failure("reset"), testing::transport_failure("reset")};
  // Catches the error itself, since `call_failure` returns the text alone and would lose the kind
  // and the attempt count.
  try {
    call(host, "list_products");
    // Records a failure without throwing, so the test cannot pass silently when the call succeeds.
    ADD_FAILURE() << "no failure";
  } catch (const ConnectorError& e) {
    EXPECT_EQ(e.kind(), ConnectorErrorKind::Transport);
    EXPECT_EQ(e.attempts(), 3u);
    EXPECT_EQ(e.provider(), "MemberClose");
    EXPECT_STREQ(e.what(), "MemberClose could not be reached after 3 attempts");
  }
  // Number, order and length of the waits all count: zero, then 250 ms, then 1000 ms.
  EXPECT_EQ(host.waits(),
            (std::vector<milliseconds>{milliseconds(0), milliseconds(250), milliseconds(1000)}));
  // A write: one attempt, and its outcome is open.
  host.script = {testing::transport_failure("reset")};
  // Cleared so that the count below covers the write alone. The session is still cached, so one
  // request means one attempt and no new sign-in.
  host.requests.clear();
  try {
    call(host, "send_message", R"({"order_id":3,"content":"hi"})");
    ADD_FAILURE() << "no failure";
  } catch (const ConnectorError& e) {
    EXPECT_EQ(e.attempts(), 1u);
    EXPECT_STREQ(
        e.what(),
        "the connection to MemberClose dropped, so it is not known whether it went through");
  }
  EXPECT_EQ(host.requests.size(), 1u);
}

TEST_F(MemberCloseFake, WritesThatMayHaveGoneThrough) {
  // The id is given as text and the reference has spaces around it, to show in the body below that
  // both are normalised.
  const std::string order =
      R"({"product_id":"42","system_id":" L-1 ","status":"new","properties":{"a":1}})";
  // With the third field set, the connector sees a dropped connection and not the 201.
  fake.queue("POST", "/orders", {201, "", true});
  EXPECT_EQ(call_failure(host, "create_order", order),
            "the connection to MemberClose dropped, so it is not known whether it went through");
  // For a write, 408 and 503 leave the outcome open, as the order may have been stored before the
  // error. The 409 at the end is a definite refusal and gets the refusal text.
  fake.queue("POST", "/orders", {408, ""});
  EXPECT_EQ(call_failure(host, "create_order", order),
            "MemberClose answered the order with an error, so it is not known whether it went "
            "through. (HTTP 408)");
  fake.queue("POST", "/orders", {503, R"({"message":"down"})"});
  EXPECT_EQ(call_failure(host, "create_order", order),
            "MemberClose answered the order with an error, so it is not known whether it went "
            "through. (HTTP 503 — down)");
  EXPECT_EQ(fake.calls().size(), 3u);  // each sent once
  // An empty body with a success status counts as success. The result then holds only the
  // session's `sandbox`.
  fake.queue("POST", "/orders", {201, ""});
  EXPECT_EQ(call(host, "create_order", order), R"({"sandbox":true})");
  // The body: the product id as a number, the texts trimmed. The fake's own `sandbox` is
  // replaced by the session's.
  EXPECT_EQ(fake.calls().back().body,
            R"({"product_id":42,"properties":{"a":1},"status":"new","system_id":"L-1"})");
  EXPECT_EQ(call(host, "create_order", order), R"({"id":7,"sandbox":true})");
  fake.queue("POST", "/orders", {409, R"({"message":"taken"})"});
  EXPECT_EQ(call_failure(host, "create_order", order),
            "MemberClose refused the order: another order already uses that reference number "
            "(409). HTTP 409 — taken");
}

TEST_F(MemberCloseFake, ListOrdersQueries) {
  // Whole limits from zero up are held to 1 to 100, so 0 becomes 1 and 250 becomes 100, while -3,
  // 2.5 and a lone `+` are dropped without an error. Text is trimmed and may carry a plus sign. A
  // blank filter is left out, and a number such as 20240101 is taken as text. Values are
  // percent-encoded, and the query order is fixed whatever the order of the arguments.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"{}", "/orders"},
      {R"({"limit":0})", "/orders?limit=1"},
      {R"({"limit":250})", "/orders?limit=100"},
      {R"({"limit":" 7 "})", "/orders?limit=7"},
      {R"({"limit":"+8"})", "/orders?limit=8"},
      {R"({"limit":-3})", "/orders"},
      {R"({"limit":2.5})", "/orders"},
      {R"({"limit":"+"})", "/orders"},
      {R"({"system_id":"A/B 1"})", "/orders?system_id=A%2FB%201"},
      {R"({"limit":5,"system_id":"X","status":" ","since":20240101})",
       "/orders?since=20240101&system_id=X&limit=5"},
  };
  for (const auto& [args, target] : cases) {
    // The whole answer: `data` is not unwrapped.
    EXPECT_EQ(call(host, "list_orders", args), R"({"data":[],"meta":{"total":0}})");
    EXPECT_EQ(last_target(), target) << args;
  }
  // Taken before the bad arguments, so the comparison below shows that they were refused without a
  // call to the fake.
  const size_t sent = fake.calls().size();
  // Unlike a number, a boolean or an array is not turned into text. An unusable filter is an
  // error, since leaving it out would return more orders than were asked for.
  EXPECT_EQ(call_failure(host, "list_orders", R"({"status":true})"),
            "list_orders: `status` must be text, not true.");
  EXPECT_EQ(call_failure(host, "list_orders", R"({"since":["x"]})"),
            R"(list_orders: `since` must be text, not ["x"].)");
  EXPECT_EQ(fake.calls().size(), sent);
}

TEST_F(MemberCloseFake, TheReadsAndTheirArguments) {
  // A missing order is an answer, null, and not a failure. The signings below treat the same 404
  // as an error.
  fake.queue("GET", "/orders/12", {404, ""});
  EXPECT_EQ(call(host, "get_order", R"({"order_id":"12"})"), "null");
  EXPECT_EQ(call(host, "get_order", R"({"order_id":12})"), R"({"id":1})");
  // Ids may be numbers or text, but digits alone: `12a` and -1 are refused.
  EXPECT_EQ(call_failure(host, "get_order", R"({"order_id":"12a"})"),
            "get_order: provide a numeric `order_id`.");
  EXPECT_EQ(call_failure(host, "list_messages", R"({"order_id":-1})"),
            "messages: provide a numeric `order_id`.");
  fake.queue("GET", "/orders/9/signings", {404, "gone"});
  EXPECT_EQ(call_failure(host, "list_signings", R"({"order_id":" 9 "})"),
            "MemberClose has no signings for order 9 (404): HTTP 404 — gone");

  // Upper case is refused and not lowered, while spaces around a slug are trimmed. A numeric id is
  // accepted as well and goes into the path as digits.
  EXPECT_EQ(call_failure(host, "get_product_schema", R"({"product":"Title-Search"})"),
            "get_product_schema: provide `product`, a product id or slug.");
  call(host, "get_product_schema", R"({"product":" title-search "})");
  EXPECT_EQ(last_target(), "/products/title-search/schema");
  call(host, "get_product_schema", R"({"product":42})");
  EXPECT_EQ(last_target(), "/products/42/schema");

  // A statuses answer that is no array counts none.
  fake.queue("GET", "/statuses", {200, R"({"data":{"open":1}})"});
  EXPECT_EQ(call(host, "test_connection"),
            R"({"abilities":["orders:read","orders:write"],"environment":"sandbox","ok":true,)"
            R"("sandbox":true,"statuses":0})");
  EXPECT_EQ(call(host, "test_connection"),
            R"({"abilities":["orders:read","orders:write"],"environment":"sandbox","ok":true,)"
            R"("sandbox":true,"statuses":2})");
  EXPECT_EQ(fake.sign_ins(), 3u);  // the first read, then each test anew
}

TEST_F(MemberCloseFake, TheWritesAndTheirChecks) {
  // Each row mends the field that the row before it failed on, which fixes the order of the
  // checks: product, reference, status, properties. In the last row all fields have the right
  // form, but twenty nines exceed 64 bits, so the digit check passes and the conversion fails,
  // with no operation name in its text.
  const std::pair<std::string_view, std::string_view> refusals[] = {
      {R"({"product_id":"4a"})", "create_order: provide a numeric `product_id`."},
      {R"({"product_id":4,"system_id":" "})",
       "create_order: provide `system_id`, your own reference number for the order."},
      {R"({"product_id":4,"system_id":"L","status":3})",
       "create_order: provide the order's starting `status`."},
      {R"({"product_id":4,"system_id":"L","status":"new","properties":[]})",
       "create_order: provide `properties` as an object shaped by the product schema."},
      {R"({"product_id":"99999999999999999999","system_id":"L","status":"new","properties":{}})",
       "number too large to fit in target type"},
  };
  for (const auto& [args, message] : refusals) {
    EXPECT_EQ(call_failure(host, "create_order", args), message) << args;
  }
  EXPECT_EQ(call_failure(host, "send_message", R"({"order_id":3})"),
            "send_message: provide the message `content`.");
  EXPECT_EQ(call_failure(host, "raise_dispute", R"({"order_id":3,"properties":"x"})"),
            "raise_dispute: provide `properties`, e.g. {\"reason\": …, \"details\": …}.");
  // `requests()` includes sign-ins, so the arguments are checked before the client even asks for a
  // token.
  EXPECT_TRUE(fake.requests().empty());

  // Optional fields that cannot be used are left out: the blank subject and the `urgent` that is
  // text and not a boolean. The next call shows that `false` is sent, so absence and false stay
  // distinct.
  call(host, "send_message", R"({"order_id":3,"content":" hi ","subject":"  ","urgent":"yes"})");
  EXPECT_EQ(last_target(), "/orders/3/messages");
  EXPECT_EQ(fake.calls().back().body, R"({"content":"hi"})");
  call(host, "send_message", R"({"order_id":3,"content":"hi","subject":"S","urgent":false})");
  EXPECT_EQ(fake.calls().back().body, R"({"content":"hi","subject":"S","urgent":false})");
  call(host, "raise_dispute", R"({"order_id":3,"properties":{"reason":"fee"}})");
  EXPECT_EQ(last_target(), "/orders/3/disputes");
  EXPECT_EQ(fake.calls().back().body, R"({"properties":{"reason":"fee"}})");
}

TEST(MemberCloseDocuments, TheNameRuleAndTheContentType) {
  // The part after the last dot decides, in any case. So `archive.tar.gz` is judged by `gz`,
  // `report.` has an empty extension and is refused, and a name with no dot at all is accepted.
  const std::pair<std::string_view, bool> names[] = {
      {"report", true},          {".PDF", true},      {"report.", false},
      {"archive.tar.gz", false}, {"scan.JPEG", true}, {"a.docx", true},
  };
  for (const auto& [name, accepted] : names) {
    EXPECT_EQ(memberclose_accepts_document_name(name), accepted) << name;
  }
  // Views the text as raw bytes. The span keeps the length of the view, so zero bytes inside it
  // count.
  const auto type = [](std::string_view text) {
    return memberclose_content_type(
        std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  };
  EXPECT_EQ(type("%PDF-1"), "application/pdf");
  EXPECT_EQ(type("\x89PNG\r"), "image/png");
  EXPECT_EQ(type("\xFF\xD8\xFF"), "image/jpeg");
  // The length is given because a view made from a plain literal would stop at the zero byte,
  // leaving three bytes here and two in the next line.
  EXPECT_EQ(type(std::string_view("II*\0", 4)), "image/tiff");
  EXPECT_EQ(type(std::string_view("MM\0*", 4)), "image/tiff");
  EXPECT_EQ(type("<?xml "), "application/xml");
  // The whole `<?xml` has to be there, at the very start: four characters of it or a byte order
  // mark before it give the general type.
  EXPECT_EQ(type("<?xm"), "application/octet-stream");
  EXPECT_EQ(type("\xEF\xBB\xBF<?xml"), "application/octet-stream");
  EXPECT_EQ(type(""), "application/octet-stream");
}

TEST_F(MemberCloseFake, Downloads) {
  // The type comes from the bytes and not from a header. An empty file is a valid result of size
  // 0. In the last row 3 bytes of byte order mark and 5 of `<?xml` make the size 8, and the mark
  // hides the XML from the type check.
  const std::tuple<std::string, std::string> cases[] = {
      {"\xFF\xD8\xFF",
       R"({"content_base64":"/9j/","document_id":"5","mime_type":"image/jpeg","size":3})"},
      {"",
       R"({"content_base64":"","document_id":"5","mime_type":"application/octet-stream","size":0})"},
      {"\xEF\xBB\xBF<?xml",
       R"({"content_base64":"77u/PD94bWw=","document_id":"5","mime_type":"application/octet-stream","size":8})"},
  };
  for (const auto& [body, result] : cases) {
    fake.queue("GET", "/documents/5/download", {200, body});
    EXPECT_EQ(call(host, "download_document", R"({"document_id":"5"})"), result);
  }
  fake.queue("GET", "/documents/55/download", {404, R"({"message":"none"})"});
  EXPECT_EQ(call_failure(host, "download_document", R"({"document_id":55})"),
            "MemberClose has no document 55 (404): HTTP 404 — none");
}

// Scripted answers and no server, so the tests can look at the exact body sent. Artifacts are
// stored under run id and artifact id, so the run id set on the context must be the one that
// `artifact` uses.
class MemberCloseUploads : public ::testing::Test {
 protected:
  MemberCloseUploads() {
    script_settings(host);
    context.run_id = "nb-run";
  }
  // Puts the text into the arguments as it stands, so a case can pass something that is no list.
  // It must still be valid JSON.
  std::string upload(const std::string& files) {
    return json::to_string(find_connector("memberclose")
                               ->call(host, context, "upload_documents",
                                      json::parse(R"({"order_id":"8","files":)" + files + "}"),
                                      {}));
  }
  std::string upload_failure(const std::string& files) {
    return testing::failure_text([&] { upload(files); });
  }
  // Fills the artifact with a repeating pattern modulo 256: seed 3 gives 3, 10, 17 and so on.
  // Varied bytes make a shifted or shortened copy show up. An artifact with the same id is
  // replaced.
  void artifact(const std::string& id, size_t size, uint8_t seed = 1) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    host.artifacts[{"nb-run", id}] = std::move(bytes);
  }

  testing::TestConnectorHost host;
  ConnectorContext context = new_connector_context();
};

TEST_F(MemberCloseUploads, TheChecksInOrder) {
  const std::string file = R"({"filename":"a.pdf","content_base64":"JVBERg=="})";
  // Left without its closing bracket, so that it can be closed at ten files or given an eleventh.
  // The loop starts at 1 because the first file is already in.
  std::string ten = "[" + file;
  for (int i = 1; i < 10; ++i) ten += "," + file;
  // Several rows have more than one fault, and the message shows which check comes first.
  // `a.tar.gz` has no content either, yet its type is reported. Files are numbered from 0 in the
  // messages. Content that is empty or blank counts as not given. For the Base64 without padding
  // the expected text takes the decoder's own message, so it follows any change of wording there.
  const std::pair<std::string, std::string> cases[] = {
      {"[]", "upload_documents: provide `files`, a list of 1 to 10 files."},
      {"{}", "upload_documents: provide `files`, a list of 1 to 10 files."},
      {ten + "," + file + "]", "upload_documents: at most 10 files per upload."},
      {R"([{"filename":" "},{"filename":"b.pdf"}])", "upload_documents: file 0 has no `filename`."},
      {"[" + file + R"(,{}])", "upload_documents: file 1 has no `filename`."},
      {R"([{"filename":"a.tar.gz"}])",
       "upload_documents: MemberClose does not accept a.tar.gz. Allowed types: pdf, xml, doc, "
       "docx, xls, xlsx, tif, tiff, jpg, jpeg, png."},
      {R"([{"filename":"a.pdf","content_base64":"JVBERg"}])",
       "upload_documents: a.pdf is not valid base64: " +
           testing::failure_text([] { crypto::base64_decode("JVBERg"); })},
      {R"([{"filename":"a.pdf","artifact":"nope"}])",
       "upload_documents: artifact `nope` not found in this run."},
      {R"([{"filename":"a.pdf","content_base64":" "}])",
       "upload_documents: give a.pdf as `content_base64` or an `artifact` id."},
      {R"([{"filename":"a.pdf","content_base64":""}])",
       "upload_documents: give a.pdf as `content_base64` or an `artifact` id."},
  };
  for (const auto& [files, message] : cases) EXPECT_EQ(upload_failure(files), message) << files;
  // An artifact that exists but holds no bytes gets its own message, apart from one that is not
  // found.
  host.artifacts[{"nb-run", "empty"}] = {};
  EXPECT_EQ(upload_failure(R"([{"filename":"e.pdf","artifact":"empty"}])"),
            "upload_documents: e.pdf is empty.");
  // The order id is checked before the list, which is empty here and would fail as well.
  EXPECT_EQ(testing::failure_text(
                [&] { call(host, "upload_documents", R"({"order_id":"x","files":[]})"); }),
            "upload_documents: provide a numeric `order_id`.");
  EXPECT_TRUE(host.requests.empty());

  // Ten files are sent in one request.
  host.script = {testing::answer(200, std::string(kToken)), testing::answer(201, "{}")};
  EXPECT_EQ(upload(ten + "]"), R"({"sandbox":false})");
  ASSERT_EQ(host.requests.size(), 2u);
  EXPECT_EQ(host.requests[1].url, "https://mc.example.test/api/orders/8/documents");
}

TEST_F(MemberCloseUploads, TheBytesSentAndTheLimits) {
  artifact("scan", 1000, 3);
  // The upload is refused with a 422, but the host has recorded the request by then, so its body
  // can still be read below.
  host.script = {testing::answer(200, std::string(kToken)),
                 testing::answer(422, R"({"message":"bad file"})")};
  // Spaces-only Base64 falls to the artifact; text around Base64 is trimmed.
  EXPECT_EQ(upload_failure(R"([{"filename":"scan.tif","content_base64":"  ","artifact":" scan ",)"
                           R"("document_type":" deed ","description":" "},)"
                           R"({"filename":"b.png","content_base64":" iVBORw== "}])"),
            "MemberClose rejected the upload (422): HTTP 422 — bad file");
  ASSERT_EQ(host.requests.size(), 2u);
  const json::Value sent = json::parse(*host.requests[1].body);
  // A reference into `sent`, which has to stay alive while the files are examined.
  const json::Value::Array& files = *sent.find("files")->as_array();
  ASSERT_EQ(files.size(), 2u);
  // Decoding gives back the same 1000 bytes, so the artifact's content is sent whole as Base64.
  EXPECT_EQ(crypto::base64_decode(files[0].find("content")->as_string()->view()),
            (host.artifacts[{"nb-run", "scan"}]));
  // The blank description is left out of the request and not sent as an empty text.
  EXPECT_EQ(files[0].find("description"), nullptr);
  EXPECT_EQ(files[0].find("document_type")->as_string()->view(), "deed");
  EXPECT_EQ(json::to_string(files[1]),
            R"({"content":"iVBORw==","filename":"b.png","source_type":"base64"})");

  // 75 MB passes, one byte more fails; two 60 MB files fail on the second, before the third
  // (missing) one is looked up.
  artifact("max", 78'643'200);
  artifact("over", 78'643'201);
  // One such file is within the limit for a file, but two make 120 MB and pass the 100 MB allowed
  // together.
  artifact("sixty", 60 * 1'048'576);
  host.requests.clear();
  host.script = {testing::answer(200, "{}")};  // the cached session signs in no more
  EXPECT_EQ(upload(R"([{"filename":"max.pdf","artifact":"max"}])"), R"({"sandbox":false})");
  EXPECT_EQ(host.requests.size(), 1u);
  EXPECT_EQ(upload_failure(R"([{"filename":"over.pdf","artifact":"over"}])"),
            "upload_documents: over.pdf is over MemberClose's 75 MB limit.");
  EXPECT_EQ(upload_failure(R"([{"filename":"a.pdf","artifact":"sixty"},)"
                           R"({"filename":"b.pdf","artifact":"sixty"},)"
                           R"({"filename":"c.pdf","artifact":"missing"}])"),
            "upload_documents: the files are over 100 MB together; upload them in smaller groups.");
  // Still the one request of `max.pdf`: both size limits are applied before anything is sent.
  EXPECT_EQ(host.requests.size(), 1u);
}

}  // namespace
}  // namespace norva::connectors::memberclose_tests
