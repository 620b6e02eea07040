// The payment calculator's pieces without a workspace: the argument, term and rate checks, the
// amount to finance, the CalcWorks request and reply, the request dates in a fixed zone, and the
// answer and card texts of a result.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-loan-tools/src/calcworks.hpp"
#include "norva-loan-tools/src/payment_card.hpp"
#include "norva-loan-tools/src/payment_checks.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::loan_tools {
namespace {

using namespace std::chrono;

// Turns a Checked result into one comparable string. A Checked holds either the value or a
// std::string error, so get_if returns null exactly when the check passed, and "(passed)" then
// stands for success in the tests below.
template <class T>
std::string refusal_of(const Checked<T>& checked) {
  const auto* error = std::get_if<std::string>(&checked);
  return error != nullptr ? *error : "(passed)";
}

// Parses a literal that is expected to pass. After a refusal the failure is recorded with the
// input text and an empty vector is returned, because std::get on the error alternative would
// throw and hide that message.
std::vector<TermRate> term_rates(std::string_view text) {
  const json::Value value = json::parse(text);
  const Checked<std::vector<TermRate>> out = parse_term_rates(&value);
  EXPECT_EQ(refusal_of(out), "(passed)") << text;
  return std::holds_alternative<std::string>(out) ? std::vector<TermRate>{}
                                                  : std::get<std::vector<TermRate>>(out);
}

TEST(PaymentChecks, TermRatesReadTheirFormsAndRefuseTwoRatesForOneTerm) {
  // A null pointer stands for an argument that was not given. It passes just as a JSON null does,
  // and neither is an error.
  EXPECT_EQ(refusal_of(parse_term_rates(nullptr)), "(passed)");
  EXPECT_EQ(term_rates("null"), std::vector<TermRate>{});
  // Numbers may arrive as padded text, and "60" and 60 are the same term. A repeated term with an
  // equal rate collapses to one entry instead of counting as a conflict.
  EXPECT_EQ(term_rates(R"([{"term_months":"60","apr":" 5.9 "},{"term_months":60,"apr":5.9}])"),
            (std::vector<TermRate>{{60, 5.9}}));
  // Halves round up, so 60.5 becomes 61 and 59.5 becomes 60. The entries keep their input order
  // here, unlike term lists, and a rate of 0 is valid.
  EXPECT_EQ(term_rates(R"([{"term_months":60.5,"apr":0},{"term_months":59.5,"apr":1}])"),
            (std::vector<TermRate>{{61, 0}, {60, 1}}));
  // A lone object or number is not wrapped into a list, although parse_term_months does accept a
  // bare number.
  const json::Value object = json::parse(R"({"term_months":60,"apr":5.9})");
  const json::Value number = json::parse("60");
  EXPECT_EQ(refusal_of(parse_term_rates(&object)),
            "term_rates must be a list of {term_months, apr}");
  EXPECT_EQ(refusal_of(parse_term_rates(&number)),
            "term_rates must be a list of {term_months, apr}");
  // Two different rates for one term leave no way to choose, so the whole argument is refused and
  // the message names the term.
  const json::Value two =
      json::parse(R"([{"term_months":60,"apr":5.9},{"term_months":60,"apr":6.1}])");
  EXPECT_EQ(refusal_of(parse_term_rates(&two)), "term_rates gives 60 months two rates");
  for (std::string_view bad :
       {R"({"term_months":60,"apr":-1})", R"({"apr":5.9})", R"({"term_months":"1,200","apr":5})"}) {
    const json::Value list = json::parse(fmt::format("[{}]", bad));
    const std::string error = refusal_of(parse_term_rates(&list));
    // The message ends with the offending entry as the JSON writer prints it. The expected ending
    // is therefore parsed and rewritten, not compared with the raw literal, whose spacing could
    // differ.
    EXPECT_TRUE(error.ends_with(json::to_string(json::parse(bad)))) << error;
  }
}

TEST(PaymentChecks, TermListsRoundSortCutAndCount) {
  const auto months = [](std::string_view text) {
    const json::Value v = json::parse(text);
    return parse_term_months(&v);
  };
  using Terms = std::vector<int64_t>;
  // 60.5 rounds to 61 and 59.5 to 60, and the result is sorted ascending whatever the input order.
  EXPECT_EQ(months("[60.5, 59.5]"), (Terms{60, 61}));
  EXPECT_EQ(months("48"), (Terms{48}));
  // The repeated 36 collapses, and -6, "x" and null are dropped without an error. Seven terms
  // remain, and the cut to six comes after sorting, so the longest one, 84, goes. Cutting first
  // would have lost 12 instead.
  EXPECT_EQ(months(R"([72, 36, 36, "48", 60, 84, 24, 12, -6, "x", null])"),
            (Terms{12, 24, 36, 48, 60, 72}));

  using Rates = std::vector<TermRate>;
  const Terms six = {36, 48, 60, 72, 84, 96};
  // A term that has its own rate counts as a quoted term too. Six terms plus 120 make seven, and
  // here the excess is refused, not cut, so no requested rate is silently lost.
  EXPECT_EQ(refusal_of(check_term_count(six, {{120, 5}}, 6.49)),
            "at most 6 terms can be quoted at once");
  // 60 is already among the six, so its rate adds no term. It takes 5.5 and the other five fall
  // back to the general rate of 6.49.
  const auto pairs = std::get<Rates>(check_term_count(six, {{60, 5.5}}, 6.49));
  EXPECT_EQ(pairs, (Rates{{36, 6.49}, {48, 6.49}, {60, 5.5}, {72, 6.49}, {84, 6.49}, {96, 6.49}}));
  // With neither terms nor term rates, the four default terms are quoted at the general rate.
  EXPECT_EQ(std::get<Rates>(check_term_count({}, {}, 6)),
            (Rates{{36, 6}, {48, 6}, {60, 6}, {72, 6}}));
  // Term rates alone define the terms, so the defaults are not added and the general rate of 6
  // goes unused.
  EXPECT_EQ(std::get<Rates>(check_term_count({}, {{24, 4}}, 6)), (Rates{{24, 4}}));
}

TEST(PaymentChecks, PostedRatesByRateSourceAndSheet) {
  // The second member of PostedRateList marks sample rates, and it is what a passed check returns.
  // The true and false outcomes below tell sample sheets from real ones and do not mean accepted
  // or refused.
  const PostedRates sheet = PostedRateList{{5.9, 6.49}, false};
  const PostedRates sample = PostedRateList{{5.9}, true};
  const PostedRates none = NoRateSheet{};
  const PostedRates unreadable = UnreadableRateSheet{};
  const auto member = RateOrigin::Member;
  const auto on_sheet = RateOrigin::Sheet;
  struct Case {
    std::optional<RateOrigin> source;
    std::vector<double> rates;
    const PostedRates* posted;
    std::string outcome;  // "false", "true" or the error's beginning
  };
  // Member rates are checked against a range whose upper end, 36, is included, and one bad rate
  // refuses the whole list. Sheet rates must match a posted one within a small tolerance, so 5.9 +
  // 1e-10 still counts as 5.9. A null sheet pointer skips the posted check, which is why 99
  // passes, while a missing or unreadable sheet is refused. A rate without a source is refused
  // only when a sheet was passed.
  const Case cases[] = {
      {member, {36}, nullptr, "false"},
      {member, {5, 36.01}, &sheet, "36.01% is outside"},
      {member, {-0.5}, nullptr, "-0.5% is outside"},
      {member, {std::nan("")}, nullptr, "nan% is outside"},
      {on_sheet, {5.9, 6.49}, &sheet, "false"},
      {on_sheet, {6.5}, &sheet, "6.5% is not a posted rate. Take sheet rates from lookup_rates"},
      {on_sheet, {5.9 + 1e-10}, &sample, "true"},
      {on_sheet, {99}, nullptr, "false"},
      {on_sheet, {5.9}, &none, "no readable rate sheet"},
      {on_sheet, {5.9}, &unreadable, "no readable rate sheet"},
      {std::nullopt, {5.9}, &sheet, "say where the rate comes from"},
      {std::nullopt, {99}, nullptr, "false"},
  };
  for (const Case& c : cases) {
    const Checked<bool> out = check_posted_rates(c.source, c.rates, c.posted);
    // Flattens the verdict into text so that one prefix comparison serves both the flag and the
    // error cases.
    const std::string text = std::holds_alternative<bool>(out)
                                 ? (std::get<bool>(out) ? "true" : "false")
                                 : std::get<std::string>(out);
    EXPECT_TRUE(text.starts_with(c.outcome)) << c.outcome << " / " << text;
  }
  // The leading space matters: it finds the limit of 36% itself, not some part of the rejected
  // 36.01%.
  EXPECT_NE(refusal_of(check_posted_rates(member, {36.01}, nullptr)).find(" 36%"),
            std::string::npos);
}

TEST(PaymentChecks, BirthDatesInTheirTwoFormsUpToToday) {
  // Today is passed in, so the upper bound of the accepted dates does not move with the day the
  // test runs.
  const year_month_day today{year(2026), March, day(5)};
  struct Case {
    std::string_view text;
    std::optional<std::string> date;
  };
  // Both forms come out as zero-padded month/day/year. The range includes both of its ends:
  // 01/01/1900 and today pass, the day before the first and the day after today do not. Days that
  // do not exist, such as February 30, give no date instead of rolling over into March.
  const Case cases[] = {
      {"02/03/1980", "02/03/1980"}, {"1980-02-03", "02/03/1980"}, {"2/3/1980", "02/03/1980"},
      {"03/05/2026", "03/05/2026"}, {"03/06/2026", std::nullopt}, {"12/31/1899", std::nullopt},
      {"01/01/1900", "01/01/1900"}, {"Feb 3 1980", std::nullopt}, {"02/30/1980", std::nullopt},
      {"1980-2-31", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_birth_date(c.text, today), c.date) << c.text;
}

TEST(PaymentChecks, FinancedAmountCountsOnlyUsableMoney) {
  // Gives the error, the plain decimal amount or "none" as one string. An empty optional is a
  // successful result meaning there is nothing to compute from, which differs from an amount of 0.
  const auto financed = [](std::optional<double> amount, std::optional<double> price,
                           std::string_view args, double equity) {
    const Checked<std::optional<double>> out =
        financed_amount(amount, price, json::parse(args), equity);
    if (const auto* e = std::get_if<std::string>(&out)) return *e;
    const std::optional<double> v = std::get<std::optional<double>>(out);
    return v ? plain_decimal(*v) : std::string("none");
  };
  // A stated amount wins outright: price, fees and down payment are not applied to it.
  EXPECT_EQ(financed(20000, 30000, R"({"taxes_and_fees":900,"down_payment":5000})", 0), "20000");
  EXPECT_EQ(financed(std::nullopt, std::nullopt, "{}", 0), "none");
  // The negative fee counts as 0 and the negative trade equity adds to the loan: 30000 - 5000 +
  // 2000 = 27000.
  EXPECT_EQ(financed(std::nullopt, 30000, R"({"down_payment":"5000","taxes_and_fees":-5})", -2000),
            "27000");
  // Blank text counts as no fee, and 30000 - 40000 is held at 0 because a financed amount cannot
  // be negative.
  EXPECT_EQ(financed(std::nullopt, 30000, R"({"down_payment":40000,"taxes_and_fees":" "})", 0),
            "0");
  // A text that does not read as dollars ends the call instead of counting as nothing.
  EXPECT_EQ(financed(std::nullopt, 30000, R"({"taxes_and_fees":"1,500"})", 0),
            R"(taxes_and_fees is not a number of dollars (got "1,500"))");
  EXPECT_EQ(financed(std::nullopt, 30000, R"({"down_payment":"$5000"})", 0),
            R"(down_payment is not a number of dollars (got "$5000"))");
  // Padded text reads as a number, but "inf" yields no value, which keeps non-finite input out of
  // the arithmetic. The positive variant turns -3 into 0.
  EXPECT_EQ(arg_number(json::parse(R"({"a":" 6.5 "})"), "a"), 6.5);
  EXPECT_EQ(arg_number(json::parse(R"({"a":"inf"})"), "a"), std::nullopt);
  EXPECT_EQ(arg_positive_number(json::parse(R"({"a":-3})"), "a"), 0);
}

// Loan date, first payment date and the local time with its UTC offset. The expected requests
// below contain only the first two.
const CalcWorksDates kDates{"01/31/2026", "02/28/2026", "2026-01-31T09:00:00-05:00"};

// The request is compared as a whole, so padding and line breaks are part of what is pinned.
// Fields that do not apply leave their line empty: here these are the payment, the birth date and
// the coverages.
TEST(CalcWorksRequest, PaymentModeIsTheFixedColumnLayout) {
  // solve_for is left untouched, so this also pins Payment as the default mode.
  CalcWorksLoanRequest loan;
  loan.amount = 25000;
  loan.term_months = 60;
  loan.interest_rate = 6.49;
  EXPECT_EQ(calcworks_request(loan, kDates), R"(<?xml version="1.0"?>
<LOANREQUESTS>
  <LOANMSGSRQV1>       Loan Message Server Request Version 1.0
    <LOANTRNRQ>              Loan Transaction Request
      <TRNUID>                    Loan 1      </TRNUID>
      <LOANSYSTEM>                CE      </LOANSYSTEM>
      <SOLVEFOR>                  Payment      </SOLVEFOR>
      <AMORTMETHOD>               ActualDay      </AMORTMETHOD>
      <AMOUNT>                    25000       </AMOUNT>

      <TERM>                      60       </TERM>
      <INTERESTRATE>              6.49       </INTERESTRATE>
      <FREQ>                      12       </FREQ>
      <LOANDATE>                  01/31/2026      </LOANDATE>
      <FIRSTPMTDATE>              02/28/2026      </FIRSTPMTDATE>

      <PREMIUMDAY>                 0       </PREMIUMDAY>
      <PREMIUMFINANCED>           True      </PREMIUMFINANCED>
      <PREMADDTOLOANBAL>          True      </PREMADDTOLOANBAL>
      <LASTDAYPAY>                False      </LASTDAYPAY>
      <OUTPUTAMORTDETAILS>        N      </OUTPUTAMORTDETAILS>
      <CALCAPR>                   Y      </CALCAPR>

      <ATO>
        <AMOUNT>   10       </AMOUNT>
        <PPFC>    True      </PPFC>
        <MAPRFEE> False      </MAPRFEE>
      </ATO>
    </LOANTRNRQ>
  </LOANMSGSRQV1>
</LOANREQUESTS>)");
}

TEST(CalcWorksRequest, AmountModeWithTwoCoveragesAndABirthDate) {
  CalcWorksLoanRequest loan;
  loan.solve_for = SolveFor::Amount;
  // Written as 450.5, without padding to cents.
  loan.payment = 450.5;
  loan.term_months = 48;
  // Small enough that default floating-point formatting would switch to an exponent. The request
  // must carry 0.0000001 in plain digits.
  loan.interest_rate = 0.0000001;
  loan.member_birth_date = "02/03/1980";
  // The coverages are written in the order given, not sorted by plan key, each as its own COVERAGE
  // block.
  loan.coverages = {{"7034100000000000422", "Joint"}, {"7034100000000000421", "Joint"}};
  // Solving for the amount swaps the two money lines: the AMOUNT line stays empty and PAYMENT is
  // filled. The nested AMOUNT inside ATO is a fixed part of the layout and does not change with
  // the mode.
  EXPECT_EQ(calcworks_request(loan, kDates), R"(<?xml version="1.0"?>
<LOANREQUESTS>
  <LOANMSGSRQV1>       Loan Message Server Request Version 1.0
    <LOANTRNRQ>              Loan Transaction Request
      <TRNUID>                    Loan 1      </TRNUID>
      <LOANSYSTEM>                CE      </LOANSYSTEM>
      <SOLVEFOR>                  Amount      </SOLVEFOR>
      <AMORTMETHOD>               ActualDay      </AMORTMETHOD>

      <PAYMENT>                   450.5       </PAYMENT>
      <TERM>                      48       </TERM>
      <INTERESTRATE>              0.0000001       </INTERESTRATE>
      <FREQ>                      12       </FREQ>
      <LOANDATE>                  01/31/2026      </LOANDATE>
      <FIRSTPMTDATE>              02/28/2026      </FIRSTPMTDATE>
      <MEMBERBIRTHDATE>           02/03/1980      </MEMBERBIRTHDATE>
      <PREMIUMDAY>                 0       </PREMIUMDAY>
      <PREMIUMFINANCED>           True      </PREMIUMFINANCED>
      <PREMADDTOLOANBAL>          True      </PREMADDTOLOANBAL>
      <LASTDAYPAY>                False      </LASTDAYPAY>
      <OUTPUTAMORTDETAILS>        N      </OUTPUTAMORTDETAILS>
      <CALCAPR>                   Y      </CALCAPR>
      <COVERAGE>
        <PLANKEY> 7034100000000000422      </PLANKEY>
        <TYPE>    Joint      </TYPE>
      </COVERAGE>
      <COVERAGE>
        <PLANKEY> 7034100000000000421      </PLANKEY>
        <TYPE>    Joint      </TYPE>
      </COVERAGE>
      <ATO>
        <AMOUNT>   10       </AMOUNT>
        <PPFC>    True      </PPFC>
        <MAPRFEE> False      </MAPRFEE>
      </ATO>
    </LOANTRNRQ>
  </LOANMSGSRQV1>
</LOANREQUESTS>)");
}

TEST(CalcWorksRequest, EnvelopeEscapesTheKeyAndPlansAreFoundSafely) {
  // The key is placed in element text, so its markup characters are escaped. The loan and rate XML
  // go into CDATA sections unescaped, which is why the rate file needs the check that follows.
  EXPECT_EQ(calcworks_envelope("k<&>\"", "P", "L", "R"),
            "<CalculationRequest>\n  <ApiKey>k&lt;&amp;&gt;&quot;</ApiKey>\n"
            "  <PremiumDate>P</PremiumDate>\n  <LoanXml><![CDATA[\nL\n  ]]></LoanXml>\n"
            "  <RateXml><![CDATA[\nR\n  ]]></RateXml>\n</CalculationRequest>");
  // The "]]>" inside this file would end the RateXml section of the envelope early, so such a file
  // cannot be sent.
  EXPECT_FALSE(rate_file_sendable("<X><![CDATA[a]]></X>"));
  EXPECT_TRUE(rate_file_sendable(default_rate_file()));
  // The first plan key is the one for product CL and the second the one for CD, as the small
  // example below shows.
  EXPECT_EQ(calcworks_insurance(default_rate_file()),
            (CalcWorksPlans{"7034100000000000422", "7034100000000000421"}));
  // Products are compared upper-cased, the first plan of a product wins, and a key that could
  // change the request's markup counts as no plan.
  EXPECT_EQ(calcworks_insurance("<INSURANCEPLAN><INSURANCEPRODUCT>cl</INSURANCEPRODUCT>"
                                "<PLANKEY>L-1</PLANKEY></INSURANCEPLAN>"
                                "<INSURANCEPLAN><INSURANCEPRODUCT>CL</INSURANCEPRODUCT>"
                                "<PLANKEY>L-2</PLANKEY></INSURANCEPLAN>"
                                "<INSURANCEPLAN><INSURANCEPRODUCT>CD</INSURANCEPRODUCT>"
                                "<PLANKEY>D<x/></PLANKEY></INSURANCEPLAN>"),
            (CalcWorksPlans{"L-1", std::nullopt}));
}

TEST(CalcWorksReply, ReadsDetailsOrBareFiguresAndRefusesAnUnreadablePayment) {
  // The padding around 489.12 checks that figures are trimmed. The second COVERAGE has no PREMIUM
  // on purpose.
  constexpr std::string_view kFigures =
      "<LOANTRNRS><PAYMENT> 489.12 </PAYMENT><APR>6.74</APR><FINANCECHARGE>4347.2"
      "</FINANCECHARGE><AMTFINANCED>25000</AMTFINANCED><TOTALOFPMTS>29347.2</TOTALOFPMTS>"
      "<COVERAGE><PREMIUM>12.5</PREMIUM></COVERAGE><COVERAGE><TYPE>Single</TYPE></COVERAGE>"
      "</LOANTRNRS>";
  const CalcWorksReply bare = parse_calcworks_reply(kFigures);
  // The coverage without a premium still yields an entry, 0, so the premiums keep one position per
  // coverage. The nullopt is a figure that this reply does not carry.
  EXPECT_EQ(bare, (CalcWorksReply{489.12, std::nullopt, 6.74, 4347.2, 25000, 29347.2, {12.5, 0}}));
  // The same figures wrapped as CDATA text inside Details must read identically, including the
  // spaces around them.
  EXPECT_EQ(parse_calcworks_reply(
                fmt::format("<Reply><Details><![CDATA[ {} ]]></Details></Reply>", kFigures)),
            bare);
  // A payment with a thousands separator must not be read as 1 or as 1234.56. It counts as
  // missing, and the exception carries the raw reply for diagnosis.
  const std::string comma = "<LOANTRNRS><PAYMENT>1,234.56</PAYMENT></LOANTRNRS>";
  try {
    parse_calcworks_reply(comma);
    // Without this line a parser that accepts the text would let the test pass, since the only
    // other expectation sits in the catch block.
    ADD_FAILURE() << "read";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "CalcWorks returned no PAYMENT: " + comma);
  }
}

TEST(CalcWorksReply, FigureChecksNameTheTerm) {
  const auto check = [](SolveFor mode, TermRow row) {
    try {
      check_reply_figures(mode, row);
      return std::string("ok");
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  };
  // In order: term, rate, payment, amount, APR, finance charge, total of payments, premium. The
  // cases below each change one figure in a copy of this valid row.
  TermRow row{60, 6.49, 489.12, 25000, 6.74, 4347.2, 29347.2, 0};
  EXPECT_EQ(check(SolveFor::Payment, row), "ok");
  TermRow nan = row;
  // Infinity is refused with the same message as NaN, and a secondary figure such as the premium
  // is enough to refuse the row.
  nan.premium = std::numeric_limits<double>::infinity();
  EXPECT_EQ(check(SolveFor::Payment, nan),
            "CalcWorks returned a figure that is not a number for 60 months");
  TermRow zero = row;
  zero.payment = -0.5;
  EXPECT_EQ(check(SolveFor::Payment, zero), "CalcWorks returned a payment of -0.5 for 60 months");
  // An amount of 0 is an error only when the amount is the figure being solved for. The same row
  // passes in Payment mode and fails in Amount mode.
  TermRow none = row;
  none.amount = 0;
  EXPECT_EQ(check(SolveFor::Payment, none), "ok");
  EXPECT_EQ(check(SolveFor::Amount, none), "CalcWorks returned an amount of 0 for 60 months");
}

// The process's zone set from a POSIX rule (no zone files needed) for one test.
class ZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // The value is copied into a string before setenv runs, since setenv may invalidate the
    // pointer that getenv returned.
    saved_ = tz != nullptr ? std::optional<std::string>(tz) : std::nullopt;
    // Five hours behind UTC, with daylight time from the second Sunday of March to the first
    // Sunday of November. In 2026 the clocks go forward on March 8. tzset must follow for the C
    // library to pick up the rule.
    setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    tzset();
  }
  void TearDown() override {
    // Restores the earlier zone or removes the variable if there was none, so that later tests in
    // the process do not inherit this one.
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  // The dates of a request at the local time given as UTC.
  static CalcWorksDates at(sys_time<milliseconds> utc) {
    // local_utc_offset is not overridden, so the call below uses Env's own version, and that is
    // what the test exercises. The overrides are inert stubs.
    struct SystemZone final : platform::Env {
      system_clock::time_point now() const override { return {}; }
      steady_clock::time_point monotonic_now() const override { return {}; }
      void random_bytes(std::span<uint8_t>) override {}
      void sleep_for(nanoseconds) override {}
    } zone;
    // The offset is asked for at the request's own instant, so a winter time gets -05:00 and a
    // summer time -04:00.
    return calcworks_dates(utc, zone.local_utc_offset(utc));
  }
  // Empty means that TZ was not set at all, which differs from set to an empty string.
  std::optional<std::string> saved_;
};

TEST_F(ZoneTest, FirstPaymentIsACalendarMonthLaterInTheLocalZone) {
  // January 31, 20:00 local (01:00 UTC on February 1): the end of February.
  EXPECT_EQ(at(sys_days(year(2026) / 2 / 1) + hours(1)),
            (CalcWorksDates{"01/31/2026", "02/28/2026", "2026-01-31T20:00:00-05:00"}));
  // February 8 at 02:30: one month on, March 8 at 02:30 does not exist (the clocks spring
  // forward), and the first payment is still March 8.
  EXPECT_EQ(at(sys_days(year(2026) / 2 / 8) + hours(7) + minutes(30) + milliseconds(120)),
            (CalcWorksDates{"02/08/2026", "03/08/2026", "2026-02-08T02:30:00.120-05:00"}));
  // A loan on the day the clocks change, after the change.
  EXPECT_EQ(at(sys_days(year(2026) / 3 / 8) + hours(19) + minutes(7) + seconds(9)),
            (CalcWorksDates{"03/08/2026", "04/08/2026", "2026-03-08T15:07:09-04:00"}));
}

PaymentResult result_of(std::string_view json) { return json::parse_text<PaymentResult>(json); }

TEST(PaymentTexts, SummaryAndRateTexts) {
  const PaymentResult three = result_of(
      R"({"solveFor":"payment","rate":6.49,"basis":25000,"coverageSummary":"","rateSource":"member","rows":[)"
      R"({"termMonths":36,"rate":6.49,"payment":766.13,"amount":25000,"apr":6.74,"financeCharge":2580.68,"totalOfPayments":27580.68,"premium":0},)"
      R"({"termMonths":48,"rate":6.49,"payment":592.9,"amount":25000,"apr":6.74,"financeCharge":3459.2,"totalOfPayments":28459.2,"premium":0},)"
      R"({"termMonths":60,"rate":6.49,"payment":489.12,"amount":25000,"apr":6.75,"financeCharge":4347.2,"totalOfPayments":29347.2,"premium":0}]})");
  // The payments are shown as a range from lowest to highest, although the rows run from the
  // highest, 766.13 at 36 months, to the lowest.
  EXPECT_EQ(payment_summary_text(three),
            "Estimate at the member's rate, not a quote. Monthly payment at 6.49% on $25,000 "
            "financed \u2014 $489.12\u2013$766.13/mo across 3 terms. See the breakdown card.");
  EXPECT_EQ(rate_label_text(three), "Estimate at your rate (6.49%)");
  // The APRs are 6.74, 6.74 and 6.75. One differing row is enough for there to be no uniform APR.
  EXPECT_EQ(uniform_apr_text(three.rows), std::nullopt);
  PaymentResult one = three;
  // A single row gives one payment without a range. The sample flag replaces the opening words,
  // and the count text stays "1 terms".
  one.rows.resize(1);
  one.rate_source.reset();
  one.sample_rates = true;
  EXPECT_EQ(payment_summary_text(one),
            "Sample rates. Monthly payment at 6.49% on $25,000 financed \u2014 $766.13/mo across "
            "1 terms. See the breakdown card.");
  PaymentResult amount = three;
  amount.solve_for = SolveFor::Amount;
  // In Amount mode the basis is the monthly payment, shown with cents. The 7 set on one row below
  // turns the rate into a range, so the text reads the rows' rates and not just the result's 6.49.
  amount.basis = 450.5;
  amount.rows[1].rate = 7;
  EXPECT_EQ(payment_summary_text(amount),
            "Estimate at the member's rate, not a quote. Borrowing power at 6.49\u20137% \u2014 "
            "up to $25,000 for a $450.50/mo payment. See the breakdown card.");
  // Only an estimate at the member's own rate needs a label here. A rate from a real sheet gets
  // none.
  amount.rate_source = RateOrigin::Sheet;
  EXPECT_EQ(rate_label_text(amount), std::nullopt);
}

// The card's options as "label|value|unit|detail|totalNote|goalNote|chosen" and its footnote,
// badge and tone.
std::vector<std::string> card_lines(const chat::ChatWidget& widget) {
  std::vector<std::string> out;
  // The options must be present as an array, since the result of find is dereferenced unchecked.
  for (const json::Value& o : *widget.data.find("options")->as_array()) {
    const auto text = [&](std::string_view key) {
      const json::Value* v = o.find(key);
      return v != nullptr && v->as_string() != nullptr ? std::string(v->as_string()->view())
                                                       : std::string("-");
    };
    // The last column reports only whether the key "chosen" is present, not its value.
    out.push_back(fmt::format("{}|{}|{}|{}|{}|{}|{}", text("label"), text("value"), text("unit"),
                              text("detail"), text("totalNote"), text("goalNote"),
                              o.find("chosen") != nullptr ? "chosen" : "-"));
  }
  // These four lines follow the options, so with n options the heading is at index n, the footnote
  // at n + 1, the badge at n + 2 and the tone at n + 3. The tests below index by this.
  for (std::string_view key : {"heading", "footnote", "badge", "tone"}) {
    const json::Value* v = widget.data.find(key);
    out.push_back(v != nullptr ? std::string(v->as_string()->view()) : "-");
  }
  return out;
}

TEST(PaymentCard, DetailsNotesAndFootnote) {
  // The first row has no rate of its own and takes the result's 5.99, while the second keeps its
  // 6.25.
  PaymentResult result = result_of(
      R"json({"solveFor":"payment","rate":5.99,"basis":25000,"coverageSummary":"Credit Life (Single)","paymentGoal":450,"rows":[)json"
      R"({"termMonths":48,"payment":449.6,"amount":25000,"apr":6.12,"financeCharge":2310.4,"totalOfPayments":27310.4,"premium":412},)"
      R"({"termMonths":60,"rate":6.25,"payment":455.27,"amount":25000,"apr":6.3,"financeCharge":2310.6,"totalOfPayments":27310.6,"premium":0}]})");
  // The second argument is the index of the chosen row. Totals are rounded to dollars before they
  // are compared: 27,311 less 27,310 gives "$1 more", although the real gap is 0.20. Protection is
  // left out where the premium is 0, and 455.27 against the goal of 450 reads as $5 over.
  EXPECT_EQ(card_lines(payment_card(result, 1)),
            (std::vector<std::string>{
                "48 months|$449.60|/mo|Rate 5.99% \u00b7 APR 6.12% \u00b7 total $27,310 \u00b7 "
                "interest $2,310 \u00b7 protection $412|Lowest total cost|Right at your $450|-",
                "60 months|$455.27|/mo|Rate 6.25% \u00b7 APR 6.30% \u00b7 total $27,311 \u00b7 "
                "interest $2,311|$1 more in total|$5 over your $450|chosen",
                "Monthly payment on $25,000 financed",
                "True APR varies by term \u00b7 figures from the CalcWorks disclosure engine. "
                "Estimate for discussion \u2014 not an offer of credit. With CUNA Credit Life "
                "(Single) \u2014 premium financed into the payments.",
                "-", "-"}));
  // The gap of 10.50 rounds up to $11. The goal shows its cents only when it has some, as $450.50
  // here and $450 above.
  EXPECT_EQ(budget_fit_text(440, 450.5), "$11 under your $450.50");
  // A gap below one dollar still counts as the lowest cost, so the difference is not rounded up to
  // $1.
  EXPECT_EQ(total_cost_note(0.9), "Lowest total cost");

  // One uniform APR, the member's rate: no rate or APR prefix, the badge of an estimate.
  result.rows[1].rate.reset();
  result.rows[1].apr = 6.12;
  result.rate_source = RateOrigin::Member;
  result.coverage_summary.clear();
  result.payment_goal.reset();
  const std::vector<std::string> member = card_lines(payment_card(result, std::nullopt));
  EXPECT_TRUE(member[0].starts_with(
      "48 months|$449.60|/mo|total $27,310 \u00b7 interest $2,310 \u00b7 protection $412|"))
      << member[0];
  EXPECT_EQ(member[3],
            "At the rate you gave, not a rate the credit union offers. True APR 6.12% "
            "\u00b7 figures from the CalcWorks disclosure engine. Estimate for "
            "discussion \u2014 not an offer of credit. Base loan \u2014 credit "
            "insurance not included.");
  EXPECT_EQ(member[4], "Estimate at your rate");
  EXPECT_EQ(member[5], "estimate");
  // The sample flag takes over the footnote's opening, the badge and the tone even though the
  // rates come from a sheet.
  result.rate_source = RateOrigin::Sheet;
  result.sample_rates = true;
  const std::vector<std::string> sample = card_lines(payment_card(result, std::nullopt));
  EXPECT_TRUE(sample[3].starts_with("Sample rates for a demonstration")) << sample[3];
  EXPECT_EQ(sample[4], "Sample rates");
  EXPECT_EQ(sample[5], "sample");
}

TEST(PaymentCard, StoredQuotesAreCleanedAndChoicesMatched) {
  std::string rows;
  // Eight rows of 12 to 96 months, two more than the card shows. The second, 24 months, carries
  // the unusable rate of -1.
  for (int i = 0; i < 8; ++i) {
    rows += fmt::format(
        R"({}{{"termMonths":{},"rate":{},"payment":400,"amount":25000,"apr":6.5,"financeCharge":1,"totalOfPayments":2,"premium":0}})",
        i > 0 ? "," : "", 12 * (i + 1), i == 1 ? -1 : 6.49);
  }
  const std::string stored = fmt::format(
      R"({{"solveFor":"payment","rate":7,"basis":25000,"rows":[{}],"coverageSummary":"{}","paymentGoal":-5,"v":1}})",
      rows, std::string(100, 'c'));
  // Returns no lines when the stored text gives no card.
  const auto lines = [&](std::optional<PaymentQuoteChoice> choice) {
    const std::optional<chat::ChatWidget> card = payment_card_from_json(stored, choice);
    return card ? card_lines(*card) : std::vector<std::string>{};
  };
  const std::vector<std::string> shown = lines(std::nullopt);
  // Six options plus four card fields. This is an ASSERT because the indexing below would run past
  // a shorter list.
  ASSERT_EQ(shown.size(), 6u + 4u);
  // The stored rate of -1 gives way to the result's rate; the goal of -5 is dropped.
  EXPECT_TRUE(shown[1].starts_with("24 months|$400.00|/mo|Rate 7% ")) << shown[1];
  EXPECT_TRUE(shown[0].find("|-|-") != std::string::npos) << shown[0];
  // The 100-character summary is cut to 80: a run of 80 is followed directly by the dash, and a
  // run of 81 must not occur.
  EXPECT_NE(shown[7].find(std::string(80, 'c') + " \u2014"), std::string::npos) << shown[7];
  EXPECT_EQ(shown[7].find(std::string(81, 'c')), std::string::npos);

  // Amount, rate and term all match the fourth row.
  EXPECT_TRUE(lines(PaymentQuoteChoice{25000, 6.49, 48})[3].ends_with("|chosen"));
  // Parts of the choice that are not given are not compared, so the term alone is enough.
  EXPECT_TRUE(lines(PaymentQuoteChoice{std::nullopt, std::nullopt, 24})[1].ends_with("|chosen"));
  // A given part must match: one cent more in the amount, 6.5 instead of 6.49, or a term with no
  // row leaves the card without a chosen option.
  for (const PaymentQuoteChoice& none :
       {PaymentQuoteChoice{25000.01, std::nullopt, 48}, PaymentQuoteChoice{25000, 6.5, 48},
        PaymentQuoteChoice{std::nullopt, std::nullopt, 50}}) {
    for (size_t i = 0; i < 6; ++i) EXPECT_FALSE(lines(none)[i].ends_with("|chosen")) << i;
  }
  // A record without rows reads correctly but has nothing to show, so no card is made.
  EXPECT_EQ(payment_card_from_json(R"({"solveFor":"payment","rate":1,"basis":1,"rows":[],)"
                                   R"("coverageSummary":"","v":1})",
                                   std::nullopt),
            std::nullopt);
}

TEST(PaymentRecordText, StoredWithItsKeysInByteOrder) {
  PaymentResult result;
  result.rate = 6.49;
  result.basis = 25000;
  // The empty rate is left out of the text, while the NaN finance charge is written as null.
  result.rows.push_back({60, std::nullopt, 489.12, 25000, 6.74, std::nan(""), 29347.2, 0});
  // Keys are sorted at both levels, unlike json::to_json, which keeps the record's own field
  // order, and a "v" key is added.
  EXPECT_EQ(payment_result_json(result),
            R"({"basis":25000.0,"coverageSummary":"","rate":6.49,"rows":[{"amount":25000.0,)"
            R"("apr":6.74,"financeCharge":null,"payment":489.12,"premium":0.0,"termMonths":60,)"
            R"("totalOfPayments":29347.2}],"solveFor":"payment","v":1})");
  result.sample_rates = true;
  result.rate_source = RateOrigin::Sheet;
  result.payment_goal = 450;
  // 70 characters reach just past the rate, which shows paymentGoal sorted in between
  // coverageSummary and rate.
  EXPECT_EQ(payment_result_json(result).substr(0, 70),
            R"({"basis":25000.0,"coverageSummary":"","paymentGoal":450.0,"rate":6.49,)");
  EXPECT_TRUE(payment_result_json(result).ends_with(
      R"("rateSource":"sheet","rows":[{"amount":25000.0,"apr":6.74,"financeCharge":null,)"
      R"("payment":489.12,"premium":0.0,"termMonths":60,"totalOfPayments":29347.2}],)"
      R"("sampleRates":true,"solveFor":"payment","v":1})"));
  // The NaN must go before the round trip: its null does not read back as a number, and NaN never
  // compares equal to itself.
  result.rows[0].finance_charge = 4347.2;
  EXPECT_EQ(read_payment_quote(payment_result_json(result)), result);
}

}  // namespace
}  // namespace norva::loan_tools
