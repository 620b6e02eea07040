// Payment records read and written by their tables: absent extras left out, the array form,
// numbers that are not finite, and the reader's refusals.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>

#include "norva-chat/tests/record_checks.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-loan-tools/src/payment_quote.hpp"

namespace norva::loan_tools {
namespace {

using chat::testing::expect_refused;

// Gives the reader's message, or "read" when the text is accepted. Only json::Error is caught, so
// any other exception fails the test by itself.
template <class T>
std::string error_of(std::string_view text) {
  try {
    json::parse_text<T>(text);
  } catch (const json::Error& e) {
    return e.what();
  }
  return "read";
}

// A row with the required fields only. The rate is left out on purpose, and premium is present
// because it is required even at 0.
constexpr std::string_view kRow =
    R"({"termMonths":60,"payment":193.33,"amount":10000,"apr":6.5,"financeCharge":1600,)"
    R"("totalOfPayments":11600,"premium":0})";

TEST(PaymentRecords, ReadsAndLeavesOutAbsentExtras) {
  const std::string text = fmt::format(
      R"({{"solveFor":"payment","rate":6.5,"basis":10000,"rows":[{}],"coverageSummary":"none"}})",
      kRow);
  const PaymentResult read = json::parse_text<PaymentResult>(text);
  ASSERT_EQ(read.rows.size(), 1u);
  EXPECT_EQ(read.rows[0].rate, std::nullopt);
  EXPECT_EQ(read.rows[0].term_months, 60u);
  EXPECT_FALSE(read.sample_rates);
  // Fields come out in the record's own order. Whole numbers gain ".0", and the empty extras and
  // the false sample flag are left out, so the text differs from the input although the values are
  // equal.
  EXPECT_EQ(json::to_json(read),
            R"({"solveFor":"payment","rate":6.5,"basis":10000.0,"rows":[{"termMonths":60,)"
            R"("payment":193.33,"amount":10000.0,"apr":6.5,"financeCharge":1600.0,)"
            R"("totalOfPayments":11600.0,"premium":0.0}],"coverageSummary":"none"})");

  PaymentResult extras = read;
  extras.payment_goal = 180;
  extras.rate_source = RateOrigin::Sheet;
  extras.sample_rates = true;
  const std::string written = json::to_json(extras);
  // The closing brace is part of the search, which pins the three extras as the last fields.
  EXPECT_NE(written.find(R"("paymentGoal":180.0,"rateSource":"sheet","sampleRates":true})"),
            std::string::npos)
      << written;
  EXPECT_EQ(json::parse_text<PaymentResult>(written), extras);
  // The array form may stop after the required fields.
  EXPECT_EQ(
      json::parse_text<PaymentResult>(fmt::format(R"(["payment",6.5,10000,[{}],"none"])", kRow)),
      read);

  // Non-finite numbers come out as null, and reading that back is refused.
  PaymentResult broken = read;
  // This shows that writing never fails on NaN but loses the value, so such a record cannot be
  // read back.
  broken.rate = std::nan("");
  EXPECT_NE(json::to_json(broken).find(R"("rate":null)"), std::string::npos);
  EXPECT_NE(error_of<PaymentResult>(json::to_json(broken)).find("expected f64"), std::string::npos);

  // Variant names are case-sensitive, so "Payment" is refused. The array of four stops before the
  // required coverageSummary, and the expected count of 8 includes the optional extras. The row
  // [1] is reported as length 2, not 1: the optional rate in second place may be absent, so the
  // payment after it is the first field missed.
  expect_refused<PaymentResult>({
      {R"({"solveFor":"Payment","rate":1,"basis":1,"rows":[],"coverageSummary":""})",
       "unknown variant `Payment`, expected `payment` or `amount`"},
      {R"({"solveFor":"amount","rate":1,"basis":1,"rows":[],"coverageSummary":"",)"
       R"("rateSource":"bank"})",
       "unknown variant `bank`, expected `member` or `sheet`"},
      {R"({"solveFor":"amount","rate":1,"basis":1,"coverageSummary":""})", "missing field `rows`"},
      {R"(["amount",1,1,[]])", "invalid length 4, expected struct PaymentResult with 8 elements"},
      {R"({"solveFor":"amount","rate":1,"basis":1,"coverageSummary":"","rows":[)"
       R"({"termMonths":1,"payment":1,"amount":1,"apr":1,"financeCharge":1,"totalOfPayments":1}]})",
       "missing field `premium`"},
      {R"({"solveFor":"amount","rate":1,"basis":1,"coverageSummary":"","rows":[[1]]})",
       "invalid length 2, expected struct TermRow with 8 elements"},
  });
}

}  // namespace
}  // namespace norva::loan_tools
