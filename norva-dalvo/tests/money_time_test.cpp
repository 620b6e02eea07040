// Money and dates for scripts, through the script run on a real workspace: magnitudes as loan
// documents print them, exact cents and their range, money text, printed dates with and without
// `partial`, day counts, the host's clock, and the legacy globals that share the bodies.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "norva-dalvo/src/modules/money_time.hpp"
#include "norva-dalvo/tests/vocab_fixture.hpp"

namespace norva::dalvo {
namespace {

using testing::VocabTest;

using Cases = std::vector<std::pair<std::string, std::string>>;  // expression, JSON answer

// Pairs each script expression with the JSON text of its answer, so a text result is expected with
// its quotes and None as null.
class MoneyTimeTest : public VocabTest {
 protected:
  // Evaluates all the expressions through one values() call and matches answers to cases by
  // position.
  void expect_values(const Cases& cases) {
    std::vector<std::string> expressions;
    for (const auto& c : cases) expressions.push_back(c.first);
    const std::vector<std::string> answers = values(expressions);
    // A fatal check, because the loop below indexes answers by the size of cases; a shorter list
    // would be read past its end.
    ASSERT_EQ(answers.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
      EXPECT_EQ(answers[i], cases[i].second) << cases[i].first;
    }
  }
};

// Halves of a cent round away from zero: 0.125 is 12.5 cents and gives 13, and -0.125 gives -13.
// Input that cannot be read, or is out of range, answers null from parse and cents but an empty
// text from format. An amount that rounds to zero loses its sign, so -0.004 prints as $0.00. A
// leading no-break space is accepted where a tab is not, and True is not taken as a number.
TEST_F(MoneyTimeTest, MagnitudesReadAsLoanDocumentsPrintThem) {
  // The "(5)" case needs the ~ delimiter, since its text contains a parenthesis followed by a
  // quote, which would end a plain raw string.
  expect_values({
      {R"(norva.math.money.parse("$1,975.66"))", "1975.66"},
      {R"(norva.math.money.parse("6.7400%"))", "6.74"},
      {R"(norva.math.money.parse("1,250"))", "1250.0"},
      {R"~(norva.math.money.parse("(5)"))~", "null"},
      {R"(norva.math.money.parse("USD 5"))", "null"},
      {R"(norva.math.money.parse("1e3"))", "1000.0"},
      {R"(norva.math.money.parse("inf"))", "null"},
      {R"(norva.math.money.parse("1e400"))", "null"},
      {R"(norva.math.money.parse("+-5"))", "null"},
      {R"(norva.math.money.parse("\u00a0-$ 12.50"))", "-12.5"},
      {R"(norva.math.money.parse("\t5"))", "null"},
      {R"(norva.math.money.parse(" $ , "))", "null"},
      {"norva.math.money.parse(True)", "null"},
      {"norva.math.money.parse(None)", "null"},
      {"norva.math.money.parse(7)", "7.0"},
      {R"(norva.math.money.cents("$1,975.66"))", "197566"},
      {"norva.math.money.cents(0.125)", "13"},
      {"norva.math.money.cents(-0.125)", "-13"},
      {"norva.math.money.cents(7)", "700"},
      {R"(norva.math.money.cents("1234567890123456789012345"))", "null"},
      {"norva.math.money.cents(1e19)", "null"},
      {R"(norva.math.money.cents("inf"))", "null"},
      {R"(norva.math.money.cents(["1"]))", "null"},
      {"norva.math.money.format(1234567.891)", R"("$1,234,567.89")"},
      {"norva.math.money.format(999)", R"("$999.00")"},
      {"norva.math.money.format(1000)", R"("$1,000.00")"},
      {"norva.math.money.format(0.004)", R"("$0.00")"},
      {"norva.math.money.format(-0.004)", R"("$0.00")"},
      {"norva.math.money.format(-5)", R"("-$5.00")"},
      {R"(norva.math.money.format("no digits"))", R"("")"},
      {"norva.math.money.format(1e19)", R"("")"},
      {R"(norva.math.money.format("inf"))", R"("")"},
  });
}

// A date without a day is null unless `partial` picks an end of the period: 07/2026 becomes July 1
// or July 31, and 2024 with "end" becomes December 31. `between` counts first minus second, so
// March 5 against March 4 is 1 and the reverse is -1. From 2024-03-01 to 2025-03-01 is 365 days,
// because that year's February 29 lies before the span.
TEST_F(MoneyTimeTest, PrintedDatesAndDayCounts) {
  expect_values({
      {R"(norva.time.parse("07/2026"))", "null"},
      {R"(norva.time.parse("07/2026", partial = "start"))", R"("2026-07-01")"},
      {R"(norva.time.parse("07/2026", "end"))", R"("2026-07-31")"},
      {R"(norva.time.parse("2024", partial = "end"))", R"("2024-12-31")"},
      {R"(norva.time.parse("March 5, 2024"))", R"("2024-03-05")"},
      {R"(norva.time.parse("February 30, 2024"))", "null"},
      {"norva.time.parse(20260701)", "null"},
      {R"(norva.time.between("2024-03-05", "03/04/2024"))", "1"},
      {R"(norva.time.between("2024-03-04", "2024-03-05"))", "-1"},
      {R"(norva.time.between("2025-03-01", "2024-03-01"))", "365"},
      {R"(norva.time.between("07/2026", "2026-07-01"))", "null"},
      {R"(norva.time.between(1, "2026-07-01"))", "null"},
  });
  // The clock's value changes from run to run, so the pattern fixes the shape: UTC with three
  // decimals, inside JSON quotes.
  const std::vector<std::string> now = values({"norva.time.now()", "now()"});
  for (const std::string& text : now) {
    EXPECT_THAT(text,
                ::testing::MatchesRegex(
                    R"re("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z")re"));
  }
}

TEST_F(MoneyTimeTest, PartialIsCheckedBeforeRawAndExplicitNoneIsATypeError) {
  // `raw` has no JSON form, so reading it first would fail with the encoding message.
  EXPECT_EQ(failure("def f():\n    return 1\nnorva.time.parse(f, partial = \"middle\")"),
            R"(norva.time.parse: partial must be "start" or "end", got "middle")");
  // The choice is case-sensitive, and the message carries the legacy name that the script called.
  EXPECT_EQ(failure("parse_date(\"07/2026\", \"START\")"),
            R"(parse_date: partial must be "start" or "end", got "START")");
  // Leaving `partial` out is allowed, but passing None is not the same as leaving it out.
  EXPECT_EQ(failure("norva.time.parse(\"07/2026\", partial = None)"),
            "norva.time.parse: for parameter partial: got NoneType, want string");
  EXPECT_EQ(failure("norva.math.money.cents()"),
            "norva.math.money.cents: missing argument for raw");
  EXPECT_EQ(failure("norva.time.now(1)"),
            "norva.time.now: got 1 positional arguments, want at most 0");
}

// The keyword names hold for the legacy globals too: `raw` for to_cents and `partial` for
// parse_date. date_diff keeps the sign of `between`, first minus second.
TEST_F(MoneyTimeTest, LegacyGlobalsShareTheBodies) {
  expect_values({
      {R"(to_number("$1,975.66"))", "1975.66"},
      {R"(to_cents(raw = "$1,975.66"))", "197566"},
      {"format_money(1000)", R"("$1,000.00")"},
      {R"(parse_date("07/2026", partial = "end"))", R"("2026-07-31")"},
      {R"(date_diff("2024-03-05", "2024-03-04"))", "1"},
  });
}

}  // namespace
}  // namespace norva::dalvo
