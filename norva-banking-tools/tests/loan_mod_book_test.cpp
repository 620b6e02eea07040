// The carried sample book: its searches, its filed-request table, and the figures that the
// tools quote from it (loan to value, maturities, guarantors).
#include <gtest/gtest.h>

#include "norva-banking-tools/src/loan_mod/book.hpp"
#include "norva-banking-tools/src/loan_mod/fields.hpp"
#include "norva-banking-tools/src/loan_mod/rows.hpp"
#include "norva-banking-tools/tests/loan_mod_fixture.hpp"

namespace norva::banking_tools {
namespace {

// Checks the carried sample book through its public calls. The searches are compared as lists of
// loan numbers, which this helper collects in the order found. Filing runs on a separate book
// built from the same text, and the remaining test pins the figures quoted from the six loans.
std::vector<uint64_t> numbers_found(std::string_view query) {
  std::vector<uint64_t> out;
  const BookAnswer<std::vector<Loan>> answer = sample_book().find_loans(query, {});
  for (const Loan& loan : std::get<std::vector<Loan>>(answer)) {
    out.push_back(loan.number);
  }
  return out;
}

using testing::book_loan;

// In cents, as the ratio text expects. An item without a value adds nothing.
Cents valued_sum(const Loan& loan) {
  Cents sum = 0;
  for (const Collateral& item : loan.collateral) sum += dollars(item.value_amount.value_or(0));
  return sum;
}

TEST(LoanModBook, CarriedTextReadsAsTheSampleBook) {
  const SampleLoanBook& book = sample_book();
  EXPECT_TRUE(book.is_sample());
  EXPECT_EQ(book.as_of(), std::chrono::year_month_day(std::chrono::year(2026), std::chrono::October,
                                                      std::chrono::day(1)));
  EXPECT_FALSE(book.bank_name().empty());
  EXPECT_EQ(numbers_found(""),
            (std::vector<uint64_t>{100245, 100277, 100318, 100402, 100511, 100628}));
}

TEST(LoanModBook, FindLoansCases) {
  const std::vector<uint64_t> all = {100245, 100277, 100318, 100402, 100511, 100628};
  // A loan number in the query outranks words: "harbor 100277" finds one loan, while "harbor"
  // alone finds two. Several numbers keep the order of the query, without repeats, and unknown
  // ones are skipped. "100" is not a complete loan number but still matches all six. Leading zeros
  // do not matter, and a number too long for 64 bits finds nothing.
  const struct {
    std::string_view query;
    std::vector<uint64_t> numbers;
  } cases[] = {
      {"", all},
      {"the loan number", all},
      {"harbor", {100245, 100277}},
      {"Harbor Street", {100245}},
      {"HARBOR street", {100245}},
      {"loan 100277", {100277}},
      {"100245 100277", {100245, 100277}},
      {"100277, 100245, 100277", {100277, 100245}},
      {"harbor 100277", {100277}},
      {"100245 999999", {100245}},
      {"999999", {}},
      {"100", all},
      {"0100245", {100245}},
      {"1234567890123456789012345", {}},
      {"riverton", {100628}},
      {"marsh", {100511}},
  };
  for (const auto& c : cases) EXPECT_EQ(numbers_found(c.query), c.numbers) << c.query;
}

TEST(LoanModBook, FilingIsIdempotentPerKeyAndIdsTakeLongerTails) {
  // A book of its own, so that filing and forgetting do not touch the shared `sample_book()`.
  SampleLoanBook book(read_sample_book(sample_book_text()));
  const Loan& loan = book_loan(100245);
  const auto file = [&](std::string key) {
    return std::get<std::string>(book.file_request({std::move(key), loan, "rate", {}}, {}));
  };
  EXPECT_EQ(file("ab12"), "MOD-100245-AB12");
  EXPECT_EQ(file("ab12"), "MOD-100245-AB12");
  // An id ends in the last six characters of the key, in capitals. The next key has the same last
  // six, so its id takes a seventh: 2ABCDEF. The key "abcdef" has no more characters to add and
  // gets a number instead.
  EXPECT_EQ(file("x1abcdef"), "MOD-100245-ABCDEF");
  EXPECT_EQ(file("y2abcdef"), "MOD-100245-2ABCDEF");
  EXPECT_EQ(file("abcdef"), "MOD-100245-ABCDEF-3");

  // Lookup ignores case but needs the whole id: the shortened AB1 below finds nothing.
  const auto found =
      std::get<std::optional<FiledRequest>>(book.filed_request("mod-100245-ab12", {}));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, "MOD-100245-AB12");
  EXPECT_EQ(found->kind, "rate");
  EXPECT_FALSE(std::get<std::optional<FiledRequest>>(book.filed_request("MOD-100245-AB1", {})));
  book.forget_filed_requests();
  EXPECT_FALSE(std::get<std::optional<FiledRequest>>(book.filed_request("MOD-100245-AB12", {})));
}

TEST(LoanModBook, QuotedFiguresHoldOnTheCarriedLoans) {
  const Loan& harbor = book_loan(100245);
  EXPECT_EQ(harbor.borrower, "Harbor Street LLC");
  EXPECT_EQ(harbor.rate, "6.75% fixed");
  EXPECT_EQ(harbor.amort_months, 300u);
  EXPECT_EQ(loan_to_value_text(dollars(harbor.balance), valued_sum(harbor)), "67.2%");
  // With no valued collateral there is nothing to divide by, so a phrase replaces the percentage.
  EXPECT_EQ(loan_to_value_text(dollars(harbor.balance), 0), "no valued collateral");

  const Loan& dental = book_loan(100511);
  ASSERT_EQ(dental.collateral.size(), 2u);
  // The second item has no value, so the ratio below rests on the first alone.
  EXPECT_FALSE(dental.collateral[1].value_amount);
  EXPECT_EQ(loan_to_value_text(dollars(dental.balance), valued_sum(dental)), "61.4%");

  const Loan& grain = book_loan(100628);
  EXPECT_EQ(loan_to_value_text(dollars(grain.balance), valued_sum(grain)), "45.1%");
  // ASSERT guards the two indexed reads that follow.
  ASSERT_EQ(grain.collateral.size(), 2u);
  EXPECT_EQ(grain.collateral[0].lien, "First");
  EXPECT_EQ(grain.collateral[1].lien, "Second");

  const Loan& line = book_loan(100277);
  EXPECT_TRUE(line.revolving);
  EXPECT_EQ(line.commitment, 400000u);
  EXPECT_EQ(line.index, "prime");
  EXPECT_EQ(line.margin, "1.00");

  const struct {
    uint64_t number;
    std::string_view maturity;
    size_t guarantors;
  } terms[] = {{100245, "Dec 15, 2026", 1}, {100277, "Jan 31, 2027", 1},
               {100318, "Nov 30, 2026", 2}, {100402, "Mar 1, 2031", 1},
               {100511, "Aug 1, 2030", 2},  {100628, "Feb 28, 2027", 2}};
  for (const auto& t : terms) {
    EXPECT_EQ(date_text(book_loan(t.number).maturity), t.maturity) << t.number;
    EXPECT_EQ(book_loan(t.number).guarantors.size(), t.guarantors) << t.number;
  }
}

}  // namespace
}  // namespace norva::banking_tools
