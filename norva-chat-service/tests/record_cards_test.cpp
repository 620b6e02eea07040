// Cards of typed record artifacts: the dispatch by exact media type and kind, the stored-record
// rules (size limit, "v"), the order card's id and row rules, and the payment-quote reader.
// Renderers are stubs registered for each test.
#include <gtest/gtest.h>

#include "norva-chat-service/src/record_cards.hpp"
#include "norva-chat/src/tools/stored_record.hpp"
#include "norva-closing-tools/tests/order_fixture.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-loan-tools/src/payment_quote.hpp"

namespace norva::chat_service {
namespace {

using chat::ChatWidget;
using chat::kStoredRecordMaxBytes;
using closing_tools::activity_row_json;
using closing_tools::order_record_json;
using closing_tools::OrderRecord;
using closing_tools::testing::order_of;
using closing_tools::testing::row_titled;
using loan_tools::PaymentResult;
using loan_tools::read_payment_quote;

constexpr std::string_view kJson = "application/json";
// The smallest order used here that gets a card: a non-empty id, a status and the integer version
// 1.
constexpr std::string_view kOrder = R"({"id":"o1","status":"open","v":1})";

// A record card whose data names what drew it, so that the widget check keeps it.
ChatWidget card(std::string title) {
  json::Value::Object data;
  data.insert_or_assign("title", json::Value(std::move(title)));
  data.insert_or_assign("fields", json::Value(json::Value::Array{}));
  return ChatWidget{"record-card", json::Value(std::move(data))};
}

// Turns a card into one comparable word: "none" when there is no card, "?" when there is one
// without a string title.
std::string title_of(const std::optional<ChatWidget>& widget) {
  if (!widget) return "none";
  const json::Value* title = widget->data.find("title");
  return title && title->as_string() ? std::string(title->as_string()->view()) : "?";
}

// The renderers are registered through free functions, outside the fixture, and two of the lambdas
// capture this. TearDown must clear them, or a later call would reach a fixture that is gone.
class RecordCards : public ::testing::Test {
 protected:
  void SetUp() override {
    set_order_card_renderer([this](const OrderRecord& order) {
      drawn = order;
      return card("order " + order.id);
    });
    set_payment_quote_card_renderer(
        [this](std::string_view content, const std::optional<ChosenPaymentOption>& option) {
          // Recorded before the content is read, so chosen is updated even when the quote is
          // refused and no card comes back.
          chosen = option;
          std::optional<PaymentResult> quote = read_payment_quote(content);
          if (!quote) return std::optional<ChatWidget>();
          return std::optional<ChatWidget>(card("quote " + quote->coverage_summary));
        });
    // Ignores its content, so any text drawn under this kind gives "request". That lets the
    // dispatch test send an order to it.
    set_loan_mod_request_card_renderer(
        [](std::string_view, const std::optional<ChosenPaymentOption>&) {
          return std::optional<ChatWidget>(card("request"));
        });
  }
  void TearDown() override {
    set_order_card_renderer({});
    set_payment_quote_card_renderer({});
    set_loan_mod_request_card_renderer({});
  }
  // Passes no chosen payment option; the quote test calls record_artifact_card directly when it
  // needs one.
  std::string draw(std::string_view kind, std::string_view content,
                   std::string_view media = kJson) {
    return title_of(record_artifact_card(kind, media, content, std::nullopt));
  }
  // Holds the order from the latest call of the renderer. A refused record leaves the earlier
  // value in place.
  std::optional<OrderRecord> drawn;
  std::optional<ChosenPaymentOption> chosen;
};

TEST_F(RecordCards, DispatchNeedsTheExactMediaTypeAndKind) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"memberclose-order", "order o1"},
      {"loan-mod-request", "request"},
      {"memberclose-orders", "none"},
      {"memberclose-order-v2", "none"},
      {"Memberclose-order", "none"},
      {"payment-quotes", "none"},
      {"quote", "none"},
  };
  // The same valid order goes out under each kind, so a "none" here comes from the kind and not
  // from the content. A plural, a suffix or a capital letter is enough to miss.
  for (const auto& [kind, want] : cases) EXPECT_EQ(draw(kind, kOrder), want) << kind;
  for (const char* media : {"application/json; charset=utf-8", "APPLICATION/JSON", "text/json"}) {
    EXPECT_EQ(draw("memberclose-order", kOrder, media), "none") << media;
  }
}

TEST_F(RecordCards, KindsWithoutARendererHaveNoCard) {
  // Clears the renderers early. The framework runs TearDown again after the test, which just sets
  // the same empty values once more.
  TearDown();
  EXPECT_EQ(draw("memberclose-order", kOrder), "none");
  EXPECT_EQ(draw("loan-mod-request", kOrder), "none");
}

TEST_F(RecordCards, StoredOrderRulesDecideTheCard) {
  // The version must be the integer 1: 1.0, "1" and true are all refused. Status must be present
  // and id non-empty, and text after the object or a missing brace refuses the record. Unknown
  // members, a null reference, outer spaces and any member order are accepted.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"id":"o1","status":"open"})", "none"},
      {R"({"id":"o1","status":"open","v":2})", "none"},
      {R"({"id":"o1","status":"open","v":"1"})", "none"},
      {R"({"id":"o1","status":"open","v":1.0})", "none"},
      {R"({"id":"o1","status":"open","v":-1})", "none"},
      {R"({"id":"o1","status":"open","v":true})", "none"},
      {R"({"id":"o1","status":"open","v":null})", "none"},
      {R"({"id":"o1","v":1})", "none"},
      {R"({"id":"","status":"open","v":1})", "none"},
      {R"(["o1",null,null,"open"])", "none"},
      {R"({"id":"o1","status":"open","v":1} x)", "none"},
      {R"({"id":"o1","status":"open","v":1)", "none"},
      {R"({"id":"o1","status":"open","reference":null,"v":1})", "order o1"},
      {R"({"id":"o1","status":"open","v":1,"surprise":{"deep":[1,2]}})", "order o1"},
      {R"({"id":"o1","status":"shut","status":"open","v":1})", "order o1"},
      {R"( {"v":1,"status":"open","id":"o1"} )", "order o1"},
  };
  for (const auto& [content, want] : cases) {
    EXPECT_EQ(draw("memberclose-order", content), want) << content;
  }
  // Drawn again because the loop ended on another record and drawn keeps the latest. Of the two
  // status members the last one counts, so the order is "open", not "shut".
  EXPECT_EQ(draw("memberclose-order", R"({"id":"o1","status":"shut","status":"open","v":1})"),
            "order o1");
  EXPECT_EQ(drawn->status, "open");
}

TEST_F(RecordCards, ContentOfTheLimitIsReadAndOneByteMoreIsNot) {
  const std::string head = R"({"id":"o1","status":"open","v":1,"pad":")";
  // The 2 leaves room for the closing quote and brace. The head has 40 bytes, so the padding is
  // 2621440 - 40 - 2 = 2621398 bytes and the whole content meets the limit exactly.
  std::string content = head + std::string(kStoredRecordMaxBytes - head.size() - 2, 'x') + "\"}";
  ASSERT_EQ(content.size(), 2621440u);
  EXPECT_EQ(draw("memberclose-order", content), "order o1");
  // Inserted before the closing quote, so the text is still well-formed JSON and its size is the
  // one thing that can refuse it.
  content.insert(content.size() - 2, "x");
  ASSERT_EQ(content.size(), 2621441u);
  EXPECT_EQ(draw("memberclose-order", content), "none");
  // The order function refuses the oversized content itself, also when called without the
  // dispatch.
  EXPECT_EQ(order_artifact_card(content), std::nullopt);
}

// Twelve rows go in and ten reach the renderer, in their stored order: "step 1" to "step 10", with
// 11 and 12 dropped.
TEST_F(RecordCards, OrderCardKeepsTheFirstTenRows) {
  json::Value::Array rows;
  for (int i = 1; i <= 12; ++i) {
    rows.push_back(activity_row_json(row_titled("step " + std::to_string(i))));
  }
  json::Value order = order_record_json(order_of("o1", "open"));
  order.as_object()->insert_or_assign("activity", json::Value(std::move(rows)));
  // The version is set here because a stored order without it gets no card, whatever its rows.
  order.as_object()->insert_or_assign("v", json::Value(1));
  EXPECT_EQ(draw("memberclose-order", json::to_string(order)), "order o1");
  ASSERT_EQ(drawn->activity.size(), 10u);
  EXPECT_EQ(drawn->activity.front().title, "step 1");
  EXPECT_EQ(drawn->activity.back().title, "step 10");
}

TEST_F(RecordCards, PaymentQuoteCardGetsTheChosenOption) {
  const std::string row = R"({"termMonths":60,"payment":1,"amount":1,"apr":1,"financeCharge":1,)"
                          R"("totalOfPayments":1,"premium":0})";
  const std::string quote = R"({"basis":1,"coverageSummary":"life","rate":1,"rows":[)" + row +
                            R"(],"solveFor":"amount","v":1})";
  // The option goes through to the renderer unchanged, with its missing apr still missing; the
  // comparison with chosen covers all of it.
  const ChosenPaymentOption option{.amount = 1000, .apr = std::nullopt, .term_months = 60};
  EXPECT_EQ(title_of(record_artifact_card("payment-quote", kJson, quote, option)), "quote life");
  EXPECT_EQ(chosen, option);
  EXPECT_TRUE(read_payment_quote(quote));
  // The same quote without its rows is not a quote. The draw below also lacks solveFor; its
  // renderer returns nothing, and that becomes no card.
  EXPECT_FALSE(read_payment_quote(
      R"({"basis":1,"coverageSummary":"life","rate":1,"solveFor":"amount","v":1})"));
  EXPECT_EQ(draw("payment-quote", R"({"basis":1,"coverageSummary":"life","rate":1,"v":1})"),
            "none");
}

TEST_F(RecordCards, WidgetCheckHasTheLastWord) {
  // Replaces the fixture's renderer with one that returns a widget of an unknown name. The order
  // itself is valid, so the "none" comes from the check made on the renderer's result.
  set_order_card_renderer([](const OrderRecord&) {
    return ChatWidget{"no-such-widget", json::Value::object()};
  });
  EXPECT_EQ(draw("memberclose-order", kOrder), "none");
}

}  // namespace
}  // namespace norva::chat_service
