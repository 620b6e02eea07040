// `connect` over the registered connectors: its input, the run's context at the gate,
// the failure object and its codes, and the lines it writes for the operator.
#include "norva-recipe/src/tools/connect.hpp"

#include <gtest/gtest.h>

#include "norva-connectors/src/spec/error.hpp"
#include "norva-connectors/testing/test_connector_host.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-platform/src/log_line.hpp"
#include "norva-recipe/src/errors.hpp"
#include "norva-recipe/tests/tool_hosts.hpp"

namespace norva::recipe {
namespace {

// Holds one run context and one list of operator lines for a whole test, so changes to `run` and
// lines written by earlier calls carry over to later ones.
class ConnectToolTest : public ::testing::Test {
 protected:
  // The default grant of `connectors` covers the connectors used below, which keeps capability
  // warnings out of `lines` unless a test narrows it.
  ConnectToolTest() {
    chat::testing::provide_unowned<connectors::ConnectorHost>(host, connectors_host);
    run.notebook_id = "nb";
    run.artifact_notebook_id = "nb-artifacts";
    grant({"connectors"});
  }
  // Replaces the run's whole set of grants instead of adding to it. Names must parse, as the
  // result is dereferenced directly.
  void grant(std::initializer_list<std::string_view> names) {
    auto grants = std::make_shared<CapabilitySet>();
    for (std::string_view name : names)
      grants->insert(*recipe_check::parse_recipe_capability(name));
    run.grants = grants;
  }
  void allow(std::initializer_list<std::string> providers) {
    run.mutate_connectors = std::make_shared<std::set<std::string, std::less<>>>(providers);
  }
  // A new tool is built for each call, but they all append to the same `lines`. The view is copied
  // because the vector keeps the text after the call.
  ConnectTool tool() {
    return ConnectTool([this](std::string_view line) { lines.emplace_back(line); });
  }
  // The tool's answer as compact JSON, or its failure's text.
  std::string connect(std::string_view input) {
    // The prefix tells a thrown failure from one returned as an object. Parsing is inside the
    // `try` too, so malformed test input would also come out as a failure text.
    try {
      return json::to_string(tool().run(host, run, json::parse(input), {}));
    } catch (const std::exception& e) {
      return "failed: " + std::string(e.what());
    }
  }
  std::string returned(std::string_view provider, std::string_view operation) {
    // Asks for failures as an object instead of an exception. The names are pasted in unescaped,
    // so they must not contain quotes or backslashes.
    return connect(R"({"provider":")" + std::string(provider) + R"(","operation":")" +
                   std::string(operation) + R"(","on_error":"return"})");
  }

  // Members are destroyed in reverse order, so this one, declared ahead of `host`, outlives the
  // host that refers to it without owning it.
  connectors::testing::TestConnectorHost connectors_host;
  std::vector<std::string> lines;
  testing::ToolHost host;
  RecipeRunContext run;
};

TEST_F(ConnectToolTest, InputThatIsAlwaysRefused) {
  // These are faults in the call itself, so `on_error` set to `return` does not turn them into
  // objects. `on_error` is checked before the provider is looked up: the last row names an unknown
  // provider, yet the complaint is about `on_error`. The bad value is quoted as JSON, whatever its
  // type.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"operation":"read"})", "connect: missing `provider`"},
      {R"({"provider":7,"operation":"read","on_error":"return"})", "connect: missing `provider`"},
      {R"({"provider":"sync1","on_error":"return"})", "connect: missing `operation`"},
      {R"({"provider":"sync1","operation":"ping","on_error":"Return"})",
       R"(connect: `on_error` must be "return", got "Return")"},
      {R"({"provider":"nope","operation":"read","on_error":{"a":1}})",
       R"(connect: `on_error` must be "return", got {"a":1})"},
  };
  for (const auto& [input, text] : cases) EXPECT_EQ(connect(input), "failed: " + std::string(text));
  // The refusals come before a connector has sent anything.
  EXPECT_TRUE(connectors_host.requests.empty());
}

// Each row goes through the registered connectors with the run's context; the codes are those a
// recipe reads.
TEST_F(ConnectToolTest, TheRunsContextAtTheGateAndInTheConnectorsChecks) {
  // The first two fields are the run's context: whether it may only read, and which connectors it
  // may change or send through.
  struct Case {
    bool read_only;
    std::vector<std::string> granted;
    std::string_view provider;
    std::string_view operation;
    std::string_view object;
  };
  // The rows show the order of the checks. An unknown name is reported first; then a read-only run
  // is refused even where the connector is granted; then the grant itself is checked.
  // `postmark`/`send` is `not-granted` without its grant and `host-only` with it. A grant for one
  // connector does not open another. `get_application` only reads, so it passes in a read-only run
  // and fails on its own missing input, with no `code`.
  const Case cases[] = {
      {false,
       {},
       "nope",
       "read",
       R"({"code":"unknown-provider","error":"connect: unsupported provider `nope`"})"},
      {false,
       {},
       "SYNC1",
       "ping",
       R"({"code":"unknown-provider","error":"connect: unsupported provider `SYNC1`"})"},
      {false,
       {},
       "sync1",
       "teleport",
       R"({"code":"unknown-operation","error":"connect: `sync1` has no operation `teleport`"})"},
      {true,
       {},
       "memberclose",
       "create_order",
       R"({"code":"read-only","error":"connect: `memberclose`/`create_order` changes the system, and this run may only read"})"},
      {true,
       {"sync1"},
       "sync1",
       "update_application",
       R"({"code":"read-only","error":"connect: `sync1`/`update_application` changes the system, and this run may only read"})"},
      {true,
       {},
       "sync1",
       "get_application",
       R"({"error":"connect(get_application): provide a numeric `application_id`."})"},
      {false,
       {},
       "sync1",
       "update_application",
       R"({"code":"not-granted","error":"connect: mutating operation `sync1`/`update_application` is disabled: this install's Norva token does not grant `mutate-sync1`."})"},
      {false,
       {"cloudflare"},
       "sync1",
       "create_application",
       R"({"code":"not-granted","error":"connect: mutating operation `sync1`/`create_application` is disabled: this install's Norva token does not grant `mutate-sync1`."})"},
      {false,
       {},
       "postmark",
       "send",
       R"({"code":"not-granted","error":"connect: sending through `postmark` is disabled: this install's Norva token does not grant `mutate-postmark`."})"},
      {false,
       {"postmark"},
       "postmark",
       "send",
       R"({"code":"host-only","error":"connect: `postmark` is called by its host only, not from a recipe or a chat"})"},
      {false,
       {},
       "norva-inbox",
       "test_connection",
       R"({"code":"host-only","error":"connect: `norva-inbox` is for its host only, not a recipe or a chat"})"},
      {false,
       {"podman"},
       "podman",
       "put_secret",
       R"({"code":"host-only","error":"put_secret is for the host to call, not a recipe"})"},
  };
  for (const Case& c : cases) {
    run.read_only = c.read_only;
    // Both context fields are set anew for each row, so no permission leaks from one row to the
    // next.
    run.mutate_connectors =
        std::make_shared<std::set<std::string, std::less<>>>(c.granted.begin(), c.granted.end());
    EXPECT_EQ(returned(c.provider, c.operation), c.object) << c.provider << "/" << c.operation;
  }
  // Only the two granted calls that send or change something are announced. The line is written
  // before the connector has its say, so both appear although both were then refused as
  // `host-only`.
  EXPECT_EQ(lines,
            (std::vector<std::string>{"[connect] running gated SEND op postmark/send\n",
                                      "[connect] running gated MUTATE op podman/put_secret\n"}));
  // `run_id` is the notebook whose artifacts the run uses: without one, put_secret passes its
  // rule and reaches the connector's body.
  run.artifact_notebook_id.clear();
  // This call still uses the context of the last row, not read-only and with `podman` granted,
  // which is what gets it past the gate.
  EXPECT_EQ(
      returned("podman", "put_secret"),
      R"({"code":"not-configured","error":"Podman is not set up: `podman_name_prefix` is missing in Connected Systems."})");
  // Neither the rows nor the extra call got as far as a request.
  EXPECT_TRUE(connectors_host.requests.empty());

  // Without "return" the failure itself fails the tool.
  EXPECT_EQ(connect(R"({"provider":"nope","operation":"read"})"),
            "failed: connect: unsupported provider `nope`");
}

// `error` is present in each object, `code` only for a connector failure, and `status` and
// `detail` appear here only for the `http` kind. The connector name and the step, such as `login`,
// are not given members of their own.
TEST(ConnectFailureValue, EachConnectorFailureAsItsObject) {
  using connectors::ConnectorError;
  // The parameter is the base class, so the kind of failure has to be found from the object at run
  // time.
  auto value = [](const std::exception& e) { return json::to_string(connect_failure_value(e)); };
  EXPECT_EQ(value(ConnectorError::not_configured("Sync1", "Sync1 base URL is not configured")),
            R"({"code":"not-configured","error":"Sync1 base URL is not configured"})");
  EXPECT_EQ(value(ConnectorError::invalid("bad id")), R"({"code":"invalid","error":"bad id"})");
  EXPECT_EQ(value(ConnectorError::http("Sync1", "login", 502, "upstream said no", "Sync1 failed")),
            R"({"code":"http","detail":"upstream said no","error":"Sync1 failed","status":502})");
  EXPECT_EQ(value(ConnectorError::not_sent("Sync1", "sign-in failed")),
            R"({"code":"not-sent","error":"sign-in failed"})");
  // An ordinary exception has no code, so a recipe that branches on `code` must allow for its
  // absence.
  EXPECT_EQ(value(std::runtime_error("disk full")), R"({"error":"disk full"})");
  // A ConnectorError inside another error gives its code; the text keeps the whole chain.
  try {
    // The inner throw and catch make the connector failure the current exception, which is then
    // stored as the cause of the `RecipeError`. That gives three levels, joined outermost first:
    // the lookup, the transport failure, then the connection reset.
    try {
      throw ConnectorError::transport("Fineract", 3, "Fineract transport failed after 3 attempt(s)",
                                      std::make_exception_ptr(chat::HostError("connection reset")));
    } catch (...) {
      throw RecipeError(RecipeErrorKind::Tool, "loan lookup failed", std::current_exception());
    }
  } catch (const RecipeError& e) {
    EXPECT_EQ(
        value(e),
        R"({"code":"transport","error":"loan lookup failed: Fineract transport failed after 3 attempt(s): connection reset"})");
  }
}

// Unlike the grants for changing or sending, a missing capability does not stop the call: it goes
// on to the connector and gets its usual answer.
TEST_F(ConnectToolTest, AMissingCapabilityOnlyWarns) {
  // `browser` does not cover `sync1`, so this first call is the one that warns.
  grant({"browser"});
  EXPECT_EQ(
      returned("sync1", "ping"),
      R"({"code":"not-configured","error":"Sync1 base URL is not configured (sync1_base_url). Set the environment's base URL (integrations / preview / production) in Connected systems settings."})");
  // The narrow grant is enough by itself. The second call's answer is not needed; what counts is
  // that it adds no line, so `lines` still holds just the first warning.
  grant({"connectors.sync1"});
  returned("sync1", "ping");
  EXPECT_EQ(lines, std::vector<std::string>{
                       "[capabilities] connect(sync1, ping) requires `connectors.sync1`, which is "
                       "not granted; allowed because enforcement is off.\n"});
}

// Takes the tool from the built-in set by name instead of constructing it, so the wiring of that
// set is tested, including where its operator lines go.
TEST(BuiltinConnectTool, ReachesTheRegisteredConnectors) {
  testing::ToolHost host;
  connectors::testing::TestConnectorHost connectors_host;
  chat::testing::provide_unowned<connectors::ConnectorHost>(host, connectors_host);
  const RecipeTools tools = builtin_recipe_tools();
  const RecipeTool* connect = find_recipe_tool(tools, "connect");
  // Asserted because the pointer is used below.
  ASSERT_NE(connect, nullptr);
  // A default run context grants nothing, which is why the capability line is expected here.
  RecipeRunContext run;
  // The built-in tool was not given a writer by the test, so its lines are captured from the
  // platform's log lines. The capture has to exist before the tool runs.
  platform::LogLineCapture lines;
  const json::Value answer = connect->run(
      host, run, json::parse(R"({"provider":"sync1","operation":"loans","on_error":"return"})"),
      {});
  const std::string reported = lines.take();
  EXPECT_EQ(json::to_string(answer),
            R"({"code":"unknown-operation","error":"connect: `sync1` has no operation `loans`"})");
  // The capability warning is written even though the operation turns out not to exist, so an
  // unknown operation does not suppress it.
  EXPECT_EQ(reported,
            "[capabilities] connect(sync1, loans) requires `connectors.sync1`, which is not "
            "granted; allowed because enforcement is off.\n");
}

}  // namespace
}  // namespace norva::recipe
