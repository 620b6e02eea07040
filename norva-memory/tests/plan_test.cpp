/*
 * Runs the plan call against a fake provider server and checks what is sent, what is metered and
 * what comes back. A test points the Anthropic lane at the server and queues a reply before it
 * calls call_consolidation_model, whose result holds either the parsed plan or an error text.
 * Afterwards the test reads the request the server recorded, the part of the memory log written
 * since a saved offset, and the usage of the source chat. Rendering, request settings and the plan
 * schema are also checked directly, without a call.
 */
#include "norva-memory/src/plan.hpp"

#include <gtest/gtest.h>

#include "norva-catalog-store/src/db.hpp"
#include "norva-inference/src/records.hpp"
#include "norva-inference/testing/fake_provider.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-memory/tests/memory_fixture.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-notebooks/src/notebook_ops.hpp"
#include "norva-notebooks/src/registry.hpp"
#include "norva-sqlite/src/connection.hpp"

namespace norva::memory {
namespace {

using inference::testing::FakeProviderServer;
using inference::testing::json_reply;
using testing::anthropic_reply;
using testing::memory_log_offset;
using testing::memory_log_since;

// Adjacent raw strings are joined into one JSON text, so a value may run across two pieces, as
// "Main opens at nine" does; its space sits at the end of the first. The create also fills
// topic_id, and parsing accepts that without judging it.
constexpr std::string_view kPlanJson =
    R"({"topics":[{"op":"create","topic_id":"t-1","slug":"branch-hours","title":"Branch hours",)"
    R"("description":"When branches open","keywords":["hours"],"lines":[{"text":"Main opens )"
    R"(at nine","evidence":["obs-1"]}]}],"outcomes":[{"observation_id":"obs-1","outcome":)"
    R"("applied","topic":"t-1","reason":"new subject"}]})";

// The fake lane is not set in SetUp, because one test needs a kit whose Anthropic lane is not
// configured. GoogleTest makes a new fixture object for each test, so every test starts with its
// own server and a request count of zero.
class PlanCallTest : public testing::MemoryKitTest {
 protected:
  void SetUp() override {
    // The base setup has to run first; the kit is then replaced by one opened on a folder of its
    // own.
    MemoryKitTest::SetUp();
    kit = testing::open_memory_kit(dir.path() / "plan-config", std::nullopt, true);
  }
  void anthropic_at_fake() { use_fake_anthropic(server.base_url()); }
  // Without chats the request has no notebook to meter to, which is the case the warning test
  // needs. The topics stay empty and are rendered as an empty array.
  MemoryPlanRequest request(std::vector<std::string> chats = {}) {
    MemoryPlanRequest r;
    r.topic_count = 1;
    r.topic_cap = 40;
    // The fourth and fifth values are the topic hint, rendered as null when unset, and the
    // confirmed flag.
    r.observations = {{"obs-1", "Main opens at nine", {"hours"}, std::nullopt, true}};
    r.source_chats = std::move(chats);
    return r;
  }

  FakeProviderServer server;
};

TEST_F(PlanCallTest, SendsTheModelBudgetSchemaAndLaneAndParsesThePlan) {
  anthropic_at_fake();
  // The blank space around the JSON is deliberate: the plan must still parse, whereas prose in
  // front of it is an error in a later test.
  server.push(json_reply(200, anthropic_reply("\n  " + std::string(kPlanJson) + "  \n")));
  // A real notebook is created because the usage is read back from it at the end; "chat-2" only
  // shows that the first chat is the one charged.
  const std::string chat =
      notebooks::notebooks_registry(*kit).create_notebook("chat", std::nullopt).id;
  // Taken before the call, so the log search below sees nothing written earlier.
  const long offset = memory_log_offset();

  PlanResult result = call_consolidation_model(kit, request({chat, "chat-2"}));

  // GoogleTest evaluates the streamed text only when the assertion fails. On success the variant
  // holds no string, and std::get would throw.
  ASSERT_TRUE(std::holds_alternative<MemoryPlan>(result)) << std::get<std::string>(result);
  const MemoryPlan& plan = std::get<MemoryPlan>(result);
  ASSERT_EQ(plan.topics.size(), 1u);
  EXPECT_EQ(plan.topics[0].slug, "branch-hours");
  EXPECT_EQ(plan.topics[0].lines, (std::vector<TopicLine>{{"Main opens at nine", {"obs-1"}}}));
  ASSERT_EQ(plan.outcomes.size(), 1u);
  EXPECT_EQ(plan.outcomes[0].outcome, "applied");

  ASSERT_EQ(server.request_count(), 1u);
  json::Value body = json::parse(server.requests()[0].body);
  EXPECT_EQ(json::to_string(body["model"]), "\"claude-haiku-5-5\"");
  EXPECT_EQ(json::to_string(body["max_tokens"]), "8192");
  // Both sides are compared as serialized text, so the key order of the schema counts as well as
  // its content.
  EXPECT_EQ(json::to_string(body["output_config"]["format"]["schema"]),
            json::to_string(memory_plan_schema()));
  // Serializing the messages escapes the prompt once more, so the raw string searches for a
  // literal backslash followed by n or a quote, not for line breaks.
  const std::string message = json::to_string(body["messages"]);
  EXPECT_NE(
      message.find(R"(Observations and topics:\n{\n  \"topic_count\": 1,\n  \"topic_cap\": 40)"),
      std::string::npos)
      << message;
  EXPECT_EQ(memory_log_since(offset).find("no source chat"), std::string::npos);

  // Metered to the first source chat, under the lane.
  const auto usage = notebooks::notebook_usage_totals(notebooks::bind_notebook_handle(*kit, chat));
  ASSERT_EQ(usage.size(), 1u);
  EXPECT_EQ(usage[0].source, "memory-pass");
  EXPECT_EQ(usage[0].output_tokens, 90);
}

// The prompt contains this text as it stands, so indentation, key order and the explicit null are
// all part of what the model reads.
TEST_F(PlanCallTest, RendersTheRequestWithTwoSpacesInKeyOrder) {
  EXPECT_EQ(render_plan_request(request()),
            "{\n  \"topic_count\": 1,\n  \"topic_cap\": 40,\n  \"observations\": [\n    {\n"
            "      \"id\": \"obs-1\",\n      \"statement\": \"Main opens at nine\",\n"
            "      \"keywords\": [\n        \"hours\"\n      ],\n      \"topic_hint\": null,\n"
            "      \"confirmed\": true\n    }\n  ],\n  \"topics\": []\n}");
  // Builds the request without sending it, which lets the label and effort be checked with no
  // server reply.
  const inference::CompleteRequest sent = consolidation_request("{}");
  EXPECT_EQ(sent.log_label, std::optional<std::string>("memory/consolidate"));
  EXPECT_EQ(sent.max_tokens, 8192);
  EXPECT_EQ(sent.effort, std::optional<inference::EffortLevel>(inference::EffortLevel::High));
}

// The first case carries a complete, valid plan and differs only in its stop reason: "max_tokens"
// alone is enough to refuse it. The second has prose before the JSON, the third no content at all.
TEST_F(PlanCallTest, RepliesThatHoldNoPlanGiveTheirErrorText) {
  anthropic_at_fake();
  struct Case {
    std::string reply;
    std::string error;
  };
  const Case cases[] = {
      {anthropic_reply(kPlanJson, "max_tokens"), "the plan was cut off"},
      {anthropic_reply("Here is the plan: " + std::string(kPlanJson)), "plan is not JSON: "},
      {R"({"model":"m","content":[],"stop_reason":"end_turn","usage":{}})", "no plan in the reply"},
  };
  for (const Case& c : cases) {
    server.push(json_reply(200, c.reply));
    PlanResult result = call_consolidation_model(kit, request({"chat-1"}));
    ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.error;
    // Compares the beginning only, since the JSON error goes on with detail after its colon.
    EXPECT_TRUE(std::get<std::string>(result).starts_with(c.error))
        << std::get<std::string>(result);
  }
}

// Leaves out anthropic_at_fake and queues no reply. The call must give up before sending, which
// the request count of zero confirms.
TEST_F(PlanCallTest, WithoutAnAnthropicKeyNothingIsSent) {
  PlanResult result = call_consolidation_model(kit, request({"chat-1"}));
  ASSERT_TRUE(std::holds_alternative<std::string>(result));
  EXPECT_EQ(std::get<std::string>(result), "the Anthropic lane is not configured");
  EXPECT_EQ(server.request_count(), 0u);
}

// A missing source chat costs the metering but not the plan: the request still goes out and the
// plan is returned, with a line in the log as the only trace.
TEST_F(PlanCallTest, WithoutASourceChatTheCallRunsUnmeteredAfterAWarning) {
  anthropic_at_fake();
  server.push(json_reply(200, anthropic_reply(kPlanJson)));
  const long offset = memory_log_offset();
  PlanResult result = call_consolidation_model(kit, request());
  EXPECT_TRUE(std::holds_alternative<MemoryPlan>(result));
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_NE(
      memory_log_since(offset).find("memory.pass: no source chat left to meter the plan call to"),
      std::string::npos);
}

// One item shape serves all three operations, so even a delete must carry every field, lines and
// keywords included. A property added to the schema has to be added to its required list and to
// the text expected here, in the same order.
TEST(MemoryPlanSchema, IsClosedAndRequiresEveryProperty) {
  json::Value schema = memory_plan_schema();
  // op, line and outcome are references into schema, which must therefore outlive them.
  json::Value& op = schema["properties"]["topics"]["items"];
  EXPECT_EQ(json::to_string(op["required"]),
            R"(["op","topic_id","slug","title","description","keywords","lines"])");
  EXPECT_EQ(json::to_string(op["additionalProperties"]), "false");
  EXPECT_EQ(json::to_string(op["properties"]["op"]["enum"]), R"(["create","update","delete"])");
  json::Value& line = op["properties"]["lines"]["items"];
  EXPECT_EQ(json::to_string(line["required"]), R"(["text","evidence"])");
  EXPECT_EQ(json::to_string(line["additionalProperties"]), "false");
  json::Value& outcome = schema["properties"]["outcomes"]["items"];
  EXPECT_EQ(json::to_string(outcome["required"]),
            R"(["observation_id","outcome","topic","reason"])");
  EXPECT_EQ(json::to_string(outcome["properties"]["outcome"]["enum"]),
            R"(["applied","no_change","deferred"])");
  EXPECT_EQ(json::to_string(schema["required"]), R"(["topics","outcomes"])");
  EXPECT_EQ(json::to_string(schema["additionalProperties"]), "false");
}

}  // namespace
}  // namespace norva::memory
