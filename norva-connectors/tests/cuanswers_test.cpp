// The "cuanswers" connector: its settings, headers, member sessions and their cache, the refusal
// text, masking, and its operations against a local fake of the CU*Answers API.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "norva-connectors/src/core_banking/cuanswers/client.hpp"
#include "norva-connectors/src/lib/connector.hpp"
#include "norva-connectors/testing/fake_cuanswers.hpp"
#include "norva-connectors/testing/routed_fake.hpp"
#include "norva-connectors/testing/test_connector_host.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::connectors::cuanswers_tests {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

using testing::FakeCuAnswers;

// Drives the connector from its operation names down to the requests it sends, and compares
// results and failures as text. Tests on the fixture send real HTTP to a fake server that records
// requests and answers with what `reply` set up; the plain tests call the settings, masking and
// error functions directly, or use a host that plays scripted answers. A member operation first
// obtains a session token, which is cached across calls, so tests that compare request lists or
// counts depend on which members were asked about earlier in the same test. Moving the host's
// clock ages those sessions.
class CuAnswers : public ::testing::Test {
 protected:
  // The base URL gets three extra slashes, which must be gone from the request URLs and from
  // `baseUrl` in the test_connection result.
  CuAnswers() {
    host.use_real_http(chat_host::ExtraCaBundle{});
    // An AppKey of the test's own, so no other test's cached session is served.
    host.settings = {
        {"cuanswers_base_url", fake.url() + "///"},
        {"cuanswers_app_key", ::testing::UnitTest::GetInstance()->current_test_info()->name()},
        {"cuanswers_credit_union_id", "024"}};
  }
  // Each call gets a new connector context, so whatever lasts from one call to the next, such as a
  // session, lives outside it. Expected texts list object keys in byte order, capitals before
  // small letters, whatever order the server used.
  std::string call(std::string_view operation, std::string_view args) {
    return json::to_string(
        find_connector("cuanswers")
            ->call(host, new_connector_context(), operation, json::parse(args), {}));
  }
  std::string call_failure(std::string_view operation, std::string_view args) {
    return testing::failure_text([&] { call(operation, args); });
  }
  size_t count(std::string_view prefix) const {
    size_t n = 0;
    for (const std::string& request : fake.requests()) n += request.starts_with(prefix) ? 1 : 0;
    return n;
  }

  FakeCuAnswers fake;
  testing::TestConnectorHost host;
};

TEST(CuAnswersSettings, TheRules) {
  const std::string https = "CU*Answers base URL must start with https:// (got {}).";
  // Each case pairs changed settings with either the resulting base URL or the failure text. A URL
  // of "/" is empty once its slashes are trimmed, so the default applies. Plain http passes for
  // localhost and [::1], but not with a user name before the host, nor for cu.example.org. An ID
  // needs three characters, so 02 is too short, and 0-24 fails on its hyphen.
  const std::pair<std::map<std::string, std::string>, std::string> cases[] = {
      {{{"cuanswers_base_url", "https://cu.example.test/v3///"}}, "https://cu.example.test/v3"},
      {{{"cuanswers_base_url", "/"}}, "https://api-test.cuanswers.com/v3"},
      {{}, "https://api-test.cuanswers.com/v3"},
      {{{"cuanswers_base_url", "http://localhost:8080/v3"}}, "http://localhost:8080/v3"},
      {{{"cuanswers_base_url", "http://[::1]:8443/"}}, "http://[::1]:8443"},
      {{{"cuanswers_base_url", "http://me@localhost/v3"}},
       fmt::format(fmt::runtime(https), "http://me@localhost/v3")},
      {{{"cuanswers_base_url", "http://cu.example.org"}},
       fmt::format(fmt::runtime(https), "http://cu.example.org")},
      {{{"cuanswers_credit_union_id", "02"}},
       "CU*Answers credit union ID must be at least 3 letters or digits, like 024 (got 02)."},
      {{{"cuanswers_credit_union_id", "0-24"}},
       "CU*Answers credit union ID must be at least 3 letters or digits, like 024 (got 0-24)."},
      {{{"cuanswers_credit_union_id", "AB1"}}, "https://api-test.cuanswers.com/v3"},
      {{{"cuanswers_app_key", " "}},
       "CU*Answers credentials are not configured. Set the AppKey and credit union ID in the "
       "app's Connected systems settings."},
  };
  for (const auto& [changes, outcome] : cases) {
    testing::TestConnectorHost host;
    host.settings = {{"cuanswers_app_key", "key"}, {"cuanswers_credit_union_id", "024"}};
    // Changes are laid over a valid AppKey and ID, so a case fails on its own setting alone.
    for (const auto& [key, value] : changes) host.settings[key] = value;
    std::string got;
    try {
      got = cuanswers_settings(host, {}).base_url;
    } catch (const std::exception& e) {
      got = e.what();
    }
    // The case without changes has no first element, and dereferencing begin() on its empty map
    // would be undefined.
    EXPECT_EQ(got, outcome) << (changes.empty() ? "" : changes.begin()->second);
  }
}

TEST(CuAnswersMasking, TheTable) {
  // Keys match whatever their case, and hyphens and underscores in them are ignored, but the whole
  // name must match: ssnx and AccountNumber stay readable. Four or more digits leave the last four
  // showing, fewer leave none. A number is taken by its written digits: 1234.5678 ends in 5678,
  // while 1.5e3 has only 1, 5 and 3 and is hidden whole. Under a masked key, lists and nested
  // objects are masked throughout, with null and true left alone.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"ssn":"123-45-6789"})", R"({"ssn":"***-**-6789"})"},
      {R"({"TaxId":12})", R"({"TaxId":"***-**"})"},
      {R"({"CardNumber":4111111111111111})", R"({"CardNumber":"••••1111"})"},
      {R"({"MICR_Account-Number":"12"})", R"({"MICR_Account-Number":"••••"})"},
      // Numbers of every kind the reader keeps: signed, beyond 64 bits, a fraction, an exponent.
      {R"({"SSN":-987654321,"TaxIdNumber":123456789012345678901234})",
       R"({"SSN":"***-**-4321","TaxIdNumber":"***-**-1234"})"},
      {R"({"CardNumber":1234.5678,"tin":1.5e3,"ssn":-0})",
       R"({"CardNumber":"••••5678","ssn":"***-**","tin":"***-**"})"},
      {R"([{"Owner":{"Social-Security-Number":"987654321","Name":"Ann 1234"}}])",
       R"([{"Owner":{"Name":"Ann 1234","Social-Security-Number":"***-**-4321"}}])"},
      {R"({"SSN":["111-22-3333",{"a":"44445555"},null,true],"TIN":null})",
       R"({"SSN":["***-**-3333",{"a":"***-**-5555"},null,true],"TIN":null})"},
      {R"({"ssnx":"123456789","AccountNumber":"123456789"})",
       R"({"AccountNumber":"123456789","ssnx":"123456789"})"},
      // A list whose items do not all share their keys, nor their keys' places.
      {R"([{"Name":"a","ssn":"111223333"},{"Name":"b","Memo":"x 1234"},)"
       R"({"Memo":"y","ssn":"999887777"},{"ssn":"123456789"},[{"CardNumber":"5555"}]])",
       R"([{"Name":"a","ssn":"***-**-3333"},{"Memo":"x 1234","Name":"b"},)"
       R"({"Memo":"y","ssn":"***-**-7777"},{"ssn":"***-**-6789"},[{"CardNumber":"••••5555"}]])"},
      // Items whose keys have the lengths and places of the item before's but differ by a byte.
      {R"([{"TaxId":"123456789","CardNumber":"4111111111111111","MICRAccountNumber":"77778888",)"
       R"("ssn":"111-22-3333"},{"TaxIe":"123456789","CardNumbez":"4111111111111111",)"
       R"("MICRAccountNumbex":"77778888","ssx":"111-22-3333"},{"TaxId":"987654321",)"
       R"("CardNumber":"5555444433332222","MICRAccountNumber":"1","ssn":"12"}])",
       R"([{"CardNumber":"••••1111","MICRAccountNumber":"••••8888","TaxId":"***-**-6789",)"
       R"("ssn":"***-**-3333"},{"CardNumbez":"4111111111111111","MICRAccountNumbex":"77778888",)"
       R"("TaxIe":"123456789","ssx":"111-22-3333"},{"CardNumber":"••••2222",)"
       R"("MICRAccountNumber":"••••","TaxId":"***-**-4321","ssn":"***-**"}])"},
  };
  for (const auto& [input, masked] : cases) {
    json::Value value = json::parse(input);
    cuanswers_mask_account(value);
    EXPECT_EQ(json::to_string(value), masked) << input;
  }
  // A value built in code (not read from JSON) is masked alike.
  json::Value::Object owner;
  owner.insert_or_assign("CardNumber", json::Value(4111111111111111ULL));
  owner.insert_or_assign("ssn", json::Value("123-45-6789"));
  json::Value built(json::Value::Array{json::Value(std::move(owner))});
  cuanswers_mask_account(built);
  EXPECT_EQ(json::to_string(built), R"([{"CardNumber":"••••1111","ssn":"***-**-6789"}])");
}

TEST(CuAnswersErrors, TheRefusalText) {
  // The code is trimmed from " E12 " and follows the status; the message follows a dash. what()
  // adds provider and operation in front, which detail() leaves out.
  const ConnectorError coded = cuanswers_error(
      "account list", HttpReply{R"({"Message":"Bad token","ErrorCode":" E12 "})", 400});
  EXPECT_STREQ(coded.what(), "CU*Answers account list failed: HTTP 400 E12 — Bad token");
  EXPECT_EQ(coded.detail(), "HTTP 400 E12 — Bad token");
  EXPECT_EQ(coded.operation(), "account list");
  EXPECT_EQ(coded.provider(), "CU*Answers");
  // Body text is cut to 800 characters. An empty DisplayMessage still wins over Message, so no
  // reason is shown, while a `message` that is not a string is passed over for `error`. A 401 gets
  // its own wording with the status at the end.
  const std::tuple<uint16_t, std::string, std::string> cases[] = {
      {500, std::string(2000, 'x'),
       "CU*Answers member lookup failed: HTTP 500 — " + std::string(800, 'x')},
      {400, R"({"DisplayMessage":"","Message":"m"})", "CU*Answers member lookup failed: HTTP 400"},
      {400, R"({"error":"e","message":7})", "CU*Answers member lookup failed: HTTP 400 — e"},
      {401, "",
       "CU*Answers refused the member lookup: the AppKey was not accepted for this credit "
       "union, or it lacks the TrustedSource entitlement. (HTTP 401)"},
  };
  for (const auto& [status, body, message] : cases) {
    EXPECT_EQ(cuanswers_error("member lookup", HttpReply{body, status}).what(), message) << body;
  }
}

TEST_F(CuAnswers, TheHeadersInOrder) {
  // The connection test is a member search with no session, so its request carries neither token
  // nor user header.
  fake.reply("POST /trustedsource/membersearch", 200, "{}");
  EXPECT_EQ(call("test_connection", "{}"),
            fmt::format(R"({{"baseUrl":"{}","creditUnion":"024","ok":true}})", fake.url()));
  fake.reply("GET /accounts/member", 200, R"({"Accounts":[{"AccountId":"S1"}]})");
  EXPECT_EQ(call("get_accounts", R"({"account_base":" 77 "})"), R"([{"AccountId":"S1"}])");
  const auto names = [&](size_t i) {
    std::vector<std::string> out;
    for (const auto& header : host.requests[i].headers) out.push_back(header.first);
    return out;
  };
  ASSERT_EQ(host.requests.size(), 3u);
  EXPECT_EQ(names(0), (std::vector<std::string>{"CU*Answers-AppKey", "CU*Answers-CUID", "Accept",
                                                "user-agent", "Content-Type"}));
  // The text " 77 " is trimmed and sent to the token endpoint as a JSON number.
  EXPECT_EQ(host.requests[1].body, R"({"AccountBase":77})");
  // A GET has no body and so no Content-Type; the session adds the last two headers.
  EXPECT_EQ(names(2),
            (std::vector<std::string>{"CU*Answers-AppKey", "CU*Answers-CUID", "Accept",
                                      "user-agent", "CU*Answers-Token", "CU*Answers-User"}));
  EXPECT_EQ(host.requests[2].headers[4].second, "s1");
  EXPECT_EQ(host.requests[2].url, fake.url() + "/accounts/member");
}

TEST_F(CuAnswers, SessionsLastUnder300Seconds) {
  fake.reply("GET /accounts/member", 200, "{}");
  EXPECT_EQ(call("get_accounts", R"({"account_base":5})"), "[]");
  host.env.clock.advance(seconds(299));
  call("get_accounts", R"({"account_base":5})");
  EXPECT_EQ(count("POST /trustedsource/tokens"), 1u);
  // The age is now exactly 300 seconds, which already counts as expired. The use at 299 seconds
  // did not extend the session, or this call would still find it.
  host.env.clock.advance(seconds(1));
  call("get_accounts", R"({"account_base":5})");
  EXPECT_EQ(count("POST /trustedsource/tokens"), 2u);
  // Another member is another session; no such member is null, and its key is dropped.
  fake.reply("POST /trustedsource/tokens", 404, "");
  EXPECT_EQ(call("get_accounts", R"({"account_base":6})"), "null");
  EXPECT_EQ(call("get_accounts", R"({"account_base":6})"), "null");
  // Two tokens for member 5 plus a request for each call about member 6: a 404 is not remembered.
  EXPECT_EQ(count("POST /trustedsource/tokens"), 4u);
}

TEST_F(CuAnswers, A401RefreshesTheSessionOnce) {
  fake.reply("GET /accounts/member", 401, R"({"Message":"expired"})");
  EXPECT_EQ(call_failure("get_accounts", R"({"account_base":9})"),
            "CU*Answers refused the account list: the AppKey was not accepted for this credit "
            "union, or it lacks the TrustedSource entitlement. (HTTP 401 — expired)");
  // The first 401 discards the cached session, and one new token and one repeat follow. A further
  // 401 ends the call, so a bad AppKey cannot loop.
  EXPECT_EQ(fake.requests(),
            (std::vector<std::string>{"POST /trustedsource/tokens", "GET /accounts/member",
                                      "POST /trustedsource/tokens", "GET /accounts/member"}));
}

TEST_F(CuAnswers, SearchMembers) {
  fake.reply("POST /trustedsource/membersearch", 200,
             R"({"MemberInfos":[{"AccountBase":12,"SSN":"123456789"},{"AccountBase":12},)"
             R"({"AccountBase":"12"},{"Name":"no base"},{"Name":"no base"}]})");
  // Members are deduplicated by AccountBase, keeping the first. The number 12 and the text "12"
  // count as different, and entries without a base are both kept, since nothing shows them to be
  // the same.
  EXPECT_EQ(call("search_members", R"({"last_name":" Smith "})"),
            R"([{"AccountBase":12,"SSN":"***-**-6789"},{"AccountBase":"12"},{"Name":"no base"},)"
            R"({"Name":"no base"}])");
  EXPECT_EQ(fake.last_body(), R"({"MemberFirstName":"","MemberLastName":"Smith"})");
  EXPECT_EQ(call_failure("search_members", R"({"first_name":"A"})"),
            "provide `last_name`; `first_name` (or just its first letters) narrows the search.");
}

TEST(CuAnswersSearch, CoreFailuresAndTooManyMembers) {
  testing::TestConnectorHost host;
  host.settings = {{"cuanswers_app_key", "k"}, {"cuanswers_credit_union_id", "024"}};
  const std::string coded = R"({"ErrorCode":"CORE9","Message":"core down"})";
  // A 400 with an ErrorCode is taken as a failure of the core and is tried again, three attempts
  // in all.
  host.script = {testing::answer(400, coded), testing::answer(400, coded),
                 testing::answer(400, coded)};
  const auto search = [&] {
    find_connector("cuanswers")
        ->call(host, new_connector_context(), "search_members",
               json::parse(R"({"last_name":"Smith","first_name":"Jo"})"), {});
  };
  try {
    search();
    ADD_FAILURE() << "no failure";
  } catch (const MessageError& e) {
    EXPECT_STREQ(e.what(), "the credit union's core could not be read; try again later");
    // The user sees a plain message, while the refusal with status and code stays attached as its
    // cause.
    const ConnectorError* cause = find_connector_error(e);
    ASSERT_NE(cause, nullptr);
    EXPECT_EQ(cause->detail(), "HTTP 400 CORE9 — core down");
  }
  EXPECT_EQ(host.requests.size(), 3u);
  EXPECT_EQ(host.waits(), (std::vector<milliseconds>{milliseconds(250), milliseconds(1000)}));
  // A 400 without an ErrorCode is read as too many matches. Retrying would not help, so only one
  // request joins the earlier three.
  host.script = {testing::answer(400, R"({"Message":"too many"})")};
  EXPECT_EQ(testing::failure_text(search),
            "CU*Answers found too many members named Smith Jo to list; add more "
            "of the first name to narrow it.");
  EXPECT_EQ(host.requests.size(), 4u);
  host.script = {testing::transport_failure("reset"), testing::transport_failure("reset"),
                 testing::transport_failure("reset")};
  EXPECT_EQ(testing::failure_text(search), "CU*Answers could not be reached after 3 attempts");
}

TEST_F(CuAnswers, TheMemberProfile) {
  fake.reply("GET /members", 200, R"({"Name":"Ann","TaxId":"123-45-6789","AccountBase":"x"})");
  // The AccountBase from the call, turned into a number, replaces the server's "x". No username
  // reply is set up yet, so enrolment is null rather than false.
  EXPECT_EQ(
      call("get_member", R"({"account_base":"42"})"),
      R"({"AccountBase":42,"Name":"Ann","TaxId":"***-**-6789","online_banking_enrolled":null})");
  fake.reply("GET /members/username", 200, R"({"Username":"ann"})");
  EXPECT_EQ(
      call("get_member", R"({"account_base":"42"})"),
      R"({"AccountBase":42,"Name":"Ann","TaxId":"***-**-6789","online_banking_enrolled":true})");
  // Text and numbers go through the same check, so -4 fails on its sign. Twenty nines are all
  // digits but exceed the unsigned 64-bit maximum, 18446744073709551615, and get a message of
  // their own.
  const std::pair<std::string_view, std::string_view> bases[] = {
      {"{}", "provide `account_base`, the member's account number."},
      {R"({"account_base":"4a"})", "`account_base` must be digits only (got 4a)."},
      {R"({"account_base":-4})", "`account_base` must be digits only (got -4)."},
      {R"({"account_base":"99999999999999999999"})",
       "`account_base` is too long (got 99999999999999999999)."},
  };
  for (const auto& [args, message] : bases) EXPECT_EQ(call_failure("get_member", args), message);
}

TEST_F(CuAnswers, ActivityPathsAndArguments) {
  // Sizes are clamped to 1 through 100 and pages to at least 1; without a size, 25 is used. The
  // filter debit_card loses its underscore in the path. Dates are trimmed and checked for shape
  // only, so 2026-02-30 goes through. Pending takes neither paging nor dates, and even "yesterday"
  // is ignored there; holds take paging.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"page_size":0,"page":0})", "/accounts/S%201/transactions/all?pagesize=1&pagenumber=1"},
      {R"({"page_size":500})", "/accounts/S%201/transactions/all?pagesize=100&pagenumber=1"},
      {R"({"page_size":"25","page":"+3"})",
       "/accounts/S%201/transactions/all?pagesize=25&pagenumber=3"},
      {R"({"filter":"debit_card","start_date":"2026-01-01","end_date":" 2026-02-30 "})",
       "/accounts/S%201/transactions/debitcard?pagesize=25&pagenumber=1&startdate=2026-01-01&"
       "enddate=2026-02-30"},
      {R"({"kind":"pending","start_date":"yesterday"})",
       "/accounts/S%201/transactions/pending/all"},
      {R"({"kind":"holds","page_size":7})", "/accounts/S%201/heldfunds?pagesize=7&pagenumber=1"},
  };
  for (const auto& [extra, path] : cases) {
    json::Value args = json::parse(extra);
    (*args.as_object()).insert_or_assign("account_base", json::Value(3));
    (*args.as_object()).insert_or_assign("account_id", json::Value("S 1"));
    EXPECT_EQ(call("get_activity", json::to_string(args)), "null");
    EXPECT_EQ(fake.requests().back(), "GET " + std::string(path)) << extra;
  }
  // Unlike 0, a negative size is refused, not clamped. A month needs two digits. An account_id
  // becomes a step of the URL path, so ".." and control characters such as U+0085 are turned away,
  // and a blank one counts as missing.
  const std::pair<std::string_view, std::string_view> refusals[] = {
      {R"({"account_id":"S","page_size":-1})", "`page_size` must be a whole number (got -1)."},
      {R"({"account_id":"S","page":"2.5"})", "`page` must be a whole number (got 2.5)."},
      {R"({"account_id":"S","filter":"fees"})",
       "`filter` must be all, ach, checks, debit_card, deposits or withdrawals (got fees)."},
      {R"({"account_id":"S","kind":"future"})",
       "`kind` must be posted, pending or holds (got future)."},
      {R"({"account_id":"S","start_date":"2026-1-01"})",
       "`start_date` must be a date like 2026-10-31 (got 2026-1-01)."},
      {R"({"account_id":".."})", "`account_id` is not an AccountId from get_accounts."},
      {R"({"account_id":"a\u0085b"})", "`account_id` is not an AccountId from get_accounts."},
      {R"({"account_id":" "})", "provide `account_id`, the AccountId from get_accounts."},
  };
  const size_t sent = fake.requests().size();
  for (const auto& [args, message] : refusals) {
    EXPECT_EQ(call_failure("get_activity", args), message) << args;
  }
  EXPECT_EQ(fake.requests().size(), sent);  // arguments before account_base: nothing sent
}

TEST_F(CuAnswers, AccountsLoansOwnersAndTopics) {
  fake.reply("GET /accounts/loans/L1/info", 200, R"({"CardNumber":"5555"})");
  EXPECT_EQ(call("get_account", R"({"account_base":1,"account_id":"L1","kind":"loan"})"),
            R"({"CardNumber":"••••5555"})");
  EXPECT_EQ(
      call_failure("get_account", R"({"account_base":1,"account_id":"L1","kind":"Loan"})"),
      "`kind` must be savings, checking, loan, certificate, credit_card or escrow (got Loan).");

  for (std::string_view term : {"0", "601", "\"\""}) {
    EXPECT_EQ(
        call_failure("calculate_loan_payment",
                     fmt::format(R"({{"account_base":1,"account_id":"L1","term":{}}})", term)),
        "provide `term`, the new number of payments (1-600).")
        << term;
  }
  fake.reply("GET /accounts/loans/L1/payment", 200, R"({"Suffix":"07","Payment":10})");
  fake.reply("POST /accounts/loans/L1/calculate", 200, R"({"Payment":12})");
  // Member 1 already has a session from get_account, so the slice from here on holds no token
  // request.
  const size_t before = fake.requests().size();
  EXPECT_EQ(call("calculate_loan_payment", R"({"account_base":1,"account_id":"L1","term":"+60"})"),
            R"({"Payment":12})");
  const std::vector<std::string> seen = fake.requests();
  EXPECT_EQ(std::vector<std::string>(seen.begin() + static_cast<ptrdiff_t>(before), seen.end()),
            (std::vector<std::string>{"GET /accounts/loans/L1/payment",
                                      "POST /accounts/loans/L1/calculate"}));
  // The Suffix comes from the payment reply and is passed on as the text "07", with its leading
  // zero; "+60" arrives as the number 60. That is why the GET must come before the POST.
  EXPECT_EQ(fake.last_body(), R"({"Suffix":"07","Term":60})");

  EXPECT_EQ(call_failure("get_owners", R"({"account_base":1,"account_id":"."})"),
            "`account_id` is not an AccountId from get_accounts.");
  call("get_owners", R"({"account_base":1})");
  EXPECT_EQ(fake.requests().back(), "GET /members/secondarynames");
  EXPECT_EQ(call_failure("get_transaction", R"({"account_base":1,"account_id":"S"})"),
            "provide `transaction_id`, the TransactionId from get_activity.");

  // The nine digits of 12-3456789 end in 6789. No reply is set up for pending items, which gives
  // null without failing the call.
  fake.reply("GET /ach/deposits", 200, R"([{"Name":"Payroll","TIN":"12-3456789"}])");
  EXPECT_EQ(call("get_ach", R"({"account_base":1})"),
            R"({"Depositors":[{"Name":"Payroll","TIN":"***-**-6789"}],"Pending":null})");
  // Here one failed part fails the whole summary, and the message names that part.
  fake.reply("GET /accounts/dividendinterest/closed", 500, "");
  EXPECT_EQ(call_failure("get_tax_summary", R"({"account_base":1})"),
            "CU*Answers closed-account dividend totals failed: HTTP 500");
}

}  // namespace
}  // namespace norva::connectors::cuanswers_tests
