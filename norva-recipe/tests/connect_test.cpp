// The connect tool over a fake connector: its input, the gate, the failure object and its codes,
// and the lines it writes for the operator.
#include "norva-recipe/src/tools/connect.hpp"

#include <gtest/gtest.h>

#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-recipe/src/errors.hpp"
#include "norva-recipe/tests/connector_fakes.hpp"
#include "norva-recipe/tests/tool_hosts.hpp"

namespace norva::recipe {
namespace {

class ConnectToolTest : public ::testing::Test {
 protected:
  ConnectToolTest() {
    run.notebook_id = "nb";
    run.artifact_notebook_id = "nb-artifacts";
    grant({"connectors"});
  }
  void grant(std::initializer_list<std::string_view> names) {
    auto grants = std::make_shared<CapabilitySet>();
    for (std::string_view name : names)
      grants->insert(*recipe_check::parse_recipe_capability(name));
    run.grants = grants;
  }
  void allow(std::initializer_list<std::string> providers) {
    run.mutate_connectors = std::make_shared<std::set<std::string, std::less<>>>(providers);
  }
  ConnectTool tool() {
    return ConnectTool({connector}, env,
                       [this](std::string_view line) { lines.emplace_back(line); });
  }
  // The tool's answer as compact JSON, or its failure's text.
  std::string connect(std::string_view input) {
    try {
      return json::to_string(tool().run(host, run, json::parse(input), {}));
    } catch (const std::exception& e) {
      return "failed: " + std::string(e.what());
    }
  }
  std::string returned(std::string_view provider, std::string_view operation) {
    return connect(R"({"provider":")" + std::string(provider) + R"(","operation":")" +
                   std::string(operation) + R"(","on_error":"return"})");
  }

  std::shared_ptr<testing::FakeConnector> connector = std::make_shared<testing::FakeConnector>();
  platform::MapEnvironment env;
  std::vector<std::string> lines;
  testing::ToolHost host;
  RecipeRunContext run;
};

TEST_F(ConnectToolTest, InputThatIsAlwaysRefused) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"operation":"read"})", "connect: missing `provider`"},
      {R"({"provider":7,"operation":"read","on_error":"return"})", "connect: missing `provider`"},
      {R"({"provider":"sync1","on_error":"return"})", "connect: missing `operation`"},
      {R"({"provider":"sync1","operation":"read","on_error":"Return"})",
       R"(connect: `on_error` must be "return", got "Return")"},
      {R"({"provider":"nope","operation":"read","on_error":{"a":1}})",
       R"(connect: `on_error` must be "return", got {"a":1})"},
  };
  for (const auto& [input, text] : cases) EXPECT_EQ(connect(input), "failed: " + std::string(text));
  EXPECT_TRUE(connector->calls->empty());
}

TEST_F(ConnectToolTest, RunsTheOperationWithItsParamsAndTheRunsContext) {
  allow({"sync1"});
  run.read_only = false;
  EXPECT_EQ(connect(R"({"provider":"sync1","operation":"read","params":{"loan":"L-1"}})"),
            R"({"params":{"loan":"L-1"},"ran":"read"})");
  EXPECT_EQ(connect(R"({"provider":"sync1","operation":"read","on_error":null})"),
            R"({"params":null,"ran":"read"})");
  EXPECT_EQ(*connector->calls, (std::vector<std::string>{R"(read {"loan":"L-1"})", "read null"}));
  EXPECT_EQ(connector->last_context->notebook_id, "nb");
  EXPECT_EQ(connector->last_context->artifact_notebook_id, "nb-artifacts");
  EXPECT_TRUE(connector->last_context->granted->contains("sync1"));
  EXPECT_FALSE(connector->last_context->read_only);
  EXPECT_TRUE(lines.empty());
}

TEST_F(ConnectToolTest, EachFailureCodeAsAReturnedObject) {
  struct Case {
    bool read_only;
    std::string_view provider;
    std::string_view operation;
    std::string_view object;
  };
  const Case cases[] = {
      {false, "nope", "read", R"({"code":"unknown-provider","error":"unknown connector: nope"})"},
      {false, "sync1", "teleport",
       R"({"code":"unknown-operation","error":"connector sync1 has no operation teleport"})"},
      {false, "sync1", "odd",
       R"({"code":"unknown-operation","error":"connector sync1 has no operation odd"})"},
      {true, "sync1", "change",
       R"({"code":"read-only","error":"sync1/change changes an outside system, and this run is read-only"})"},
      {true, "sync1", "mutate",
       R"({"code":"read-only","error":"sync1/mutate changes an outside system, and this run is read-only"})"},
      {true, "sync1", "send",
       R"({"code":"read-only","error":"sync1/send changes an outside system, and this run is read-only"})"},
      {false, "sync1", "mutate",
       R"({"code":"not-granted","error":"sync1/mutate changes records in sync1, which is not granted to recipes on this installation; the institution grants sync1 changes in its recipe settings"})"},
      {false, "sync1", "send",
       R"({"code":"not-granted","error":"sending through sync1 is not granted to recipes on this installation"})"},
      {false, "sync1", "fail-not-configured",
       R"({"code":"not-configured","error":"sync1 not-configured"})"},
      {false, "sync1", "fail-invalid", R"({"code":"invalid","error":"sync1 invalid"})"},
      {false, "sync1", "fail-not-sent", R"({"code":"not-sent","error":"sync1 not-sent"})"},
      {false, "sync1", "fail-transport", R"({"code":"transport","error":"sync1 transport"})"},
      {false, "sync1", "fail-http",
       R"({"code":"http","detail":"upstream said no","error":"sync1 answered 502","status":502})"},
      {false, "sync1", "fail-wrapped",
       R"({"code":"transport","error":"loan lookup failed: connection reset"})"},
      {false, "sync1", "fail-plain", R"({"error":"disk full"})"},
  };
  for (const Case& c : cases) {
    run.read_only = c.read_only;
    EXPECT_EQ(returned(c.provider, c.operation), c.object) << c.operation;
  }
  // Refused operations never reach the connector.
  EXPECT_EQ(connector->calls->size(), 7u);
  EXPECT_TRUE(lines.empty());

  // Without "return" the failure itself fails the tool, its ConnectorError still findable.
  run.read_only = false;
  try {
    tool().run(host, run, json::parse(R"({"provider":"sync1","operation":"fail-wrapped"})"), {});
    ADD_FAILURE() << "ran";
  } catch (const RecipeError& e) {
    EXPECT_EQ(chain_text(e), "loan lookup failed: connection reset");
    ASSERT_NE(find_connector_error(e), nullptr);
    EXPECT_EQ(find_connector_error(e)->kind(), ConnectorErrorKind::Transport);
  }
  EXPECT_EQ(connect(R"({"provider":"nope","operation":"read"})"),
            "failed: unknown connector: nope");
}

TEST_F(ConnectToolTest, ReadOnlyRunsStillRead) {
  run.read_only = true;
  EXPECT_EQ(returned("sync1", "read"), R"({"params":null,"ran":"read"})");
  EXPECT_TRUE(connector->last_context->read_only);
}

TEST_F(ConnectToolTest, GatedOperationsThatRunAreAnnounced) {
  allow({"sync1"});
  EXPECT_EQ(returned("sync1", "send"), R"({"params":null,"ran":"send"})");
  EXPECT_EQ(returned("sync1", "mutate"), R"({"params":null,"ran":"mutate"})");
  EXPECT_EQ(returned("sync1", "change"), R"({"params":null,"ran":"change"})");
  EXPECT_EQ(lines, (std::vector<std::string>{"[connect] running gated SEND op sync1/send\n",
                                             "[connect] running gated MUTATE op sync1/mutate\n"}));
}

TEST_F(ConnectToolTest, AMissingCapabilityOnlyWarns) {
  grant({"browser"});
  EXPECT_EQ(returned("sync1", "read"), R"({"params":null,"ran":"read"})");
  grant({"connectors.sync1"});
  returned("sync1", "read");
  EXPECT_EQ(lines, std::vector<std::string>{
                       "[capabilities] connect(sync1, read) requires `connectors.sync1`, which is "
                       "not granted; allowed because enforcement is off.\n"});
}

TEST_F(ConnectToolTest, ReleaseBuildsIgnoreTheMutateSwitch) {
  env.set("NORVA_CONNECTOR_ALLOW_MUTATE", "sync1");
  EXPECT_EQ(json::parse(returned("sync1", "mutate")).find("code")->as_string()->view(),
            "not-granted");
  EXPECT_EQ(json::parse(returned("sync1", "send")).find("code")->as_string()->view(),
            "not-granted");
  EXPECT_TRUE(connector->calls->empty());
}

TEST(BuiltinConnectTool, NoConnectorIsBuiltInYet) {
  EXPECT_TRUE(all_connectors().empty());
  testing::ToolHost host;
  const RecipeTools tools = builtin_recipe_tools();
  const RecipeTool* connect = find_recipe_tool(tools, "connect");
  ASSERT_NE(connect, nullptr);
  RecipeRunContext run;
  ::testing::internal::CaptureStderr();
  const json::Value answer = connect->run(
      host, run, json::parse(R"({"provider":"sync1","operation":"loans","on_error":"return"})"),
      {});
  const std::string reported = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(json::to_string(answer),
            R"({"code":"unknown-provider","error":"unknown connector: sync1"})");
  EXPECT_EQ(reported,
            "[capabilities] connect(sync1, loans) requires `connectors.sync1`, which is not "
            "granted; allowed because enforcement is off.\n");
}

}  // namespace
}  // namespace norva::recipe
