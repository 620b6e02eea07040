// run_recipe's run path over a host whose run leaves the outputs each test needs: the first 16
// outputs listed, the content budget of one result and of one output, JSON embedded or cut, a
// binary output's note, the note of outputs listed without content, and a failed run.
#include <gtest/gtest.h>

#include "norva-catalog/testing/unscripted_catalog_hosts.hpp"
#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/testing/unscripted_host.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-recipe-check/src/run_host.hpp"
#include "norva-recipe-check/testing/unscripted_run_hosts.hpp"
#include "norva-recipe-tools/src/run_recipe.hpp"

namespace norva::recipe_tools {
namespace {

using json::Value;

// One object stands in for three host interfaces, so a test scripts a run by filling `outputs` or
// `failure` and afterwards reads back what the tool passed in. The run reports just ids and types;
// the bytes are served separately by host_get_artifact from the same vector.
class RunHost final : public chat::testing::UnscriptedChatHost,
                      public catalog::testing::UnscriptedCatalogHost,
                      public recipe_check::testing::UnscriptedRecipeRunHost {
 public:
  // Registers the object under its other two host interfaces. The registrations refer to this very
  // instance, so it has to stay in place and alive for as long as the tool uses it.
  RunHost() {
    chat::testing::provide_unowned<catalog::CatalogHost>(*this, *this);
    chat::testing::provide_unowned<recipe_check::RecipeRunHost>(*this, *this);
  }

  // Order matters: the run lists outputs in this order, and the budget tests rely on it because
  // earlier content leaves less room for later. With a duplicate id, the lookup returns the first
  // entry.
  std::vector<std::pair<std::string, chat::ArtifactContent>> outputs;  // id → stored content
  // When set, the run throws before `ran_in` and `submitted` are written, so both keep their
  // defaults.
  std::optional<std::string> failure;
  std::string ran_in;
  Value submitted;

  // Answers any key with the same recipe; its name is what the tests expect in "Ran Income (16
  // outputs)."
  std::optional<json::Value> host_get_recipe(std::string_view key, std::optional<std::string_view>,
                                             std::stop_token) override {
    Value entry = Value::object();
    entry["recipeKey"] = key;
    entry["name"] = "Income";
    entry["bundleJson"] = R"({"steps":[]})";
    return entry;
  }
  std::optional<std::string> host_latest_artifact_text(std::string_view, std::string_view,
                                                       std::stop_token) override {
    return std::nullopt;  // no source notebook selected
  }
  recipe_check::RecipeRunOutcome host_run_recipe_with_values(std::string_view notebook,
                                                             std::string_view, Value values,
                                                             std::stop_token) override {
    if (failure) {
      // The scripted message travels as the nested cause, not in the outer text, so the failure
      // test can tell whether the tool reports the whole chain or just its outermost error.
      throw chat::HostError("workflow run failed", chat::HostErrorKind::Failed,
                            std::make_exception_ptr(std::runtime_error(*failure)));
    }
    ran_in = std::string(notebook);
    submitted = std::move(values);
    Value list = Value::array();
    for (const auto& [id, content] : outputs) {
      Value output = Value::object();
      output["stepId"] = "recipe";
      output["artifactId"] = id;
      output["artifactType"] = "out";
      list.as_array()->push_back(std::move(output));
    }
    Value outcome = Value::object();
    outcome["runId"] = "run-1";
    outcome["outputs"] = std::move(list);
    return outcome;
  }
  std::optional<chat::ArtifactContent> host_get_artifact(std::string_view, std::string_view id,
                                                         std::stop_token) override {
    for (const auto& [output, content] : outputs) {
      if (output == id) return content;
    }
    return std::nullopt;
  }

  // Copies the view byte for byte, so content may hold bytes that are not valid UTF-8.
  void add(std::string id, std::string_view content, std::string mime = "text/markdown") {
    outputs.emplace_back(std::move(id),
                         chat::ArtifactContent{chat::Bytes(content.begin(), content.end()),
                                               std::move(mime), std::nullopt});
  }
};

// `result` stays a default Value unless the tool answered with exactly one block.
struct Ran {
  chat::ToolOutput output;
  Value result;  // the content for the model, read back
};

// The default input gives `n` as a number, which lets a test see the form in which it reaches the
// host. The context borrows `host`, and its notebook id "chat" is the one the run should receive.
Ran run(RunHost& host, std::string_view input = R"({"recipeKey":"income","values":{"n":1}})") {
  chat::ChatContext context;
  context.host = &host;
  context.notebook_id = "chat";
  chat::ToolOutput output = make_run_recipe({"income"})->call(json::parse(input), context, {});
  Value result;
  if (output.blocks.size() == 1) {
    result = json::parse(std::get<inference::TextBlock>(output.blocks[0]).text);
  }
  return {std::move(output), std::move(result)};
}

TEST(RunRecipe, TwentyOutputsListTheFirstSixteen) {
  RunHost host;
  // The host reports all 20 outputs, o0 to o19, so the cut to 16 has to come from the tool.
  for (int i = 0; i < 20; ++i) host.add("o" + std::to_string(i), "{}", "application/json");
  const Ran ran = run(host);
  EXPECT_EQ(host.ran_in, "chat");
  // The number 1 from the input arrives at the run as the string "1".
  EXPECT_EQ(json::to_string(host.submitted), R"({"n":"1"})");
  EXPECT_EQ(ran.output.text, "Ran Income (16 outputs).");
  EXPECT_EQ(ran.result.find("outputs")->as_array()->size(), 16u);
  EXPECT_EQ(json::to_string(ran.result.find("outputs")->as_array()->at(0)),
            R"({"content":{},"id":"o0","step":"recipe","type":"out"})");
  ASSERT_TRUE(ran.output.widget.has_value());
  EXPECT_EQ(ran.output.widget->primitive, "recipe-run");
  EXPECT_EQ(ran.output.widget->data.find("runId")->as_string()->view(), "run-1");
}

TEST(RunRecipe, TheBudgetsOfOneResultAndOneOutput) {
  RunHost host;
  // Binary outputs cost no budget.
  host.add("pdf", std::string("%PDF-1.4\n\xff\xfe", 11), "application/pdf");
  host.add("odd", std::string("\xff", 1), "image/svg+xml; charset=x");
  // 30000 bytes of text whose cut at 24576 would split a two-byte character.
  host.add("text", std::string(24575, 't') + "\u00e9" + std::string(5423, 't'));
  // 1 + 24574 + 1 = 24576 bytes, exactly the limit of one output. The digits form a single huge
  // number, so the test checks only that an array came back.
  host.add("json", "[" + std::string(24574, '1') + "]", "application/json");
  host.add("third", "more text");
  host.add("fourth", "and more");
  const Ran ran = run(host);
  EXPECT_EQ(ran.output.text, "Ran Income (6 outputs).");
  const Value::Array& outputs = *ran.result.find("outputs")->as_array();
  EXPECT_EQ(outputs[0].find("content")->as_string()->view(),
            "[A application/pdf file of 11 bytes, not shown here. It is in the notebook under "
            "this id.]");
  EXPECT_EQ(outputs[1].find("content")->as_string()->view(),
            "[A binary file of 1 bytes, not shown here. It is in the notebook under this id.]");
  EXPECT_EQ(outputs[2].find("content")->as_string()->view(), std::string(24575, 't'));
  // 24577 bytes are left: the JSON text fits one output's 24576 whole and is embedded as JSON.
  EXPECT_TRUE(outputs[3].find("content")->is_array());
  // The result's budget is 49152 bytes: 24575 went to the text and 24576 to the JSON, which leaves
  // one byte, the first letter of "more text".
  EXPECT_EQ(outputs[4].find("content")->as_string()->view(), "m");
  // With no budget left, the `content` key is absent rather than an empty string, and this output
  // is the one the note counts.
  EXPECT_EQ(outputs[5].find("content"), nullptr);
  EXPECT_EQ(ran.result.find("note")->as_string()->view(),
            "1 output is listed without content: the run's outputs filled what one result can "
            "carry. Read them from the notebook by id.");
}

TEST(RunRecipe, JsonOverTheOutputLimitIsACutStringAndTwoOutputsGoWithout) {
  RunHost host;
  // 24600 letters plus four bytes of brackets and quotes make 24604, which is 28 over the limit of
  // one output.
  host.add("big", "[\"" + std::string(24600, 'j') + "\"]", "application/json");
  // 24572 + 4 = 24576 bytes, which uses up the rest of the budget, so neither "late" nor "later"
  // gets content and the note takes its plural form.
  host.add("fits", "[\"" + std::string(24572, 'k') + "\"]", "application/json");
  host.add("late", "x");
  host.add("later", "y");
  const Ran ran = run(host);
  const Value::Array& outputs = *ran.result.find("outputs")->as_array();
  // Cut JSON no longer parses, so the first 24576 bytes come back as a string instead of an
  // embedded array.
  EXPECT_EQ(outputs[0].find("content")->as_string()->size(), 24576u);
  // The budget left after the first is exactly 24576: the 24576-byte JSON is embedded whole.
  EXPECT_TRUE(outputs[1].find("content")->is_array());
  EXPECT_EQ(ran.result.find("note")->as_string()->view(),
            "2 outputs are listed without content: the run's outputs filled what one result can "
            "carry. Read them from the notebook by id.");
}

// The answer joins the outer error and its nested cause with a colon, and a failed run carries no
// widget. This input also passes `form` in place of `values`.
TEST(RunRecipe, AFailedRunAnswersItsErrorChain) {
  RunHost host;
  host.failure = "income not found";
  const Ran ran = run(host, R"({"recipeKey":"income","form":"f123"})");
  EXPECT_EQ(ran.output.text, "The recipe failed: workflow run failed: income not found");
  EXPECT_FALSE(ran.output.widget.has_value());
}

}  // namespace
}  // namespace norva::recipe_tools
