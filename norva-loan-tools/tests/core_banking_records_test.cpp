// The core customer service's answers: sparse bodies read with empty parts, wrong types refused
// for the whole body, null taken only by optional values.
#include <gtest/gtest.h>

#include "norva-chat/tests/record_checks.hpp"
#include "norva-json/src/error.hpp"
#include "norva-loan-tools/src/core_banking.hpp"

namespace norva::loan_tools {
namespace {

using chat::testing::error_of;

// The reader is tried from the least body to a full one, and then on bodies it must refuse.
TEST(CoreBankingRecords, SparseCustomerAnswersRead) {
  EXPECT_EQ(read_customer_response("{}"), ApiResponse{});
  EXPECT_EQ(read_customer_response(R"({"data":null,"isError":false})"), ApiResponse{});
  // An empty array also reads as an answer with nothing in it, though a bare string is refused
  // below.
  EXPECT_EQ(read_customer_response("[]"), ApiResponse{});

  const ApiResponse page = read_customer_response(
      R"({"data":{"paging":{"total":40,"returned":2},"customers":[)"
      R"({"custNum":"77","name":"Ada","isBusiness":"yes","phone":{"cell":"555"}},)"
      R"({"identification":{"taxId":{"type":"S","num":"123"},"birthDate":"1970-01-01"}}]},)"
      R"("errors":[{"msg":"slow"}]})");
  ASSERT_TRUE(page.data);
  // The body names only total and returned, the last two members, so the first two stay 0.
  EXPECT_EQ(page.data->paging, (Paging{0, 0, 2, 40}));
  ASSERT_EQ(page.data->customers.size(), 2u);
  const Customer& ada = page.data->customers[0];
  // The flag is text and is kept as sent; a JSON true in its place is refused in the table below.
  EXPECT_EQ(ada.is_business, "yes");
  EXPECT_EQ(ada.identification, std::nullopt);
  EXPECT_EQ(ada.phone->cell, "555");
  EXPECT_EQ(ada.phone->home, std::nullopt);
  EXPECT_EQ(page.data->customers[1].identification->tax_id, (TaxId{"S", "123"}));
  EXPECT_EQ(page.errors, (std::vector<ApiError>{{0, "slow"}}));

  // Each body is paired with a fragment of its error. Null is refused for errors, isError and
  // customers, while data took it above.
  const std::pair<std::string_view, std::string_view> refused[] = {
      {R"({"errors":null})", "expected a sequence"},
      {R"({"isError":null})", "expected a boolean"},
      {R"({"data":{"customers":null}})", "expected a sequence"},
      {R"({"data":{"customers":[{"isBusiness":true}]}})", "expected a string"},
      {R"({"data":{"paging":{"total":12.5}}})", "expected i64"},
      {R"({"data":{"customers":[{"custNum":77}]}})", "expected a string"},
      {R"({"isError":true,"isError":false})", "duplicate field `isError`"},
      {R"({} x)", "trailing characters"},
      {R"("x")", "expected struct ApiResponse"},
  };
  for (const auto& [body, error] : refused) {
    EXPECT_NE(error_of(read_customer_response, body).find(error), std::string::npos)
        << body << "\n"
        << error_of(read_customer_response, body);
  }
}

TEST(CoreBankingRecords, AccountAnswersRead) {
  // The whole number 120 reads as 120.0, and the unknown field "surprise" is skipped however deep
  // it nests.
  const AccountApiResponse answer = read_account_response(
      R"({"data":{"accounts":[{"acctNum":"9","paymentAmt":120,"balance":{"current":10.5},)"
      R"("surprise":{"deep":{"er":[1]}}}]},"isError":false})");
  ASSERT_TRUE(answer.data);
  ASSERT_EQ(answer.data->accounts.size(), 1u);
  EXPECT_EQ(answer.data->accounts[0].payment_amt, 120.0);
  EXPECT_EQ(answer.data->accounts[0].balance, (Balance{10.5, std::nullopt, std::nullopt}));
  // An empty object gives a present AccountData with no accounts, not an absent one.
  EXPECT_EQ(read_account_response(R"({"data":{}})").data, AccountData{});
  // A number sent as text is not converted: "1" is refused where 120 was taken.
  EXPECT_NE(error_of(read_account_response, R"({"data":{"accounts":[{"paymentAmt":"1"}]}})")
                .find("expected f64"),
            std::string::npos);
}

}  // namespace
}  // namespace norva::loan_tools
