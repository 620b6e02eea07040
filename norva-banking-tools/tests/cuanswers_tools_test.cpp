// The CU*Answers tools over the real "cuanswers" connector and a fake CU*Answers on 127.0.0.1,
// with a real notebook: the refusals before any request, the member search, profile and
// details, the accounts and their activity, the loan options, and the not-set-up notice.
#include <fmt/format.h>

#include "norva-banking-tools/src/cuanswers_accounts.hpp"
#include "norva-banking-tools/src/cuanswers_common.hpp"
#include "norva-banking-tools/src/cuanswers_members.hpp"
#include "norva-chat/src/tools/common.hpp"
#include "norva-connectors/src/spec/error.hpp"
#include "norva-connectors/testing/fake_cuanswers.hpp"
#include "norva-loan-tools/tests/tool_fixture.hpp"

namespace norva::banking_tools {
namespace {

// Drives the member, account and loan tools against a fake server and checks their shared helpers
// directly. The fixture points the connector's settings at the fake. A test sets a reply for a
// method and path, runs a tool through `call`, then compares the answer text, the data, the stored
// artifacts or the requests the fake recorded. A reply keeps answering its path until another is
// set for it, so the order of statements inside a test matters. Paths given no reply serve as the
// not-found cases.
class CuAnswersTools : public loan_tools::testing::ToolTest {
 protected:
  // The constructor body runs after `fake` has been constructed, so its address is already known
  // here. The two fixture tests have different names and so get different app keys.
  CuAnswersTools() {
    // An app key of the test's own, so no other test's cached member session is served.
    connected->settings = {
        {"cuanswers_base_url", fake.url()},
        {"cuanswers_app_key", ::testing::UnitTest::GetInstance()->current_test_info()->name()},
        {"cuanswers_credit_union_id", "024"}};
  }
  // Takes the factory rather than a finished tool, so each call builds a new tool and nothing held
  // in a tool object carries over between steps.
  chat::ToolOutput call(chat::ToolHandle (*make)(chat::ToolVariant), std::string_view args) {
    return run(make(chat::ToolVariant::Standard), args);
  }

  // GoogleTest builds a new fixture for each test, so the replies and the recorded requests start
  // empty in both of them.
  connectors::testing::FakeCuAnswers fake;
};

// Plain TEST, since these helpers take parsed JSON or exceptions and need no server.
TEST(CuAnswersCommons, ArgumentsNamesDatesAndFailures) {
  const std::string refusal = "Error: give the member's account number (digits only).";
  // A JSON integer and digit text with spaces around it both give the digits. A hyphen, a sign, a
  // fraction, a boolean, an empty text and a missing member are all refused. The `c_str()`
  // pointers stay valid because `refusal` outlives the table.
  const std::pair<const char*, const char*> bases[] = {
      {R"({"account_base":123456})", "123456"},
      {R"({"account_base":" 123456 "})", "123456"},
      {R"({"account_base":"12-3"})", refusal.c_str()},
      {R"({"account_base":-4})", refusal.c_str()},
      {R"({"account_base":12.5})", refusal.c_str()},
      {R"({"account_base":true})", refusal.c_str()},
      {R"({"account_base":""})", refusal.c_str()},
      {R"({})", refusal.c_str()},
  };
  for (const auto& [args, want] : bases) {
    const AccountBase base = account_base_arg(json::parse(args));
    // One column covers both outcomes: the digits when they were read, otherwise the refusal text.
    EXPECT_EQ(base.digits.value_or(base.refusal), want) << args;
  }
  // `Name` wins over the separate name parts, and a blank `BusinessName` is passed over instead of
  // giving an empty name. With nothing usable the result is an empty text.
  const std::pair<const char*, const char*> names[] = {
      {R"({"FirstName":"Ann","LastName":"Lee"})", "Ann Lee"},
      {R"({"Name":"Ann Co","FirstName":"Ann"})", "Ann Co"},
      {R"({"BusinessName":" ","FullName":"F","MiddleInitial":"Q"})", "F"},
      {R"({})", ""},
  };
  for (const auto& [member, want] : names) {
    EXPECT_EQ(member_display_name(json::parse(member)), want) << member;
  }
  // A date is the first ten bytes of the text, so a shorter text comes back as it is. Year 0001
  // and blank text count as no date. In the last row the accented letter takes bytes ten and
  // eleven, so cutting after ten would split it, and the whole text is kept.
  const std::pair<const char*, const char*> dates[] = {
      {R"({"d":"0001-01-01T00:00:00"})", "(none)"},
      {R"({"d":"2024-02-29T10:00:00"})", "2024-02-29"},
      {R"({"d":"2024"})", "2024"},
      {R"({"d":" "})", "(none)"},
      {"{\"d\":\"2024-02-2\u00e9x\"}", "2024-02-2\u00e9x"},
  };
  for (const auto& [object, want] : dates) {
    EXPECT_EQ(answer_date(json::parse(object), "d").value_or("(none)"), want) << object;
  }
  // A missing setting wrapped in two other failures still gives the notice.
  const connectors::ConnectorError missing = connectors::ConnectorError::not_configured(
      "CU*Answers", "CU*Answers credit union id is not configured.");
  // The missing setting sits two causes deep, so this passes only if the failure text follows the
  // chain of causes to its end instead of looking at the outermost error.
  const connectors::MessageError inner("member lookup failed", std::make_exception_ptr(missing));
  const connectors::MessageError outer("call failed", std::make_exception_ptr(inner));
  // A position of 0 means that the text starts with the notice, not merely that it contains it.
  EXPECT_EQ(cuanswers_failure_text(outer).find("CU*Answers is not set up"), 0u);
  EXPECT_EQ(cuanswers_failure_text(missing), cuanswers_failure_text(outer));
  // With no missing setting in the chain, the messages are joined from the outside in, with a
  // colon between them.
  const connectors::MessageError other(
      "member lookup failed", std::make_exception_ptr(connectors::MessageError("HTTP 500")));
  EXPECT_EQ(cuanswers_failure_text(other), "Error: member lookup failed: HTTP 500");

  // `AccountBase` shows up twice, in the line under the name and as a row of its own. The boolean
  // `IsActive` is printed as Yes, and the already masked SSN passes through unchanged.
  const std::string card = render_member_card(json::parse(
      R"({"AccountBase":42,"FirstName":"Ann","LastName":"Lee","online_banking_enrolled":"yes",)"
      R"("DateOfBirth":"1990-01-01","SSN":"***-**-6789","Email2Type":" ","IsActive":true,)"
      R"("Phones":[1],"Balance":12.5})"));
  // The whole page: the rows in byte order of the field names, no row for the online-banking
  // text, the blank text or the array.
  EXPECT_EQ(card, chat::card_page("Ann Lee", "CU*Answers \u00b7 42",
                                  chat::card_section(
                                      "Member", {
                                                    chat::card_row("Account base", "42"),
                                                    chat::card_row("Balance", "12.5"),
                                                    chat::card_row("Date of birth", "1990-01-01"),
                                                    chat::card_row("Is active", "Yes"),
                                                    chat::card_row("SSN", "***-**-6789"),
                                                })));
  // Only a boolean gives the online-banking row, so false is shown here while the text "yes" above
  // was dropped. Without a name the title falls back to "Member", and without an account number
  // the subtitle ends after the dot.
  EXPECT_EQ(render_member_card(json::parse(R"({"online_banking_enrolled":false})")),
            chat::card_page(
                "Member", "CU*Answers \u00b7 ",
                chat::card_section("Member", {chat::card_row("Online banking", "Not enrolled")})));
}

TEST_F(CuAnswersTools, MemberSearchProfileAndDetails) {
  EXPECT_EQ(call(make_cuanswers_search_members, R"({"first_name":"Ann"})").text,
            "Error: give the member's last name.");
  // Topics are matched exactly: "Owners" with a capital letter is refused.
  EXPECT_EQ(
      call(make_cuanswers_get_member_details, R"({"account_base":"1","topic":"Owners"})").text,
      "Error: give topic (owners, direct_deposits, tax).");
  EXPECT_EQ(call(make_cuanswers_get_member, R"({"account_base":"1a"})").text,
            "Error: give the member's account number (digits only).");
  // The three refusals above must come before anything goes out, so the fake has recorded nothing
  // at this point.
  EXPECT_TRUE(fake.seen().empty());

  fake.reply("POST /trustedsource/membersearch", 200,
             R"({"MemberInfos":[{"AccountBase":11,"FirstName":"Ann","LastName":"Lee",)"
             R"("Accounts":[{"Description":"Share Savings"}],"Loans":[{"Description":"Auto",)"
             R"("DaysDelinquent":12}]}]})");
  // The spaces around the last name are trimmed before it is used, both in the answer and in the
  // request body checked below.
  const chat::ToolOutput one = call(make_cuanswers_search_members, R"({"last_name":" Lee "})");
  EXPECT_EQ(one.text, "CU*Answers: 1 member named Lee.");
  // Comparing from "summary" to the end also pins it as the last member of the data.
  EXPECT_EQ(data(one).substr(data(one).find("\"summary\"")),
            "\"summary\":[\"Ann Lee \u2014 11: Share Savings, Auto (12 days late)\"]}");
  // A first name that was not given is still sent, as an empty text.
  EXPECT_EQ(fake.last_body(), R"({"MemberFirstName":"","MemberLastName":"Lee"})");
  // Covers the plural, a search by both names, and members without accounts or loans, whose
  // summary lines stop after the account number with no colon.
  fake.reply("POST /trustedsource/membersearch", 200,
             R"({"MemberInfos":[{"AccountBase":1,"Name":"A"},{"AccountBase":2,"Name":"B"},)"
             R"({"AccountBase":3,"Name":"C"}]})");
  const chat::ToolOutput three =
      call(make_cuanswers_search_members, R"({"last_name":"Lee","first_name":"An"})");
  EXPECT_EQ(three.text, "CU*Answers: 3 members named An Lee.");
  EXPECT_NE(data(three).find(R"("summary":["A — 1","B — 2","C — 3"])"), std::string::npos);
  fake.reply("POST /trustedsource/membersearch", 200, R"({"MemberInfos":[]})");
  EXPECT_EQ(call(make_cuanswers_search_members, R"({"last_name":"Lee"})").text,
            "No CU*Answers member is named Lee.");
  // An answer without a `MemberInfos` list is an error that quotes the JSON received. An empty
  // list, as just above, is an ordinary result with nobody found.
  EXPECT_EQ(member_search_result(json::Value(), "Lee").text,
            "Error: CU*Answers returned matches in an unexpected shape: null");
  EXPECT_EQ(member_search_result(json::parse(R"({"a":1})"), "Lee").text,
            R"(Error: CU*Answers returned matches in an unexpected shape: {"a":1})");

  // An unknown member: null, no card.
  EXPECT_EQ(call(make_cuanswers_get_member, R"({"account_base":42})").text,
            "No CU*Answers member has account number 42.");
  // Nothing has been stored so far, so the single card counted below must come from the successful
  // lookup.
  EXPECT_TRUE(artifacts("customer").empty());
  // The angle brackets test escaping and the nine-digit tax id tests masking. The separate
  // username answer is what turns `online_banking_enrolled` to true.
  fake.reply("GET /members", 200, R"({"FirstName":"Ann","LastName":"<Lee>","TaxId":"123456789"})");
  fake.reply("GET /members/username", 200, R"({"Username":"ann"})");
  const chat::ToolOutput member = call(make_cuanswers_get_member, R"({"account_base":42})");
  EXPECT_EQ(member.text, "CU*Answers member 42: Ann <Lee>.");
  // The reply held no `AccountBase`, so the 42 comes from the argument. The tax id keeps only its
  // last four digits, and the user name itself does not appear.
  EXPECT_EQ(data(member), R"({"member":{"AccountBase":42,"FirstName":"Ann","LastName":"<Lee>",)"
                          R"("TaxId":"***-**-6789","online_banking_enrolled":true}})");
  const std::vector<chat::ArtifactEntry> cards = artifacts("customer");
  // ASSERT, because the lines below read `cards[0]`, which does not exist if no card was stored.
  ASSERT_EQ(cards.size(), 1u);
  // The stored card must equal one rendered from the returned data, so card and data cannot drift
  // apart. `find` points into the temporary parsed value, which lives until the whole expression
  // is done.
  EXPECT_EQ(text_of(cards[0]), render_member_card(json::parse(data(member)).find("member")[0]));
  EXPECT_NE(text_of(cards[0]).find("Ann &lt;Lee&gt;"), std::string::npos);
  EXPECT_NE(text_of(cards[0]).find(">Enrolled<"), std::string::npos);
  // The reference keeps the plain name. Escaping belongs to the card's markup only.
  EXPECT_EQ(
      context.read_artifact_refs(cards[0].id),
      (chat::ArtifactRefs{{"name", "Ann <Lee>"}, {"sourceName", "CU*Answers"}, {"turn", "1"}}));

  // Two joint owners take the plural label and one beneficiary the singular. The spaces around
  // "Cy" are trimmed.
  fake.reply("GET /members/secondarynames", 200,
             R"({"JointOwners":[{"Name":"Bo"},{"Name":" Cy "}],"Beneficiaries":[{"Name":"Di"}]})");
  EXPECT_EQ(call(make_cuanswers_get_member_details, R"({"account_base":42,"topic":"owners"})").text,
            "CU*Answers member 42 owners: joint owners: Bo, Cy; beneficiary: Di.");
  // Giving an `account_id` moves the owners request from the member's path to the account's, which
  // has no reply here.
  EXPECT_EQ(call(make_cuanswers_get_member_details,
                 R"({"account_base":42,"topic":"owners","account_id":"S 7"})")
                .text,
            "CU*Answers has no account \"S 7\" for member 42.");
  // The space in the id must be sent as %20, so that the id stays one segment of the path.
  EXPECT_EQ(fake.requests().back(), "GET /accounts/S%207/secondarynames");
  // The tax topic combines three answers. Missing amounts count as $0.00, and the `Year` in the
  // last answer becomes the label "2025".
  fake.reply("GET /accounts/dividendinterest/active", 200, R"({})");
  fake.reply("GET /accounts/dividendinterest/closed", 200, R"({})");
  fake.reply("GET /accounts/dividendinterest/previoustax", 200, R"({"Year":2025,"Interest":3})");
  const chat::ToolOutput tax = call(make_cuanswers_get_member_details,
                                    R"({"account_base":42,"topic":"tax","account_id":"x"})");
  EXPECT_EQ(tax.text,
            "CU*Answers member 42 dividends and interest: this year dividends $0.00, interest "
            "$0.00; 2025 dividends $0.00, interest $3.00.");
  // `rfind` with position 0 tests for a prefix, because it can match only at the very start.
  EXPECT_EQ(data(tax).rfind(R"({"tax":{)", 0), 0u);
  // Amounts are added over active and closed accounts: 1.5 + 2 gives $3.50. The interest given as
  // the text "2" is not counted, and without a `Year` the label is "last year".
  EXPECT_EQ(tax_summary_text(
                json::parse(R"({"Active":[{"CurrentYearDividends":1.5,"CurrentYearInterest":"2"}],)"
                            R"("Closed":[{"CurrentYearDividends":2}],"PreviousYearTax":{}})")),
            "this year dividends $3.50, interest $0.00; last year dividends $0.00, interest $0.00");
}

TEST_F(CuAnswersTools, AccountsActivityAndLoanOptions) {
  // Only parts with something to say are printed: an amount due of 0 is left out, and a year 0001
  // payment date drops the "by" part. A minus sign goes before the dollar sign. Without a
  // description the line starts with "Account", plus the suffix in parentheses if there is one,
  // and an account with no figures ends after the colon.
  const std::pair<const char*, const char*> lines[] = {
      {R"({"Description":"Savings","AvailableBalance":1234.5,"CurrentBalance":1300,)"
       R"("AmountDue":0})",
       "Savings: available $1,234.50, balance $1,300.00"},
      {R"({"AccountDescription":"Auto","AmountDue":250,"NextPaymentDate":"0001-01-01T00:00:00",)"
       R"("Balance":-2})",
       "Auto: balance -$2.00, $250.00 due"},
      {R"({"AmountDue":250,"NextPaymentDate":"2024-07-01T00:00:00","PayoffBalance":9,)"
       R"("IsDelinquent":true,"Suffix":1})",
       "Account (1): $250.00 due by 2024-07-01, payoff $9.00, DELINQUENT"},
      {R"({"IsDelinquent":false})", "Account: "},
  };
  for (const auto& [account, want] : lines) {
    EXPECT_EQ(account_summary_line(json::parse(account)), want) << account;
  }

  // `kind` is needed only together with an `account_id`, because it is part of the detail
  // request's path. It is matched exactly, so "Savings" is refused like a missing kind.
  const std::string kinds =
      "Error: give kind (savings, checking, loan, certificate, credit_card, escrow) for the "
      "account's detail.";
  EXPECT_EQ(call(make_cuanswers_list_accounts, R"({"account_base":1,"account_id":"S1"})").text,
            kinds);
  EXPECT_EQ(
      call(make_cuanswers_list_accounts, R"({"account_base":1,"account_id":"S1","kind":"Savings"})")
          .text,
      kinds);
  EXPECT_EQ(call(make_cuanswers_get_account_activity, R"({"account_base":1})").text,
            "Error: give the account's account_id from cuanswers_list_accounts.");
  EXPECT_TRUE(fake.seen().empty());

  // An empty list is a normal answer: the count takes the plural, and both lists are present but
  // empty.
  fake.reply("GET /accounts/member", 200, R"({"Accounts":[]})");
  const chat::ToolOutput none = call(make_cuanswers_list_accounts, R"({"account_base":1})");
  EXPECT_EQ(none.text, "CU*Answers member 1: 0 accounts.");
  EXPECT_EQ(data(none), R"({"accounts":[],"summary":[]})");
  fake.reply("GET /accounts/member", 200,
             R"({"Accounts":[{"AccountId":"S1","Description":"Savings","CurrentBalance":5}]})");
  const chat::ToolOutput one = call(make_cuanswers_list_accounts, R"({"account_base":1})");
  EXPECT_EQ(one.text, "CU*Answers member 1: 1 account.");
  EXPECT_NE(data(one).find(R"("summary":["Savings: balance $5.00"])"), std::string::npos);
  // The kind and the account id together make up this path.
  fake.reply("GET /accounts/savings/S1/info", 200, R"({"Description":"Savings","Balance":5})");
  EXPECT_EQ(
      call(make_cuanswers_list_accounts, R"({"account_base":1,"account_id":"S1","kind":"savings"})")
          .text,
      "CU*Answers savings detail: Savings: balance $5.00.");

  // Activity: transaction_id null is an activity request.
  fake.reply("GET /accounts/S1/transactions/all?pagesize=25&pagenumber=1", 200,
             R"({"Transactions":[{},{}],"HeldFunds":[{}]})");
  // With no page given, the request asks for page 1 with 25 entries, as the reply's path shows.
  // The answer text counts the transactions and does not mention the held fund in the same reply.
  EXPECT_EQ(call(make_cuanswers_get_account_activity,
                 R"({"account_base":1,"account_id":"S1","transaction_id":null})")
                .text,
            "CU*Answers account activity: 2 transactions.");
  // The kind "holds" uses another path, and the page argument goes into `pagenumber`.
  // `MoreDataAvailable` adds the last part of the sentence.
  fake.reply("GET /accounts/S1/heldfunds?pagesize=25&pagenumber=2", 200,
             R"({"HeldFunds":[{"Amount":1}],"MoreDataAvailable":true})");
  EXPECT_EQ(call(make_cuanswers_get_account_activity,
                 R"({"account_base":1,"account_id":"S1","kind":"holds","page":2})")
                .text,
            "CU*Answers account activity: 1 hold, more pages available.");
  // A transaction id asks for that one transaction by path, without page parameters.
  fake.reply("GET /accounts/S1/transactions/77", 200,
             R"({"TransactionDirection":"Debit","Amount":12.5,"MerchantDesc":"Coffee"})");
  const chat::ToolOutput debit =
      call(make_cuanswers_get_account_activity,
           R"({"account_base":1,"account_id":"S1","transaction_id":77})");
  EXPECT_EQ(debit.text, "CU*Answers transaction: debit $12.50, Coffee.");
  EXPECT_EQ(data(debit).rfind(R"({"transaction":{)", 0), 0u);
  EXPECT_EQ(call(make_cuanswers_get_account_activity,
                 R"({"account_base":1,"account_id":"S1","transaction_id":78})")
                .text,
            "CU*Answers has no transaction 78 on account S1 for member 1.");

  // Loan options, with and without a term.
  fake.reply("GET /accounts/loans/L1/payment", 200,
             R"({"CurrentPaymentAmount":412.5,"Suffix":"70"})");
  const chat::ToolOutput options =
      call(make_cuanswers_get_loan_options, R"({"account_base":1,"account_id":"L1"})");
  EXPECT_EQ(options.text, "CU*Answers loan: current payment $412.50.");
  EXPECT_EQ(data(options), R"({"options":{"CurrentPaymentAmount":412.5,"Suffix":"70"}})");
  // The new payment needs a second request. Its `Suffix` comes from the payment answer and its
  // `Term` from the argument, as the body check below confirms.
  fake.reply("POST /accounts/loans/L1/calculate", 200, R"({"NewPayment":389.2})");
  const chat::ToolOutput term =
      call(make_cuanswers_get_loan_options, R"({"account_base":1,"account_id":"L1","term":48})");
  EXPECT_EQ(term.text, "CU*Answers loan: current payment $412.50; 48 payments \u2192 $389.20.");
  EXPECT_EQ(data(term), R"({"calculation":{"NewPayment":389.2},)"
                        R"("options":{"CurrentPaymentAmount":412.5,"Suffix":"70"}})");
  EXPECT_EQ(fake.last_body(), R"({"Suffix":"70","Term":48})");
  // 700 lies outside 1-600. The refusal goes into the data as `calculation_error`, and the current
  // payment is still reported, so a bad term does not lose the rest of the answer.
  const chat::ToolOutput failed =
      call(make_cuanswers_get_loan_options, R"({"account_base":1,"account_id":"L1","term":700})");
  EXPECT_EQ(failed.text, "CU*Answers loan: current payment $412.50.");
  EXPECT_EQ(data(failed), R"({"calculation_error":"Error: provide `term`, the new number of )"
                          R"(payments (1-600).","options":{"CurrentPaymentAmount":412.5,)"
                          R"("Suffix":"70"}})");
  // This replaces the earlier reply for the same path. A payment given as text is not read as an
  // amount, so the answer falls back to a sentence without figures.
  fake.reply("GET /accounts/loans/L1/payment", 200, R"({"CurrentPaymentAmount":"412.50"})");
  EXPECT_EQ(call(make_cuanswers_get_loan_options, R"({"account_base":1,"account_id":"L1"})").text,
            "CU*Answers loan payment options.");
  EXPECT_EQ(call(make_cuanswers_get_loan_options, R"({"account_base":1,"account_id":"L2"})").text,
            "CU*Answers has no loan L2 for member 1.");

  // Without the credit union id: the notice, nothing sent.
  connected->settings.erase("cuanswers_credit_union_id");
  // Requests have already been sent in this test, so the count is compared before and after
  // instead of expecting none.
  const size_t sent = fake.seen().size();
  EXPECT_EQ(call(make_cuanswers_list_accounts, R"({"account_base":1})")
                .text.find("CU*Answers is not set up"),
            0u);
  EXPECT_EQ(fake.seen().size(), sent);
}

}  // namespace
}  // namespace norva::banking_tools
