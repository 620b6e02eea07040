// The connector gate of a development build (this program compiles the gate with the switch on):
// NORVA_CONNECTOR_ALLOW_MUTATE lets gated operations of "sync1" pass without the grant.
#include <gtest/gtest.h>

#include "norva-chat/testing/scripted_host.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-recipe/src/tools/connect.hpp"
#include "norva-recipe/tests/connector_fakes.hpp"

namespace norva::recipe {
namespace {

// Runs one operation of "sync1" on a fresh host whose run holds only the plain "connectors"
// capability. With "on_error":"return" a refusal comes back as a JSON value carrying a "code",
// which the tests can read like any other result.
std::string returned(const ConnectTool& tool, std::string_view operation) {
  chat::testing::ScriptedChatHost host;
  RecipeRunContext run;
  run.grants = std::make_shared<CapabilitySet>(
      CapabilitySet{*recipe_check::parse_recipe_capability("connectors")});
  // The operation name is spliced into the JSON text unescaped, so it must hold no quote or
  // backslash.
  return json::to_string(tool.run(host, run,
                                  json::parse(R"({"provider":"sync1","operation":")" +
                                              std::string(operation) + R"(","on_error":"return"})"),
                                  {}));
}

TEST(DevelopmentConnectorGate, TheSwitchLetsGatedOperationsOfSync1Pass) {
  auto connector = std::make_shared<testing::FakeConnector>();
  std::vector<std::string> lines;
  // Captures `lines` by reference, so `lines` has to outlive every tool given this writer.
  const auto write = [&](std::string_view line) { lines.emplace_back(line); };

  // With the variable unset, "connectors" alone does not cover a gated operation.
  platform::MapEnvironment unset;
  EXPECT_EQ(json::parse(returned(ConnectTool({connector}, unset, write), "mutate"))
                .find("code")
                ->as_string()
                ->view(),
            "not-granted");

  // The name alone, second in a list with spaces around it, and before a trailing comma: entries
  // are trimmed and an empty one does no harm.
  const std::string_view lists[] = {"sync1", "core2, sync1 ", "sync1,"};
  for (std::string_view list : lists) {
    platform::MapEnvironment env{{"NORVA_CONNECTOR_ALLOW_MUTATE", std::string(list)}};
    const ConnectTool tool({connector}, env, write);
    EXPECT_EQ(returned(tool, "mutate"), R"({"params":null,"ran":"mutate"})") << list;
    EXPECT_EQ(returned(tool, "send"), R"({"params":null,"ran":"send"})") << list;
  }
  // The refused call above used the same writer, so this being the first line also shows that a
  // refusal logs no such line.
  EXPECT_EQ(lines.front(), "[connect] running gated MUTATE op sync1/mutate\n");

  // Only "sync1" is switched, and only when listed exactly.
  platform::MapEnvironment env{{"NORVA_CONNECTOR_ALLOW_MUTATE", "core2,SYNC1,sync10"}};
  // "SYNC1" differs in case and "sync10" merely starts with the name; neither counts as a match.
  EXPECT_EQ(json::parse(returned(ConnectTool({connector}, env, write), "mutate"))
                .find("code")
                ->as_string()
                ->view(),
            "not-granted");
  ConnectorContext context;
  // "core2" is listed in this environment and still refused, while the same context and list let
  // its Change operation through: the refusal comes from the gated effect.
  EXPECT_FALSE(connector_op_allowed(context, "core2", ConnectorEffect::GatedMutate, env));
  EXPECT_TRUE(connector_op_allowed(context, "core2", ConnectorEffect::Change, env));
}

}  // namespace
}  // namespace norva::recipe
