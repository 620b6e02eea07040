/*
 * Checks the generated script that gives each connector operation its own function, and the
 * norva.connectors namespaces built on it. Connector lists become provider entries, the entries
 * become source text, and connectors_prelude evaluates that text with a `connect` supplied by the
 * caller. A fake `connect` records its inputs as JSON, so the tests can see what a script call
 * finally hands over. Failures to build are compared by message.
 */
#include "norva-dalvo/src/prelude.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "norva-dalvo/src/convert.hpp"
#include "norva-dalvo/src/error.hpp"
#include "norva-dalvo/src/member.hpp"
#include "norva-dalvo/src/tree.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-recipe-check/src/header.hpp"

namespace norva::dalvo {
namespace {

namespace sl = starlark;

// Covers three shapes: a plain name, a connector without operations, and a name with a dash, which
// cannot be written as an identifier in a script.
const std::vector<PreludeConnector> kFakes = {
    {"meridianlink", {"search_loans", "get_loan"}},
    {"oidc-signin", {}},
    {"x-y", {"ping"}},
};

// A `connect` that records each input it is given and answers {"ok": true}.
PreludeGlobals recording_connect(std::vector<std::string>& inputs) {
  // Holds the vector by reference, so it must outlive the returned function and every module that
  // the function fills.
  return [&inputs](sl::Module& m) {
    auto spec = std::make_shared<sl::NativeSpec>();
    spec->name = "connect";
    spec->params = {required_param("input")};
    spec->fn = [&inputs](sl::Thread& th, const sl::Arguments& a) {
      // Recording JSON text rather than the value makes key order and absent keys visible in the
      // comparison.
      inputs.push_back(json::to_string(value_to_json(th, a[0])));
      return json_to_value(th, json::Value(json::Value::Object{{"ok", true}}));
    };
    m.set("connect", sl::new_native(m.heap(), spec));
  };
}

std::string prelude_failure(const std::vector<PreludeConnector>& connectors,
                            const PreludeGlobals& globals) {
  try {
    connectors_prelude(connectors, globals);
    // Reached when nothing was thrown, so one table can hold accepted and refused lists alike.
    return "built";
  } catch (const DalvoError& e) {
    return e.message();
  }
}

TEST(ConnectorsPrelude, OneLinePerOperationAfterTheFixedDefinition) {
  // The fixed part's length is pinned because the comparison below cuts the text at that offset;
  // ending in a newline, it lets the first generated line start cleanly.
  EXPECT_EQ(prelude_op_definition().size(), 271u);
  EXPECT_EQ(prelude_op_definition().back(), '\n');
  const std::vector<ProviderEntry> entries = provider_entries(kFakes);
  ASSERT_EQ(entries.size(), 2u);  // a connector without operations has no entry
  EXPECT_EQ(entries[1].namespace_name, "x_y");
  // The function name uses the namespace form, x_y, while the string passed to _op keeps the
  // connector's own name, x-y, which is what `connect` must receive.
  EXPECT_EQ(connectors_prelude_text(entries).substr(271),
            "meridianlink__search_loans = _op(\"meridianlink\", \"search_loans\")\n"
            "meridianlink__get_loan = _op(\"meridianlink\", \"get_loan\")\n"
            "x_y__ping = _op(\"x-y\", \"ping\")\n");
}

// The registered connectors: the seven that offer operations, in registry order, each with its
// whole list; the prelude over them builds.
TEST(ConnectorsPrelude, TheInstalledConnectorsWithOperations) {
  const std::vector<ProviderEntry> entries = provider_entries(installed_prelude_connectors());
  std::vector<std::pair<std::string, size_t>> listed;
  for (const ProviderEntry& entry : entries) {
    // Operations are compared by count, so adding or removing one in a connector means updating
    // the number below.
    listed.emplace_back(entry.namespace_name, entry.operations.size());
  }
  EXPECT_EQ(listed, (std::vector<std::pair<std::string, size_t>>{{"meridianlink", 7},
                                                                 {"sync1", 23},
                                                                 {"fineract", 12},
                                                                 {"memberclose", 16},
                                                                 {"cloudflare", 10},
                                                                 {"podman", 17},
                                                                 {"cuanswers", 12}}));
  std::vector<std::string> inputs;
  const ConnectorsPrelude prelude =
      connectors_prelude(installed_prelude_connectors(), recording_connect(inputs));
  // Functions are looked up by namespace and operation joined with two underscores.
  EXPECT_TRUE(prelude.module.get("podman__auto_update"));
  EXPECT_FALSE(prelude.module.get("podman__put_secret"));  // host-only, never offered
}

// Omitted params arrive as an empty object. An on_error of None leaves the key out, as the second
// call shows, but False is passed on, so the test is for None and not for truth.
TEST(ConnectorsPrelude, EachFunctionHandsItsInputToConnect) {
  std::vector<std::string> inputs;
  const PreludeGlobals globals = recording_connect(inputs);
  const ConnectorsPrelude prelude = connectors_prelude(kFakes, globals);
  sl::Module m("recipe.star");
  globals(m);
  // The root has to be registered before exec, since the script reaches its functions through the
  // name `norva`.
  register_norva_root(m, recipe_check::check_dalvo_header(""), prelude);
  const sl::Value result = m.exec(
      "a = norva.connectors.x_y.ping()\n"
      "norva.connectors.meridianlink.search_loans({\"q\": 1}, None)\n"
      "norva.connectors.meridianlink.get_loan(params = {\"id\": \"7\"}, on_error = \"return\")\n"
      "norva.connectors.meridianlink.get_loan(on_error = False)\n"
      "a\n",
      sl::Dialect::recipe());
  // The script ends in the expression `a`, so the result is what the first call returned from
  // `connect`.
  EXPECT_EQ(m.to_json(result), "{\"ok\":true}");
  EXPECT_EQ(
      inputs,
      (std::vector<std::string>{
          R"({"operation":"ping","params":{},"provider":"x-y"})",
          R"({"operation":"search_loans","params":{"q":1},"provider":"meridianlink"})",
          R"({"on_error":"return","operation":"get_loan","params":{"id":"7"},"provider":"meridianlink"})",
          R"({"on_error":false,"operation":"get_loan","params":{},"provider":"meridianlink"})"}));
}

// The names "web" and "browser" are refused when the connector has operations; "browser" with an
// empty list builds, as it gets no entry. An operation name containing quotes, or a connector name
// with a space, is rejected as not a name before it can become code.
TEST(ConnectorsPrelude, RefusesWhatWouldChangeTheNamespaceOrTheCode) {
  std::vector<std::string> inputs;
  const PreludeGlobals globals = recording_connect(inputs);
  const std::pair<std::vector<PreludeConnector>, std::string> cases[] = {
      {{{"sync1", {"a"}}, {"web", {"get"}}},
       "a connector may not be named \"web\": that is a namespace of norva.connectors"},
      {{{"browser", {"open"}}},
       "a connector may not be named \"browser\": that is a namespace of norva.connectors"},
      {{{"browser", {}}}, "built"},
      {{{"sync1", {"x\"), evil(\""}}},
       "the connectors prelude does not parse: \"sync1__x\\\"), evil(\\\"\" is not a name"},
      {{{"a b", {"get"}}}, "the connectors prelude does not parse: \"a b__get\" is not a name"},
  };
  for (const auto& [connectors, expected] : cases) {
    EXPECT_EQ(prelude_failure(connectors, globals), expected);
  }
  // without a global `connect` the prelude does not evaluate
  EXPECT_THAT(prelude_failure(kFakes, {}),
              ::testing::StartsWith("the connectors prelude does not evaluate: "));
  // Building the prelude defines functions without calling them, so `connect` must have seen no
  // input in any case above.
  EXPECT_TRUE(inputs.empty());
}

}  // namespace
}  // namespace norva::dalvo
