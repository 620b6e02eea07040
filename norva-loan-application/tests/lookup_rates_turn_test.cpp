// lookup_rates in whole lending-guide turns on a real workspace against the fake provider: the
// model calls the tool, and the tool's answer (its summary and one JSON block) goes back to it,
// from the kit's posted sheet, a demonstration tenant's sample sheet, or no sheet at all.
#include <gtest/gtest.h>

#include "norva-chat-service/src/agents/tool_set.hpp"
#include "norva-chat-service/src/turn_runner.hpp"
#include "norva-chat-service/tests/agents_fixture.hpp"
#include "norva-chat/src/event.hpp"
#include "norva-inference/testing/fake_provider.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-loan-application/src/tools/tools.hpp"
#include "norva-loan-application/testing/fixtures.hpp"
#include "norva-loan-application/testing/notebook_chat.hpp"
#include "norva-notebook-file/src/db.hpp"

namespace norva::loan_application {
namespace {

using inference::testing::FakeProviderServer;
using inference::testing::sse_reply;

constexpr std::string_view kGuide = "lending-guide";

using inference::testing::anthropic_text_stream;
using inference::testing::anthropic_tool_stream;

// Every test picks its rate sheets first and then runs one turn through `tool_result`, which
// scripts both model replies and reads the tool's answer out of the second request the fake
// provider recorded.
class LookupRatesTurn : public chat_service::testing::AgentsTest {
 protected:
  // `server` is a member with its own initializer, so it already exists when this body asks for
  // its address.
  LookupRatesTurn() {
    use_fake_anthropic(server.base_url());
    // Static, so the table outlives each test's kit however the tool maker refers to it.
    static const std::array<chat::ToolList, 1> kTables = {loan_application_tools()};
    chat_service::set_kit_tool_maker(*kit, chat::table_tool_maker(kTables));
    // The turns run under `session_id`, so its session is created before any of them.
    auto session = create_chat_session(session_id, "2026-03-01T00:00:00.000Z");
  }

  // A demonstration tenant: enrolled in an institution whose consumer-qc configuration says so.
  void enrol_demo_tenant() {
    // The configuration row refers to the product by 'p1', so the product goes in first. The
    // demoTenant block needs both version 1 and a true demo flag to count.
    kit->catalog().file().with_connection([&](sqlite::Connection& db) {
      db.execute(
          "INSERT INTO products (product_id, product_key, label, active, updated_at) VALUES"
          " ('p1', 'consumer-qc', 'Consumer lending', 1, 't1')");
      db.execute(
          "INSERT INTO institution_product_configs (institution_id, product_id, institution_name,"
          " config, active, updated_at) VALUES ('cu1', 'p1', 'First CU',"
          " '{\"demoTenant\":{\"version\":1,\"demo\":true}}', 1, 't1')");
    });
    // Joins this installation to the configuration inserted above: the id has to match its
    // institution_id.
    set_state("institutionId", "cu1");
  }

  // Runs a turn whose model calls lookup_rates with `input` and then answers; gives the tool's
  // result as the model received it (its content blocks, or its error).
  std::string tool_result(std::string_view input) {
    // The replies are used in the order pushed: the first makes the model call the tool, the
    // second ends the turn with plain text.
    server.push(sse_reply({anthropic_tool_stream("lookup_rates", input)}));
    server.push(sse_reply({anthropic_text_stream("Here are the rates.")}));
    const chat::ChatLoopOutcome outcome = chat_service::run_chat_turn(
        chat_service::TurnInput::typed("What are your auto rates?"), *kit, session_id, kGuide,
        [](chat::ChatEvent) {}, nullptr);
    EXPECT_EQ(outcome.reply, "Here are the rates.");
    const std::vector<inference::testing::RecordedRequest> requests = server.requests();
    EXPECT_EQ(requests.size(), 2u);
    // A fatal assertion cannot be used in a function that returns a value, so this return keeps a
    // short list from being indexed below.
    if (requests.size() < 2) return "no second request";
    const json::Value body = json::parse(requests[1].body);
    // The tool's result is the last message of the second request, in its first content block.
    const json::Value& last = body.find("messages")->as_array()->back();
    const json::Value& result = (*last.find("content")->as_array())[0];
    EXPECT_EQ(result.find("type")->as_string()->view(), "tool_result");
    // Gives JSON text, so an error that is a plain string comes back with its quotes, and JSON
    // held inside a text block comes back with its inner quotes escaped.
    return json::to_string(*result.find("content"));
  }

  // The content of a successful result: the summary, then one text block holding JSON.
  static std::string blocks(std::string_view summary, std::string_view answer) {
    // The answer goes in as a string, not as nested JSON, just as the model receives it.
    json::Value content = json::Value::array();
    for (const std::string_view text : {summary, answer}) {
      json::Value block = json::Value::object();
      block["text"] = json::Value(text);
      block["type"] = json::Value("text");
      content.as_array()->push_back(std::move(block));
    }
    return json::to_string(content);
  }

  FakeProviderServer server;
  std::string session_id = "3b1f8e2a-6c4d-4f5e-8a7b-9c0d1e2f3a4b";
};

TEST_F(LookupRatesTurn, PostedRatesAnswerWithTheSummaryAndOneJsonBlock) {
  testing::set_kit_rate_sheets(*kit, testing::kRateSheet);
  // A term of 36 falls in the band "up to 36 months". With no credit score given there is no
  // "matched" member, only the three tiers and the tier for an unscored member.
  EXPECT_EQ(tool_result(R"({"collateral":"auto","termMonths":36})"),
            blocks("Posted rates for auto at 36 months.",
                   R"({"collateral":"auto","effectiveDate":"2026-03-01","label":"Auto",)"
                   R"("longestTermMonths":84,"note":"Rates include a 0.25% autopay discount.",)"
                   R"("rates":[{"apr":5.49,"aprText":"5.49%","minScore":720,"tier":"Tier A"},)"
                   R"({"apr":6.49,"aprText":"6.49%","minScore":680,"tier":"Tier B"},)"
                   R"({"apr":8.99,"aprText":"8.99%","minScore":620,"tier":"Tier C"}],)"
                   R"("ratesPosted":"posted","termBand":"up to 36 months","termMonths":36,)"
                   R"("unscoredTier":"Tier C"})"));
}

TEST_F(LookupRatesTurn, TheInputsThatDoNotCount) {
  testing::set_kit_rate_sheets(*kit, testing::kRateSheet);
  // A fractional term counts as not given: the first band's.
  const std::string fractional = tool_result(R"({"collateral":"boat","termMonths":60.5})");
  EXPECT_NE(fractional.find("Posted rates for boat at 120 months."), std::string::npos)
      << fractional;
  // The backslashes are literal in this raw string: the tool's JSON sits inside a text block, so
  // its quotes are escaped.
  EXPECT_NE(fractional.find(R"(\"termMonths\":120)"), std::string::npos) << fractional;
  // No credit score was given, so no tier may be marked as matched.
  EXPECT_EQ(fractional.find("matched"), std::string::npos) << fractional;
}

TEST_F(LookupRatesTurn, CollateralIsRequiredOnceRatesArePosted) {
  testing::set_kit_rate_sheets(*kit, testing::kRateSheet);
  // The error is a bare JSON string instead of a list of blocks, hence the quotes within the
  // expected text.
  EXPECT_EQ(tool_result(R"({"termMonths":36})"), R"("Error: collateral is required")");
}

TEST_F(LookupRatesTurn, ADemoTenantGetsTheSampleSheet) {
  enrol_demo_tenant();
  // The sheet goes in as the sample with no posted one; the enrolment above is what lets the
  // sample answer.
  testing::set_kit_rate_sheets(*kit, std::nullopt, testing::kRateSheet);
  const std::string result = tool_result(R"({"collateral":"auto","creditScore":700})");
  // Searching backwards from position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(result.rfind(R"([{"text":"Sample rates for auto at 36 months.")", 0), 0u) << result;
  // The answer marks itself as a sample, besides the summary that says so. A score of 700 lies
  // between Tier B's minimum of 680 and Tier A's 720, so the match is Tier B at 6.49.
  EXPECT_NE(result.find(R"(\"sampleRates\":true)"), std::string::npos) << result;
  EXPECT_NE(result.find(R"(\"matched\":{\"apr\":6.49,\"score\":700,\"tier\":\"Tier B\"})"),
            std::string::npos)
      << result;
}

TEST_F(LookupRatesTurn, NothingPostedAnswersThatNoRatesArePosted) {
  // The input lacks collateral too, but without a sheet that is no error: the answer that nothing
  // is posted comes first.
  const std::string result = tool_result(R"({})");
  const json::Value content = json::parse(result);
  // Both blocks are indexed below, so a different count has to stop the test here.
  ASSERT_EQ(content.as_array()->size(), 2u) << result;
  EXPECT_EQ((*content.as_array())[0].find("text")->as_string()->view(), "No rates are posted.");
  const json::Value answer =
      json::parse((*content.as_array())[1].find("text")->as_string()->view());
  EXPECT_EQ(answer.find("ratesPosted")->as_string()->view(), "none");
  EXPECT_TRUE(answer.find("message")->is_string());
  // Just the two members checked above, with no empty rate list or term beside them.
  EXPECT_EQ(answer.as_object()->size(), 2u);
}

}  // namespace
}  // namespace norva::loan_application
