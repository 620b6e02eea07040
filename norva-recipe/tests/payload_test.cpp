/*
 * Checks how the payload tool turns a JSON payload into its result, and how it finds that payload
 * among a notebook's uploads. A table runs the conversion alone and compares whole results as
 * text, so key order and number form count as well. The upload test then runs the tool against an
 * in-memory host. Its last step makes the host fail when uploads are listed, so that step has to
 * stay at the end.
 */
#include "norva-recipe/src/payload.hpp"

#include <gtest/gtest.h>

#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-recipe/src/errors.hpp"
#include "norva-recipe/tests/fake_host.hpp"

namespace norva::recipe {
namespace {

TEST(ReadPayload, BuildsItsResultFromThePayload) {
  struct Case {
    std::string_view payload;
    std::string_view result;
  };
  // In the first case "x", the rule "y" and the description "z" survive. The text 3 is not a
  // string, so the description is used instead, while 7 and {"other":"w"} yield nothing. The
  // payload copy keeps all five entries.
  const Case cases[] = {
      {R"({"applicationId":"A-1","productKey":"auto","knownValues":{"k":1},)"
       R"("decisionRules":["x",{"rule":"y"},{"text":3,"description":"z"},7,{"other":"w"}]})",
       R"({"applicationId":"A-1","decisionRules":["x","y","z"],"knownValues":{"k":1},)"
       R"("payload":{"applicationId":"A-1","decisionRules":["x",{"rule":"y"},)"
       R"({"description":"z","text":3},7,{"other":"w"}],"knownValues":{"k":1},)"
       R"("productKey":"auto"},"productKey":"auto"})"},
      // `rules` counts only when `decisionRules` is absent; `text` comes before `rule`.
      {R"({"rules":["r"],"decisionRules":null})",
       R"({"applicationId":null,"decisionRules":[],"knownValues":{},)"
       R"("payload":{"decisionRules":null,"rules":["r"]},"productKey":null})"},
      {R"({"rules":[{"rule":"b","text":"a"}],"knownValues":[2]})",
       R"({"applicationId":null,"decisionRules":["a"],"knownValues":[2],)"
       R"("payload":{"knownValues":[2],"rules":[{"rule":"b","text":"a"}]},"productKey":null})"},
      {R"([1,2])", R"({"applicationId":null,"decisionRules":[],"knownValues":{},"payload":[1,2],)"
                   R"("productKey":null})"},
      {R"(5.0)", R"({"applicationId":null,"decisionRules":[],"knownValues":{},"payload":5.0,)"
                 R"("productKey":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    // A payload that is not an object, such as [1,2] or 5.0, gives null and empty fields instead
    // of an error.
    EXPECT_EQ(json::to_string(payload_result(json::parse(c.payload))), c.result);
  }
}

std::string run_error(testing::FakeRecipeHost& host, std::string_view input) {
  try {
    ReadPayloadTool().run(host, RecipeRunContext{}, json::parse(input), {});
  } catch (const std::exception& e) {
    return e.what();
  }
  // A run that unexpectedly succeeds gives this text, so the comparison in the test fails with a
  // readable message.
  return "(ran)";
}

TEST(ReadPayload, ReadsTheNamedUpload) {
  testing::FakeRecipeHost host;
  // "other.json" stands first so that taking simply the first upload would answer "O". Of the two
  // uploads with the same name, the earlier one must win.
  host.uploads = {{"other.json", R"({"applicationId":"O"})"},
                  {"application.json", R"({"applicationId":"A"})"},
                  {"application.json", R"({"applicationId":"second"})"},
                  {"broken.json", "{\"a\":"}};
  const ReadPayloadTool tool;
  EXPECT_EQ(tool.name(), "read_payload");
  EXPECT_FALSE(tool.returns_text(json::Value::object()));
  // A sourceName that is absent, null or not text, and an input that is not an object, fall back
  // to "application.json".
  for (std::string_view input : {"{}", R"({"sourceName":5})", R"({"sourceName":null})", "null"}) {
    SCOPED_TRACE(input);
    EXPECT_EQ(*tool.run(host, RecipeRunContext{}, json::parse(input), {})
                   .find("applicationId")
                   ->as_string(),
              "A");
  }
  EXPECT_EQ(*tool.run(host, RecipeRunContext{}, json::parse(R"({"sourceName":"other.json"})"), {})
                 .find("applicationId")
                 ->as_string(),
            "O");

  // Names are matched with case: "other.json" exists, "Other.json" does not.
  EXPECT_EQ(run_error(host, R"({"sourceName":"Other.json"})"),
            "no uploaded payload named 'Other.json'");
  EXPECT_EQ(run_error(host, R"({"sourceName":"broken.json"})"),
            "payload 'broken.json' is not JSON: EOF while parsing a value at line 1 column 5");
  // The host's own error text must come through without a prefix.
  host.failure = "notebook \"n\" not found";
  EXPECT_EQ(run_error(host, "{}"), "notebook \"n\" not found");
}

}  // namespace
}  // namespace norva::recipe
