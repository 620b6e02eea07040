// The tool bridges: the seeing and thinking members, the agent globals and the legacy tool
// globals run the run's tools by name, and a missing agent primitive is explained before
// anything runs.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "norva-chat/testing/unscripted_host.hpp"
#include "norva-dalvo/src/bridges/legacy.hpp"
#include "norva-dalvo/src/bridges/primitives.hpp"
#include "norva-dalvo/src/road/evaluation.hpp"
#include "norva-dalvo/tests/road_support.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-recipe-check/src/header.hpp"
#include "norva-recipe/src/errors.hpp"

namespace norva::dalvo {
namespace {

// Answers {"input": input, "tool": "<name>#<n>"}, or fails with `failure` when it is set; counts
// its calls in `calls`.
class EchoTool final : public recipe::RecipeTool {
 public:
  // `calls` is held by reference, so the vector must outlive the tool; the fixture's own vector
  // serves for this. The reference also lets the const `run` append to it.
  EchoTool(std::string name, int n, std::vector<std::string>& calls)
      : name_(std::move(name)), n_(n), calls_(calls) {}
  std::string_view name() const noexcept override { return name_; }
  json::Value run(chat::ChatHost&, const recipe::RecipeRunContext&, const json::Value& input,
                  std::stop_token) const override {
    // Logged before the failure check, so a call that throws is counted as well.
    calls_.push_back(name_);
    // The failure is chosen by the input: a tool named "llm" throws when it is given the string
    // "fail", and other calls echo.
    if (name_ == "llm" && input.is_string() && input.as_string()->view() == "fail") {
      throw recipe::RecipeError(recipe::RecipeErrorKind::Tool, "llm: missing `prompt`");
    }
    return json::Value(json::Value::Object{{"input", input},
                                           {"tool", json::Value(fmt::format("{}#{}", name_, n_))}});
  }

 private:
  std::string name_;
  int n_;
  std::vector<std::string>& calls_;
};

// Runs whole scripts through run_evaluation_task with echo tools in place of real ones, so a test
// can tell from the answer which tool ran and from `calls` how often.
class BridgesTest : public ::testing::Test {
 protected:
  // Numbers the tools from 1 by their place in the list. Names may repeat: {"llm", "llm"} gives
  // llm#1 and llm#2, which is how a test sees which of the two was picked.
  recipe::RecipeTools tools(std::vector<std::string> names) {
    recipe::RecipeTools out;
    int n = 0;
    for (std::string& name : names) out.push_back(std::make_unique<EchoTool>(name, ++n, calls));
    return out;
  }
  // The order is part of the tests: "connect" is sixth here, so its expected answer is
  // "connect#6". Moving a name changes the numbers in the case table.
  recipe::RecipeTools all_tools() {
    return tools({"read_payload", "derive_extraction", "extract", "assemble", "llm", "connect",
                  "agent", "agent_batch"});
  }

  // Takes the tools by value and moves them into the run, so each evaluation needs a fresh set.
  // The header is read from the same script, as its declarations decide what the script sees.
  testing::RunEnd evaluate(std::string_view script, recipe::RecipeTools run_tools) {
    EvaluationInputs inputs;
    inputs.script = std::string(script);
    inputs.module_name = std::string(recipe_check::script_module_names(script));
    inputs.run.tools = std::move(run_tools);
    inputs.run.header = recipe_check::check_dalvo_header(script);
    inputs.run.host = host;
    inputs.connectors = {};
    return testing::ended([&] { return run_evaluation_task(std::move(inputs)); });
  }

  std::shared_ptr<chat::testing::UnscriptedChatHost> host =
      std::make_shared<chat::testing::UnscriptedChatHost>();
  // Grows over all evaluations of one test, so a test that counts calls clears it first.
  std::vector<std::string> calls;
};

TEST_F(BridgesTest, MembersAndGlobalsRunTheToolOfTheirName) {
  struct Case {
    std::string call;
    std::string tool;  // its name and place in all_tools()
  };
  // Each argument holds a tuple and has its keys out of order, so a case also covers the
  // conversion to JSON: {'b': 1, 'a': (1, 2)} comes back as {"a":[1,2],"b":1}. The cases mix
  // positional and named arguments because both must reach the tool as the same input.
  const Case cases[] = {
      {"norva.seeing.extract({'b': 1, 'a': (1, 2)})", "extract#3"},
      {"norva.seeing.derive({'b': 1, 'a': (1, 2)})", "derive_extraction#2"},
      {"norva.seeing.derive(request = {'b': 1, 'a': (1, 2)})", "derive_extraction#2"},
      {"norva.seeing.assemble(result = {'b': 1, 'a': (1, 2)})", "assemble#4"},
      {"norva.thinking.ask({'b': 1, 'a': (1, 2)})", "llm#5"},
      {"norva.thinking.agent(input = {'b': 1, 'a': (1, 2)})", "agent#7"},
      {"norva.thinking.swarm({'b': 1, 'a': (1, 2)})", "agent_batch#8"},
      {"agent({'b': 1, 'a': (1, 2)})", "agent#7"},
      {"agent_many({'b': 1, 'a': (1, 2)})", "agent_batch#8"},
      {"read_payload({'b': 1, 'a': (1, 2)})", "read_payload#1"},
      {"derive_extraction({'b': 1, 'a': (1, 2)})", "derive_extraction#2"},
      {"extract(input = {'b': 1, 'a': (1, 2)})", "extract#3"},
      {"assemble({'b': 1, 'a': (1, 2)})", "assemble#4"},
      {"llm({'b': 1, 'a': (1, 2)})", "llm#5"},
      {"connect({'b': 1, 'a': (1, 2)})", "connect#6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    calls.clear();
    const testing::RunEnd end = evaluate(c.call, all_tools());
    EXPECT_EQ(end.error, "");
    EXPECT_EQ(end.value, fmt::format(R"({{"input":{{"a":[1,2],"b":1}},"tool":"{}"}})", c.tool));
    // Cutting "extract#3" at the '#' leaves "extract". Comparing the whole vector also proves that
    // the tool ran exactly once.
    EXPECT_EQ(calls, std::vector<std::string>{c.tool.substr(0, c.tool.find('#'))});
  }
}

TEST_F(BridgesTest, TheFirstToolOfANameRunsAndItsFailurePassesThrough) {
  // Both tools are named llm, and the number in the answer shows that the earlier one was chosen.
  testing::RunEnd end = evaluate("norva.thinking.ask('x')", tools({"llm", "llm"}));
  EXPECT_EQ(end.value, R"({"input":"x","tool":"llm#1"})");

  end = evaluate("norva.thinking.ask('fail')", tools({"llm"}));
  EXPECT_NE(end.error.find("llm: missing `prompt`"), std::string::npos) << end.error;

  // An argument without a JSON form never reaches the tool.
  calls.clear();
  end = evaluate("def f():\n    return 1\nnorva.thinking.ask(f)", tools({"llm"}));
  EXPECT_NE(end.error, "");
  EXPECT_TRUE(calls.empty());

  // The required argument is missing, so the call fails before the tool and the error names the
  // parameter. `calls` is still empty from the clear above.
  end = evaluate("norva.thinking.ask()", tools({"llm"}));
  EXPECT_NE(end.error.find("input"), std::string::npos) << end.error;
  EXPECT_TRUE(calls.empty());

  // The member exists although the run has no such tool; the lookup by name happens when the
  // member is called, and that is where the error arises.
  end = evaluate("norva.seeing.extract({})", tools({"llm"}));
  EXPECT_NE(end.error.find("Error: unknown primitive: extract"), std::string::npos) << end.error;
}

TEST_F(BridgesTest, AMissingAgentPrimitiveIsExplained) {
  const std::string agent_text = primitive_unavailable_text("agent");
  EXPECT_EQ(agent_text,
            "this recipe uses the agent primitive (agent() in a Starlark recipe), which this Norva "
            "host does not provide: it needs the chat runtime, which builds such as the NuGet SDK "
            "leave out. For a single model call with no tools use llm instead, or run the recipe "
            "in the Norva desktop app.");
  // Checks just the part that differs from the agent text: the primitive's name and the global
  // that a script writes for it.
  const std::string batch_text = primitive_unavailable_text("agent_batch");
  EXPECT_NE(batch_text.find("the agent_batch primitive (agent_many() in a Starlark recipe)"),
            std::string::npos);
  // Begins with a space because it is appended straight to the primitive's text.
  const std::string resolution =
      " Resolution refuses any reference, even in a branch that may not run, so nothing was run.";

  struct Case {
    std::string script;
    std::string error;
    // True when the error must equal `error` and no tool may have run; false when `error` has to
    // appear somewhere in a longer message.
    bool exact;
  };
  // The namespace members fail when called, while the bare globals are refused when names are
  // resolved, even inside a function that is never called. The leading llm('first') proves this,
  // as it would leave an entry in `calls` if anything had run. The `nope` case shows that other
  // unknown names keep the ordinary message; 3:12 is the third line, after four spaces and the
  // seven characters of "return ".
  const Case cases[] = {
      {"norva.thinking.agent({})", "Error: " + agent_text, false},
      {"norva.thinking.swarm({})", "Error: " + batch_text, false},
      {"x = llm('first')\ndef never():\n    return agent({})\n", agent_text + resolution, true},
      {"x = llm('first')\ndef never():\n    return agent_many({})\n", batch_text + resolution,
       true},
      {"x = llm('first')\ndef never():\n    return nope({})\n",
       "recipe.star:3:12: Variable `nope` not found (did you mean `None`?)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    calls.clear();
    const testing::RunEnd end = evaluate(c.script, tools({"llm"}));
    if (c.exact) {
      EXPECT_EQ(end.error, c.error);
      EXPECT_TRUE(calls.empty());
    } else {
      EXPECT_NE(end.error.find(c.error), std::string::npos) << end.error;
    }
  }
}

TEST(LegacyGlobals, TheToolGlobalsComeFirstWithTheirOwnNamesAndDocs) {
  const MemberTable& globals = legacy_globals();
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"read_payload", " Older name of `norva.notebook.request()`."},
      {"derive_extraction", " Older name of `norva.seeing.derive(request)`."},
      {"extract", " Older name of `norva.seeing.extract(spec)`."},
      {"assemble", " Older name of `norva.seeing.assemble(result)`."},
      {"llm", " Older name of `norva.thinking.ask(input)`."},
      {"connect", " Older form of `norva.connectors.<provider>.<operation>(params)`."},
  };
  // Fatal, because the loop below indexes up to expected.size(). The list may be longer, as this
  // test covers just its start.
  ASSERT_GE(globals.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(globals[i]->name, expected[i].first);
    EXPECT_EQ(globals[i]->doc, expected[i].second);
    // Also fatal, since the next line reads the first parameter.
    ASSERT_EQ(globals[i]->params.size(), 1u);
    EXPECT_EQ(globals[i]->params[0].name, "input");
  }
}

// A global's parameters as a script writes them: "name" required, "name=" optional, "*name" by
// name only.
std::string signature(const starlark::NativeSpec& spec) {
  // The marks combine: in "read_sheet(*sheet, *file=)" both are passed by name, `sheet` is
  // required and `file` may be left out.
  std::string out = spec.name + "(";
  for (size_t i = 0; i < spec.params.size(); ++i) {
    const starlark::ParamSpec& p = spec.params[i];
    if (i > 0) out += ", ";
    if (p.pass == starlark::ParamPass::NamedOnly) out += "*";
    out += p.name;
    if (!p.required) out += "=";
  }
  return out + ")";
}

TEST(LegacyGlobals, AllThirtyTwoInRegistrationOrderWithTheirOwnParameterNames) {
  std::vector<std::string> signatures;
  for (const auto& spec : legacy_globals()) signatures.push_back(signature(*spec));
  // One comparison fixes the count, the order, the parameter names and how each is passed. A new
  // global has to be added here at its registration place. The agent globals are not in this
  // table.
  EXPECT_EQ(signatures, (std::vector<std::string>{
                            "read_payload(input)",
                            "derive_extraction(input)",
                            "extract(input)",
                            "assemble(input)",
                            "llm(input)",
                            "connect(input)",
                            "param(name)",
                            "to_number(raw)",
                            "to_cents(raw)",
                            "format_money(amount)",
                            "parse_date(raw, partial=)",
                            "date_diff(a, b)",
                            "artifact(artifact_type)",
                            "documents()",
                            "notebook_documents(*type=)",
                            "taxonomy_synced()",
                            "render_report(template_id, ctx)",
                            "taxonomy_terms(scope)",
                            "resolve_document_type(name)",
                            "now()",
                            "notebook_id()",
                            "notebook_name()",
                            "officer()",
                            "persist(artifact_type, value, name=, display=)",
                            "render_xlsx(input, name=, artifact_type=, display=)",
                            "render_pdf(template, data, name=, artifact_type=, display=, *files=)",
                            "emit(artifact_type, mime_type, content, name=, display=)",
                            "sheets()",
                            "read_sheet(*sheet, *file=)",
                            "fetch(url)",
                            "query(sql, params=, max_rows=)",
                            "context_views()"}));
  // Index 23 is `persist`, counted from 0 in the list above, so a global inserted before it shifts
  // this index.
  EXPECT_EQ(legacy_globals()[23]->doc,
            " Older form of `norva.write.markdown(...)` for a string and `norva.write.json(...)`\n"
            " for anything else.");
}

}  // namespace
}  // namespace norva::dalvo
