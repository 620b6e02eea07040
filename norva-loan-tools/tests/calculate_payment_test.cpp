// calculate_payment on a real notebook against a fake CalcWorks over https (the test authority
// named as NORVA_EXTRA_CA_FILE names it): the saved quote and its answer, the guides' rate
// rules, the rate file's sources, a failing term, the draft application's goal, and the safety
// of what is sent and logged.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>

#include "norva-chat/src/widgets.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-loan-tools/src/calculate_payment.hpp"
#include "norva-loan-tools/src/calcworks.hpp"
#include "norva-loan-tools/tests/calcworks_fake.hpp"
#include "norva-loan-tools/tests/tool_fixture.hpp"
#include "norva-platform/src/log_line.hpp"

namespace norva::loan_tools {
namespace {

// A rate sheet the test sets.
class FixedSheet final : public RateSheetSource {
 public:
  // Hands out the same rates at every read and counts the reads, so a test can tell whether the
  // tool consulted the sheet at all. The counter is mutable because posted_rates is const.
  explicit FixedSheet(PostedRates rates) : rates_(std::move(rates)) {}
  PostedRates posted_rates(const chat::ChatContext&, std::stop_token) const override {
    ++reads;
    return rates_;
  }
  mutable int reads = 0;

 private:
  PostedRates rates_;
};

// Sets up a tool call that goes through real HTTP to the fake CalcWorks, with settings, rate store
// and replies that each test can change before it quotes.
class CalculatePaymentTest : public testing::ToolTest {
 protected:
  CalculatePaymentTest() {
    connected->use_real_http(testing::test_authority());
    // The base URL ends in a slash on purpose of the check: the first test expects the request at
    // the plain "/api/disclosure" address, so the tool must not double the slash.
    connected->settings = {{"calcworks_api_key", "cw-key"},
                           {"calcworks_base_url", calcworks.url("") + "/"}};
    host->provide<context_data::ContextHost>(store);
  }

  // Without a tool argument the call goes to the standard variant; the guides test passes its own.
  // The shared context means artifacts pile up over the calls of one test.
  chat::ToolOutput quote(std::string_view arguments, const chat::ToolHandle& tool = nullptr) {
    return (tool ? tool : standard)->call(json::parse(arguments), context, {});
  }
  std::vector<std::string> sent() { return calcworks.sent(); }

  testing::FakeCalcWorks calcworks;
  // These references reach into calcworks, so calcworks has to be declared before them. per_term
  // maps a term in months to the status and body the fake sends for it, in place of its normal
  // reply.
  std::map<int, std::pair<int, std::string>>& per_term = calcworks.per_term;
  std::string& coverage_reply = calcworks.coverage_reply;
  std::shared_ptr<testing::RateRoleStore> store = std::make_shared<testing::RateRoleStore>();
  chat::ToolHandle standard = make_calculate_payment(chat::ToolVariant::Standard);
};

TEST_F(CalculatePaymentTest, AQuoteSavesItsJsonWithKeysInByteOrderAndAnswersWithItsCard) {
  // The terms are given as 60, 36, 48 so that the ordering shows: rows, requests and the payment
  // range must all come out from 36 to 60 months.
  const chat::ToolOutput out =
      quote(R"({"apr":6.49,"amount":25000,"term_months":[60,36,48],"rate_source":"member"})");
  EXPECT_EQ(out.text,
            "Estimate at the member's rate, not a quote. Monthly payment at 6.49% on $25,000 "
            "financed \u2014 $436.00\u2013$460.00/mo across 3 terms. See the breakdown card.");
  const std::vector<chat::ArtifactEntry> quotes = artifacts("payment-quote");
  ASSERT_EQ(quotes.size(), 1u);
  // The model reads the record in declared order; the artifact keeps it as a value whose keys
  // stand in byte order, with "v".
  const std::string row =
      R"({{"termMonths":{},"rate":6.49,"payment":{}.0,"amount":25000.0,"apr":6.74,)"
      R"("financeCharge":{}.0,"totalOfPayments":{}.0,"premium":0.0}})";
  // The expected figures follow the term: for 36 months a payment of 436 (400 + 36), a finance
  // charge of 360 (10 × 36) and a total of 36000 (1000 × 36). The template takes them in the order
  // term, payment, charge, total.
  const std::string result = R"({"solveFor":"payment","rate":6.49,"basis":25000.0,"rows":[)" +
                             fmt::format(fmt::runtime(row), 36, 436, 360, 36000) + "," +
                             fmt::format(fmt::runtime(row), 48, 448, 480, 48000) + "," +
                             fmt::format(fmt::runtime(row), 60, 460, 600, 60000) +
                             R"(],"coverageSummary":"","rateSource":"member"})";
  const std::string stored_row =
      R"({{"amount":25000.0,"apr":6.74,"financeCharge":{}.0,"payment":{}.0,"premium":0.0,)"
      R"("rate":6.49,"termMonths":{},"totalOfPayments":{}.0}})";
  // The stored template takes its numbers in another order, charge, payment, term, total, because
  // the keys are sorted. The comparison is on the whole text, so any change of key order or number
  // form fails it.
  EXPECT_EQ(text_of(quotes[0]),
            R"({"basis":25000.0,"coverageSummary":"","rate":6.49,"rateSource":"member","rows":[)" +
                fmt::format(fmt::runtime(stored_row), 360, 436, 36, 36000) + "," +
                fmt::format(fmt::runtime(stored_row), 480, 448, 48, 48000) + "," +
                fmt::format(fmt::runtime(stored_row), 600, 460, 60, 60000) +
                R"(],"solveFor":"payment","v":1})");
  // References are compared as an ordered list; later tests read them by position, with the rate
  // at 0 and the insurance at 2.
  EXPECT_EQ(context.read_artifact_refs(quotes[0].id),
            (chat::ArtifactRefs{{"apr", "6.49"},
                                {"mode", "Payment"},
                                {"insurance", "none"},
                                {"rateSource", "member"},
                                {"rateLabel", "Estimate at your rate (6.49%)"},
                                {"turn", "1"}}));
  ASSERT_EQ(out.blocks.size(), 2u);
  EXPECT_EQ(std::get<inference::TextBlock>(out.blocks[0]).text, result);
  // A member's rate adds a second block after the record, telling the model how the figures may be
  // presented.
  EXPECT_TRUE(std::get<inference::TextBlock>(out.blocks[1])
                  .text.starts_with("These figures use the rate given for this member"));
  ASSERT_TRUE(out.widget);
  EXPECT_EQ(out.widget->primitive, "option-comparison");
  EXPECT_TRUE(chat::widget_json(*out.widget));
  // The answer carries the id of the saved quote, which ties the text to its artifact.
  EXPECT_EQ(out.further_text, quotes[0].id);

  // One POST per term, in term order, with the one header and the escaped key.
  ASSERT_EQ(connected->requests.size(), 3u);
  EXPECT_EQ(connected->requests[0].url, calcworks.url("/api/disclosure"));
  using Headers = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(connected->requests[0].headers, (Headers{{"Content-Type", "application/xml"}}));
  const std::vector<std::string> bodies = sent();
  EXPECT_NE(bodies[0].find("<TERM>                      36       </TERM>"), std::string::npos);
  EXPECT_NE(bodies[2].find("<TERM>                      60       </TERM>"), std::string::npos);
  EXPECT_NE(bodies[0].find("<ApiKey>cw-key</ApiKey>"), std::string::npos);
  EXPECT_NE(bodies[0].find("<TITLE>Insurance Rate File</TITLE>"), std::string::npos);
}

TEST_F(CalculatePaymentTest, RefusalsComeBeforeAnyRequest) {
  struct Case {
    std::string_view arguments;
    std::string_view start;
  };
  // Each case breaks one rule and is otherwise complete enough to reach it. " 6.5 " with spaces
  // reads as a rate, so that case gets as far as rate_source, where "Member" fails on its capital.
  // The 40% sits in term_rates while apr is a fair 6.5, so rates of single terms are checked too.
  // "Amount" with a capital does not select solving for the amount, and the down payment of 20000
  // leaves nothing to finance. In the last case six terms plus the 84 from term_rates make seven.
  const Case cases[] = {
      {R"({"amount":1000})", "Not run: give apr"},
      {R"({"apr":"-1","amount":1000})", "Not run: give apr"},
      {R"({"apr":" 6.5 ","rate_source":"Member","amount":1000})",
       "Not run: rate_source is \"member\" or \"sheet\"."},
      {R"({"apr":6.5,"rate_source":"member","term_rates":[{"term_months":60,"apr":40}],"amount":1})",
       "Not run: 40% is outside the member-rate range of 0 to 36%"},
      {R"({"apr":6.5,"solve_for":"Amount","vehicle_price":5000,"trade_in_value":1000,)"
       R"("trade_in_payoff":9000,"down_payment":20000})",
       "Not run: give amount, or vehicle_price"},
      {R"({"apr":6.5,"solve_for":"amount","amount":1000})", "Not run: give desired_payment"},
      {R"({"apr":6.5,"amount":1000,"credit_life":true,"member_birth_date":" "})",
       "Not run: credit insurance is priced on the member's age"},
      {R"({"apr":6.5,"amount":1000,"credit_disability":true,"member_birth_date":"31/01/1980"})",
       "Not run: member_birth_date is not a date of birth"},
      {R"({"apr":6.5,"vehicle_price":30000,"taxes_and_fees":"1,500"})",
       R"(Not run: taxes_and_fees is not a number of dollars (got "1,500").)"},
      {R"({"apr":6.5,"amount":1000,"term_months":[12,24,36,48,60,72],"term_rates":[{"term_months":84,"apr":6}]})",
       "Not run: at most 6 terms can be quoted at once."},
  };
  for (const Case& c : cases) {
    const chat::ToolOutput out = quote(c.arguments);
    EXPECT_TRUE(out.text.starts_with(c.start)) << c.arguments << "\n" << out.text;
  }
  // The key is removed only after the cases, since without it their own refusals could be hidden
  // by this one.
  connected->settings.erase("calcworks_api_key");
  EXPECT_TRUE(
      quote(R"({"apr":6.5,"amount":1000})").text.starts_with("Not run: CalcWorks is not set up"));
  // Checked once at the end, this covers all ten cases and the missing key: none of them sent a
  // request or saved a quote.
  EXPECT_TRUE(connected->requests.empty());
  EXPECT_TRUE(artifacts("payment-quote").empty());
}

TEST_F(CalculatePaymentTest, SolveForIsInferredAndInsuranceFlagsAreOnlyTrue) {
  // No solve_for, a desired payment and nothing to finance: the borrowing power.
  const chat::ToolOutput amount =
      quote(R"({"apr":6.5,"desired_payment":400,"term_months":36,"credit_life":"true"})");
  EXPECT_EQ(amount.text,
            "Borrowing power at 6.5% \u2014 up to $20,000 for a $400.00/mo payment. See the "
            "breakdown card.");
  // The request, not only the answer, shows which way the tool solved.
  EXPECT_NE(sent()[0].find("<SOLVEFOR>                  Amount      </SOLVEFOR>"),
            std::string::npos);
  // credit_life was the string "true", not the boolean, so no coverage is asked for and no birth
  // date is demanded.
  EXPECT_EQ(sent()[0].find("<COVERAGE>"), std::string::npos);
  // A desired payment beside a vehicle price: the payment, with two coverages for a joint
  // borrower ("JOINT" counts, the birth date travels).
  coverage_reply = "<COVERAGE><PREMIUM>10</PREMIUM></COVERAGE><COVERAGE></COVERAGE>";
  // The vehicle price of 21000 less 1000 down gives the 20000 expected in the request. The birth
  // date goes in as 1980-02-03 and must be sent as 02/03/1980.
  const chat::ToolOutput insured =
      quote(R"({"apr":6.5,"desired_payment":400,"vehicle_price":21000,"down_payment":1000,)"
            R"("term_months":[48],"credit_life":true,"credit_disability":true,)"
            R"("coverage_type":"JOINT","member_birth_date":"1980-02-03"})");
  const std::string body = sent().back();
  EXPECT_NE(body.find("<SOLVEFOR>                  Payment      </SOLVEFOR>"), std::string::npos);
  EXPECT_NE(body.find("<AMOUNT>                    20000       </AMOUNT>"), std::string::npos);
  EXPECT_NE(body.find("<MEMBERBIRTHDATE>           02/03/1980      </MEMBERBIRTHDATE>"),
            std::string::npos);
  EXPECT_NE(body.find("<PLANKEY> 7034100000000000422      </PLANKEY>\n        <TYPE>    Joint"),
            std::string::npos);
  const std::vector<chat::ArtifactEntry> quotes = artifacts("payment-quote");
  ASSERT_EQ(quotes.size(), 2u);
  EXPECT_NE(text_of(quotes[1]).find(R"("coverageSummary":"Credit Life + Credit )"
                                    R"json(Disability (Joint)","rate":6.5,)json"),
            std::string::npos)
      << text_of(quotes[1]);
  // The reply holds two coverages, one with a premium of 10 and one with none; the missing premium
  // adds nothing, so the row says 10.0.
  EXPECT_NE(text_of(quotes[1]).find(R"("premium":10.0,"rate":6.5,"termMonths":48,)"),
            std::string::npos);
  EXPECT_EQ(context.read_artifact_refs(quotes[1].id)[2],
            (chat::ArtifactRef{"insurance", "Credit Life + Credit Disability (Joint)"}));
  // "joint " is not Joint.
  quote(R"({"apr":6.5,"amount":1000,"term_months":[12],"credit_life":true,)"
        R"("coverage_type":"joint ","member_birth_date":"02/03/1980"})");
  // The trailing space makes the value unknown, and an unknown coverage type is sent as Single,
  // not refused.
  EXPECT_NE(sent().back().find("<TYPE>    Single"), std::string::npos);
}

TEST_F(CalculatePaymentTest, TheResultRateIsAprOnlyWhenATermUsesIt) {
  // Neither call names term_months, so the terms are just the 24 and 12 of term_rates. In the
  // first, no term uses the 9% in apr and the quote is labelled with 7. In the second, the
  // 12-month term does use 8%, so apr stays 8.
  quote(
      R"({"apr":9,"amount":1000,"term_rates":[{"term_months":24,"apr":7},{"term_months":12,"apr":8}]})");
  quote(
      R"({"apr":8,"amount":1000,"term_rates":[{"term_months":24,"apr":7},{"term_months":12,"apr":8}]})");
  const std::vector<chat::ArtifactEntry> quotes = artifacts("payment-quote");
  ASSERT_EQ(quotes.size(), 2u);
  EXPECT_EQ(context.read_artifact_refs(quotes[0].id)[0], (chat::ArtifactRef{"apr", "7"}));
  EXPECT_EQ(context.read_artifact_refs(quotes[1].id)[0], (chat::ArtifactRef{"apr", "8"}));
}

TEST_F(CalculatePaymentTest, TheFirstFailingTermSavesNothing) {
  // A reply with status 200 that has an APR but no PAYMENT must count as a failure. The 48-month
  // term is the middle one, so a quote already worked out for 36 months is at hand when the call
  // fails.
  per_term[48] = {
      200, "<Reply><Details><![CDATA[<LOANTRNRS><APR>6</APR></LOANTRNRS>]]></Details></Reply>"};
  EXPECT_EQ(quote(R"({"apr":6.49,"amount":25000,"term_months":[36,48,60]})").text,
            "Payment calculation failed (CalcWorks): the 48-month term: CalcWorks returned no "
            "PAYMENT: <Reply><Details><![CDATA[<LOANTRNRS><APR>6</APR></LOANTRNRS>]]></Details>"
            "</Reply>");
  // Two requests, for 36 and 48 months: the tool stops at the first failure and does not ask for
  // 60.
  EXPECT_EQ(sent().size(), 2u);
  EXPECT_TRUE(artifacts("payment-quote").empty());

  // A status outside 200-299: the diagnostics entry holds no key and no birth date.
  per_term[48] = {503, std::string(2500, 'b')};
  // The capture has to exist before the quote, as it collects the lines written while it is in
  // place. Credit life is switched on so that the request holds a birth date to redact.
  platform::LogLineCapture lines;
  const std::string text = quote(R"({"apr":6.49,"amount":25000,"term_months":[48],)"
                                 R"("credit_life":true,"member_birth_date":"02/03/1980"})")
                               .text;
  const std::string logged = lines.take();
  // The body of 2500 characters is cut to 400 in the answer and to 2000 in the log; the search for
  // 2001 in a row below proves the second cut.
  EXPECT_EQ(text,
            "Payment calculation failed (CalcWorks): CalcWorks HTTP 503: " + std::string(400, 'b'));
  EXPECT_TRUE(logged.starts_with("[calcworks] HTTP 503 (premium_date=")) << logged.substr(0, 80);
  EXPECT_NE(logged.find("<MEMBERBIRTHDATE>           (redacted)      </MEMBERBIRTHDATE>"),
            std::string::npos);
  EXPECT_EQ(logged.find("02/03/1980"), std::string::npos);
  EXPECT_EQ(logged.find("cw-key"), std::string::npos);
  // The entry is one log line: its own line breaks are written escaped.
  EXPECT_NE(logged.find("--- response ---\\n" + std::string(2000, 'b') + "\n"), std::string::npos);
  EXPECT_EQ(logged.find(std::string(2001, 'b')), std::string::npos);
}

TEST_F(CalculatePaymentTest, TheRateFileComesFromTheRoleHolderThenTheSetting) {
  const std::string mine =
      "<RATEFILE><INSURANCEPLAN><INSURANCEPRODUCT>CL</INSURANCEPRODUCT>"
      "<PLANKEY>OWN-1</PLANKEY></INSURANCEPLAN></RATEFILE>";
  // No role has a holder yet, so the file from the settings is the one sent. Later calls leave
  // this setting in place to show that the role's file goes before it.
  connected->settings["calcworks_rate_file"] = "<RATEFILE>from settings</RATEFILE>";
  quote(R"({"apr":6.5,"amount":1000,"term_months":[12]})");
  EXPECT_NE(sent().back().find("from settings"), std::string::npos);

  // The role points to a blob by name, and the rate file is read from the blob of that name. The
  // first role has no holder and must be passed over.
  store->roles = {{"loan-officers", std::nullopt}, {"calcworks-rate", "Rates 2026"}};
  store->blobs["Rates 2026"] = mine;
  quote(R"({"apr":6.5,"amount":1000,"term_months":[12],"credit_life":true,)"
        R"("member_birth_date":"02/03/1980"})");
  EXPECT_NE(sent().back().find("<RateXml><![CDATA[\n" + mine + "\n  ]]>"), std::string::npos);
  // The plan key is taken from the file in use: OWN-1 appears here because this file lists it for
  // credit life.
  EXPECT_NE(sent().back().find("<PLANKEY> OWN-1 "), std::string::npos);
  // That file has no disability plan.
  EXPECT_TRUE(quote(R"({"apr":6.5,"amount":1000,"credit_disability":true,)"
                    R"("member_birth_date":"02/03/1980"})")
                  .text.starts_with("Not run: the insurance rate file has no credit disability"));

  // Counted after the quotes that were sent, so the last check shows that neither bad file led to
  // a request.
  const size_t before = sent().size();
  // The file travels inside a CDATA section, which ends at the first "]]>". A file holding that
  // sequence would cut the section short and spoil the request, so it is refused.
  store->blobs["Rates 2026"] = "<X><![CDATA[a]]></X>";
  EXPECT_EQ(quote(R"({"apr":6.5,"amount":1000})").text,
            "Payment calculation failed (CalcWorks): the rate file holds ']]>' and cannot be sent");
  store->blobs["Rates 2026"] = "\xff\xfe";
  // A blob that is not UTF-8 makes the call throw instead of answering, unlike the case above.
  // ADD_FAILURE catches a call that returns normally. The message names the role, not the blob.
  try {
    quote(R"({"apr":6.5,"amount":1000})");
    ADD_FAILURE() << "quoted";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "context blob 'calcworks-rate' is not valid UTF-8");
  }
  EXPECT_EQ(sent().size(), before);
}

TEST_F(CalculatePaymentTest, GuideChatsDeclareTheirRates) {
  // The source is shared between the tool and the test, so the test can read its counter after the
  // calls.
  const auto sheet = std::make_shared<FixedSheet>(PostedRateList{{5.9, 6.49}, false});
  const chat::ToolHandle guides = make_guides_calculate_payment(sheet);
  context.agent_key = "lending-guide";
  // The model's call must say where the rate comes from.
  EXPECT_TRUE(quote(R"({"apr":5.9,"amount":36000,"term_months":[60]})", guides)
                  .text.starts_with("Not run: say where the rate comes from"));
  // The same arguments from a form are the member's rate.
  context.direct_run = true;
  EXPECT_TRUE(quote(R"({"apr":5.9,"amount":36000,"term_months":[60]})", guides)
                  .text.starts_with("Estimate at the member's rate"));
  // A null rate_source stays null (not given), and a sheet rate must be posted.
  EXPECT_TRUE(quote(R"({"apr":5.9,"amount":36000,"rate_source":null})", guides)
                  .text.starts_with("Not run: say where"));
  // 6.5 is close to the posted 6.49 but not equal to it, and a sheet rate has to be one of the
  // posted ones.
  EXPECT_EQ(quote(R"({"apr":6.5,"amount":36000,"rate_source":"sheet"})", guides).text,
            "Not run: 6.5% is not a posted rate. Take sheet rates from lookup_rates.");
  const chat::ToolOutput posted =
      quote(R"({"apr":5.9,"amount":36000,"rate_source":"sheet","term_months":[60],)"
            R"("term_rates":[{"term_months":72,"apr":6.49}]})",
            guides);
  EXPECT_TRUE(posted.text.starts_with("Monthly payment at 5.9\u20136.49% on $36,000"))
      << posted.text;
  // Five calls were made as the lending guide, and each read the sheet once, the refused ones
  // included.
  EXPECT_EQ(sheet->reads, 5);
  // Another agent: the general tool's rules, and no sheet read.
  context.agent_key = "general-assistant";
  context.direct_run = false;
  // A rate of 99% passes with no rate_source given, although the refusals test holds a member's
  // rate to 36%. The same tool object is used, so the agent key alone decides which rules apply.
  EXPECT_TRUE(quote(R"({"apr":99,"amount":36000,"term_months":[60]})", guides)
                  .text.starts_with("Monthly payment at 99%"));
  EXPECT_EQ(sheet->reads, 5);
}

TEST_F(CalculatePaymentTest, TheDraftApplicationWithTheGreatestRevisionGivesTheGoal) {
  // Saves a draft whose desiredPayment is the given JSON text. The references are passed in as a
  // list because one draft needs the key "revision" twice.
  const auto application = [&](std::string_view goal, chat::ArtifactRefs refs) {
    const std::string text = fmt::format(R"({{"fields":{{"desiredPayment":{}}}}})", goal);
    context.save_artifact(
        {"loan-application", "application/json", chat::Bytes(text.begin(), text.end()), refs});
  };
  application(R"({"value":"300","confirmed":true})", {{"revision", "3"}});
  // The first "revision" is unreadable and the second is 5, so the draft counts as revision 5. Its
  // goal " 450 " is read without the spaces as 450.0.
  application(R"({"value":" 450 ","confirmed":true})", {{"revision", "x"}, {"revision", "5"}});
  // Saved last and with the largest goal, yet "05" does not win over the draft at 5: the expected
  // goal stays 450.
  application(R"({"value":"999","confirmed":true})", {{"revision", "05"}});
  quote(R"({"apr":6.5,"amount":20000,"term_months":[48]})");
  quote(R"({"apr":6.5,"desired_payment":400,"term_months":[48]})");
  const std::vector<chat::ArtifactEntry> quotes = artifacts("payment-quote");
  ASSERT_EQ(quotes.size(), 2u);
  EXPECT_NE(text_of(quotes[0]).find(R"("coverageSummary":"","paymentGoal":450.0,"rate":6.5,)"),
            std::string::npos)
      << text_of(quotes[0]);
  EXPECT_EQ(context.read_artifact_refs(quotes[0].id)[3], (chat::ArtifactRef{"draftRevision", "5"}));
  // With a desired payment and no amount the tool solves for the amount, where a payment goal has
  // no place. The draft's revision is still noted in the references.
  EXPECT_EQ(text_of(quotes[1]).find("paymentGoal"), std::string::npos);
  EXPECT_EQ(context.read_artifact_refs(quotes[1].id)[3], (chat::ArtifactRef{"draftRevision", "5"}));
  // A goal given as a number is no goal.
  application(R"({"value":450,"confirmed":true})", {{"revision", "6"}});
  quote(R"({"apr":6.5,"amount":20000,"term_months":[48]})");
  // Revision 6 is now the greatest and its goal is unusable. The quote then has no goal at all; it
  // does not fall back to the 450 of revision 5.
  EXPECT_EQ(text_of(artifacts("payment-quote").back()).find("paymentGoal"), std::string::npos);
}

}  // namespace
}  // namespace norva::loan_tools
