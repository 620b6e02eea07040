// calculate_payment in whole chat turns on a real workspace: the fake provider calls the tool,
// the turn's host reaches a fake CalcWorks over https, the model gets the answer, and the stored
// quote draws the same card again, with the option the saved application chose.
#include <gtest/gtest.h>

#include "norva-chat-host/src/kit_host_factory.hpp"
#include "norva-chat-service/src/record_cards.hpp"
#include "norva-chat/src/widgets.hpp"
#include "norva-context-data/src/context_host.hpp"
#include "norva-loan-application/src/lending_overrides.hpp"
#include "norva-loan-tools/src/payment_card.hpp"
#include "norva-loan-tools/tests/calcworks_fake.hpp"
#include "norva-loan-tools/tests/turn_fixture.hpp"
#include "norva-platform/src/mutex.hpp"

namespace norva::loan_tools {
namespace {

class PaymentTurn : public testing::ToolTurnTest {
 protected:
  PaymentTurn() {
    // Offered once the key is stored; the calls read it from the test's host.
    set_state("calcworks_api_key", "cw-turn");
    add_agent("lending-guide", "You guide members through a loan.");
    connected->use_real_http(testing::test_authority());
    connected->settings = {{"calcworks_api_key", "cw-turn"},
                           {"calcworks_base_url", calcworks.url("")}};
    chat_service::set_payment_quote_card_renderer(
        [](std::string_view content,
           const std::optional<chat_service::ChosenPaymentOption>& chosen) {
          std::optional<PaymentQuoteChoice> choice;
          if (chosen) choice = PaymentQuoteChoice{chosen->amount, chosen->apr, chosen->term_months};
          return payment_card_from_json(content, choice);
        });
  }
  ~PaymentTurn() override { chat_service::set_payment_quote_card_renderer({}); }

  // The kit of these tests has no context store: the rate file's roles come from a double.
  void serve(chat::ChatHost& host) override {
    ToolTurnTest::serve(host);
    host.provide<context_data::ContextHost>(std::make_shared<testing::RateRoleStore>());
  }

  // A turn of `agent` in chat `session` whose model calls calculate_payment with `input`.
  std::string tool_result(const std::string& session, std::string_view agent,
                          std::string_view input) {
    return turn_result(session, agent, "calculate_payment", input, "What would the payment be?");
  }

  chat::ChatContext chat_context(const std::string& session) {
    chat::ChatContext context;
    context.host = host.get();
    context.notebook_id = session;
    return context;
  }

  testing::FakeCalcWorks calcworks;
  std::shared_ptr<chat::ChatHost> host = chat_host::make_kit_host(kit, nullptr, nullptr);
};

TEST_F(PaymentTurn, ATurnQuotesSavesAndTheViewsDrawTheSameCard) {
  const std::string session = "4c1d2e3f-5a6b-4c7d-8e9f-0a1b2c3d4e5f";
  new_chat(session);
  const std::string result =
      tool_result(session, "general-assistant",
                  R"({"apr":6.49,"amount":25000,"term_months":[36,48,60],"rate_source":"member"})");
  // The summary, the result as JSON and the member-rate caveat, one block each.
  EXPECT_NE(result.find("Estimate at the member's rate, not a quote. Monthly payment at 6.49% on "
                        "$25,000 financed \u2014 $436.00\u2013$460.00/mo across 3 terms."),
            std::string::npos)
      << result;
  EXPECT_NE(result.find(R"({\"solveFor\":\"payment\",\"rate\":6.49,\"basis\":25000.0,)"),
            std::string::npos)
      << result;
  EXPECT_NE(result.find("These figures use the rate given for this member"), std::string::npos);
  ASSERT_EQ(widgets.size(), 1u);
  EXPECT_EQ(widgets[0].primitive, "option-comparison");
  EXPECT_EQ(calcworks.sent().size(), 3u);

  chat::ChatContext context = chat_context(session);
  std::vector<chat::ArtifactEntry> quotes;
  for (const chat::ArtifactEntry& e : context.find_artifacts()) {
    if (e.artifact_type == "payment-quote") quotes.push_back(e);
  }
  ASSERT_EQ(quotes.size(), 1u);
  const std::string content = context.read_artifact_text(quotes[0].id).value_or("");
  EXPECT_TRUE(content.starts_with(
      R"({"basis":25000.0,"coverageSummary":"","rate":6.49,"rateSource":"member","rows":[)"))
      << content;
  EXPECT_TRUE(content.ends_with(R"(],"solveFor":"payment","v":1})")) << content;
  EXPECT_EQ(context.read_artifact_refs(quotes[0].id),
            (chat::ArtifactRefs{{"apr", "6.49"},
                                {"mode", "Payment"},
                                {"insurance", "none"},
                                {"rateSource", "member"},
                                {"rateLabel", "Estimate at your rate (6.49%)"},
                                {"turn", "0"}}));

  // Drawn again from the artifact: the same card, and the chosen option once the saved
  // application names its terms.
  const auto drawn = [&](const std::optional<chat_service::ChosenPaymentOption>& chosen) {
    return chat_service::record_artifact_card("payment-quote", "application/json", content, chosen);
  };
  ASSERT_TRUE(drawn(std::nullopt));
  EXPECT_EQ(drawn(std::nullopt)->data, chat::widget_json(widgets[0])->data);
  const std::optional<chat::ChatWidget> chosen =
      drawn(chat_service::ChosenPaymentOption{25000, 6.49, 48});
  ASSERT_TRUE(chosen);
  const json::Value& options = *chosen->data.find("options");
  EXPECT_EQ((*options.as_array())[1].find("chosen")->as_bool(), true);
  EXPECT_EQ((*options.as_array())[0].find("chosen"), nullptr);
}

TEST_F(PaymentTurn, AGuideChatChecksTheModelsRatesAgainstThePostedSheet) {
  {
    auto& overrides = kit->slot<loan_application::LendingOverrides>();
    const MutexLock lock(overrides.mutex);
    overrides.posted_rate_sheet = json::parse(
        R"({"effectiveDate":"2026-03-01","tiers":[{"label":"Tier A","minScore":720},)"
        R"({"label":"Tier B","minScore":680}],"unscoredTier":"Tier B","collateral":[)"
        R"({"collateral":"auto","label":"Auto","bands":[{"maxTerm":60,"aprs":[5.9,6.49]}]}],)"
        R"("note":""})");
  }
  const std::string session = "5d2e3f4a-6b7c-4d8e-9f0a-1b2c3d4e5f6a";
  new_chat(session);
  EXPECT_NE(
      tool_result(session, "lending-guide", R"({"apr":6.49,"amount":20000,"term_months":[48]})")
          .find("Not run: say where the rate comes from"),
      std::string::npos);
  const std::string refused =
      tool_result(session, "lending-guide", R"({"apr":6.5,"amount":20000,"rate_source":"sheet"})");
  EXPECT_NE(refused.find("Not run: 6.5% is not a posted rate. Take sheet rates from lookup_rates."),
            std::string::npos)
      << refused;
  const std::string posted =
      tool_result(session, "lending-guide",
                  R"({"apr":5.9,"amount":20000,"rate_source":"sheet","term_months":[36],)"
                  R"("term_rates":[{"term_months":48,"apr":6.49}]})");
  EXPECT_NE(posted.find("Monthly payment at 5.9\u20136.49% on $20,000"), std::string::npos)
      << posted;
  EXPECT_EQ(calcworks.sent().size(), 2u);
}

}  // namespace
}  // namespace norva::loan_tools
