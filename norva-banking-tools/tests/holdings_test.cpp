// The holdings summary of a member search match and the sample GoDocs transaction numbers.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "norva-banking-tools/src/holdings.hpp"
#include "norva-json/src/readers.hpp"

namespace norva::banking_tools {
namespace {

// Checks two unrelated pieces: the one-line texts that describe a member's accounts and loans, and
// the numbers the sample GoDocs hands out. The texts are compared row by row from JSON inputs,
// including malformed ones. The numbers are checked first in a fixed order and then from eight
// threads at once.
TEST(Holdings, SummaryAndLoanTexts) {
  // Accounts come before loans whatever their order in the JSON. Blank or missing descriptions are
  // dropped, a numeric one is printed, and `Accounts` that is not an array is skipped.
  const std::pair<const char*, const char*> members[] = {
      {R"({})", ""},
      {R"([1])", ""},
      {R"("x")", ""},
      {R"({"Accounts":[{"Description":"Share Savings"},{},{"Description":"   "},)"
       R"({"Description":12}]})",
       "Share Savings, 12"},
      {R"({"Accounts":{"Description":"X"},"Loans":[{"Description":"Auto Loan"}]})", "Auto Loan"},
      {R"({"Loans":[{"Description":"Auto Loan","DaysDelinquent":12}],)"
       R"("Accounts":[{"Description":"Share Savings"},{"Description":"Checking"}]})",
       "Share Savings, Checking, Auto Loan (12 days late)"},
  };
  for (const auto& [member, want] : members) {
    EXPECT_EQ(member_holdings_summary(json::parse(member)), want) << member;
  }
  // Lateness is shown only for a positive number written as a plain integer that fits 64 bits, so
  // 3.0, 1e1 and "12" add nothing.
  const std::pair<const char*, const char*> loans[] = {
      {R"({"Description":"Auto Loan","DaysDelinquent":0})", "Auto Loan"},
      {R"({"Description":"Auto Loan","DaysDelinquent":-3})", "Auto Loan"},
      {R"({"Description":"Auto Loan","DaysDelinquent":2.5})", "Auto Loan"},
      {R"({"Description":"Auto Loan","DaysDelinquent":3.0})", "Auto Loan"},
      {R"({"Description":"Auto Loan","DaysDelinquent":1e1})", "Auto Loan"},
      {R"({"Description":"Auto Loan","DaysDelinquent":"12"})", "Auto Loan"},
      {R"({"Description":"Auto Loan","DaysDelinquent":99999999999999999999})", "Auto Loan"},
      {R"({"Description":"Auto Loan","DaysDelinquent":1})", "Auto Loan (1 days late)"},
      {R"({"Description":"  Auto Loan ","DaysDelinquent":30})", "Auto Loan (30 days late)"},
      {R"({"DaysDelinquent":30})", "(none)"},
      {R"({"Description":" ","DaysDelinquent":30})", "(none)"},
  };
  for (const auto& [loan, want] : loans) {
    EXPECT_EQ(loan_holding_text(json::parse(loan)).value_or("(none)"), want) << loan;
  }
}

RequestRecord request(std::string id, uint64_t loan) {
  RequestRecord r;
  r.id = std::move(id);
  r.loan.number = loan;
  return r;
}

TEST(SampleGoDocs, OneSequenceTheSameNumberAgainAndNoGaps) {
  SampleGoDocs docs;
  EXPECT_TRUE(docs.is_sample());
  EXPECT_EQ(docs.create_transaction(request("R1", 512)), "GD-512-001");
  EXPECT_EQ(docs.create_transaction(request("R2", 512)), "GD-512-002");
  EXPECT_EQ(docs.create_transaction(request("R3", 7)), "GD-7-003");
  // A known request id gets its first number back even with another loan, and uses none up: the
  // next new id gets 004. Ids are case-sensitive.
  EXPECT_EQ(docs.create_transaction(request("R1", 99)), "GD-512-001");
  EXPECT_EQ(docs.create_transaction(request("r1", 512)), "GD-512-004");
  // Uses up 005 to 999. Three digits are a minimum width, so 1000 follows.
  for (int i = 5; i < 1000; ++i) docs.create_transaction(request("N" + std::to_string(i), 1));
  EXPECT_EQ(docs.create_transaction(request("R1000", 512)), "GD-512-1000");

  SampleGoDocs shared;
  std::vector<std::vector<std::string>> numbers(8);
  {
    // The threads join at the end of this block, before the lists are read. Each one writes only
    // its own list.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 50; ++i) {
          numbers[t].push_back(
              shared.create_transaction(request(std::to_string(t) + "-" + std::to_string(i), 9)));
        }
      });
    }
  }
  std::set<std::string> all;
  for (const std::vector<std::string>& list : numbers) all.insert(list.begin(), list.end());
  // Eight threads times 50 requests: a repeated number would make the set smaller than 400.
  ASSERT_EQ(all.size(), 400u);
  for (int n = 1; n <= 400; ++n) {
    EXPECT_EQ(all.count(fmt::format("GD-9-{:03}", n)), 1u) << n;
  }
  EXPECT_EQ(&sample_godocs(), &sample_godocs());
}

}  // namespace
}  // namespace norva::banking_tools
