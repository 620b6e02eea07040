// Step input references and the content of step artifacts.
#include <gtest/gtest.h>

#include "norva-chat-host/src/kit_host_factory.hpp"
#include "norva-recipe/src/errors.hpp"
#include "norva-recipe/src/outputs.hpp"
#include "norva-recipe/src/step_ref.hpp"
#include "norva-recipe/tests/run_fixture.hpp"

namespace norva::recipe {
namespace {

// Resolves step inputs against three sources: outputs of earlier steps, sealed specs in the
// context, and artifacts stored in a notebook. The fixture fills the first two in SetUp, and tests
// add artifacts through save before calling resolve. A separate test covers how a step's output
// becomes the media type and text of its artifact.
class StepRefTest : public testing::RunTest {
 protected:
  // gtest calls just this override, so the base SetUp has to be called by hand.
  void SetUp() override {
    testing::RunTest::SetUp();
    notebook = new_notebook();
    context.notebook_id = notebook;
    context.artifact_notebook_id = notebook;
    context.sealed_specs = std::make_shared<const json::Value::Object>(
        *json::parse(R"({"rules":{"max":3},"shared":"from the spec"})").as_object());
    // One output is an object and the other a plain string, so that $field can be tried on a value
    // without fields.
    outputs.emplace("s1", json::parse(R"({"total":5,"name":"first"})"));
    outputs.emplace("txt", json::Value("plain"));
  }
  // The media type is application/json whatever the content is, which lets a test store text that
  // does not parse.
  void save(std::string_view type, std::string_view content) {
    const std::string text(content);
    host.host_create_artifact(
        notebook,
        chat::NewArtifact{
            std::string(type), "application/json", chat::Bytes(text.begin(), text.end()), {}},
        {});
  }
  json::Value resolve(std::string_view input) {
    return resolve_step_input(json::parse(input), outputs, context, host);
  }

  std::string notebook;
  RecipeRunContext context;
  StepOutputs outputs;
  const std::shared_ptr<chat::ChatHost> host_owner =
      chat_host::make_kit_host(kit, nullptr, nullptr);
  // Bound to the object host_owner holds, so it must stay declared after host_owner: members are
  // initialised in declaration order.
  chat::ChatHost& host = *host_owner;
};

TEST_F(StepRefTest, ReferencesResolveToOutputsSpecsAndArtifacts) {
  // This name is also a key of the sealed specs, and the spec's value is the one expected below.
  save("shared", R"({"from":"artifact"})");
  save("report", R"({"v":1})");
  save("report", R"({"v":2})");
  save("prose", "not JSON at all");
  // A missing field, a field of a plain string, an absent artifact and an unparsable one all give
  // null. Of two artifacts of one type the later wins. A $from that is not a string is ordinary
  // data, so its object is kept and its other members are still resolved. When $from and $artifact
  // meet, $from decides and extra keys are dropped. The number 2.50 keeps its written form.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"a":{"$from":"s1"},"b":[1,{"$from":"s1","$field":"total"}]})",
       R"({"a":{"name":"first","total":5},"b":[1,5]})"},
      {R"({"$from":"s1","$field":"missing"})", "null"},
      {R"({"$from":"txt","$field":"total"})", "null"},
      {R"({"$from":3,"keep":{"$from":"s1","$field":"name"}})", R"({"$from":3,"keep":"first"})"},
      {R"({"$from":"s1","$artifact":"report","extra":1})", R"({"name":"first","total":5})"},
      {R"({"$artifact":"shared"})", R"("from the spec")"},
      {R"({"$artifact":"rules","$field":"max"})", "3"},
      {R"({"$artifact":"report"})", R"({"v":2})"},
      {R"({"$artifact":"report","$field":"v"})", "2"},
      {R"({"$artifact":"none"})", "null"},
      {R"({"$artifact":"prose"})", "null"},
      {R"([true,"s",null,2.50])", R"([true,"s",null,2.50])"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(json::to_string(resolve(input)), expected) << input;
  }
}

TEST_F(StepRefTest, AReferenceToAStepThatHasNotRunFails) {
  try {
    // The bad reference sits inside an array beside a good one, so the search must reach nested
    // values. Unlike a missing artifact, an unknown step is an error and not null.
    resolve(R"({"ok":{"$from":"s1"},"z":[{"$from":"s9"}]})");
    ADD_FAILURE() << "resolved";
  } catch (const RecipeError& e) {
    EXPECT_STREQ(e.what(), "input references unknown step: s9");
  }
}

TEST(StepOutputContent, TextAndJsonOutputs) {
  struct Case {
    bool text;
    const char* output;
    StepOutputContent expected;
  };
  // For text, a string is stored bare, while any other value becomes compact JSON still labelled
  // as markdown. Otherwise the value is indented by two spaces, an empty object stays {} and a
  // string keeps its quotes.
  const Case cases[] = {
      {true, R"("# Summary")", {"text/markdown", "# Summary"}},
      {true, R"({"b":[1,2],"a":"x"})", {"text/markdown", R"({"a":"x","b":[1,2]})"}},
      {false,
       R"({"b":[1,2],"a":{}})",
       {"application/json", "{\n  \"a\": {},\n  \"b\": [\n    1,\n    2\n  ]\n}"}},
      {false, R"("text")", {"application/json", R"("text")"}},
  };
  for (const Case& c : cases) {
    const StepOutputContent got = step_output_content(c.text, json::parse(c.output));
    EXPECT_EQ(got.media_type, c.expected.media_type) << c.output;
    EXPECT_EQ(got.content, c.expected.content) << c.output;
  }
}

}  // namespace
}  // namespace norva::recipe
