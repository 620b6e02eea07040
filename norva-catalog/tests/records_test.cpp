// The JSON forms of the catalog's records and the reading of its parameters.
#include "norva-catalog/src/records.hpp"
#include "norva-json/src/record.hpp"

#include <gtest/gtest.h>

namespace norva::catalog {
namespace {

// Checks the JSON text that catalog records are written as, and how JSON text is read back from
// columns and parameters. No store is opened: each record is built in place, passed through a
// conversion function where it has one, and compared as a whole string. Field order, null handling
// and escaping are therefore part of what is fixed here. The parameter cases use a helper that
// reads and writes back, so one string shows either the accepted record or the error.
TEST(CatalogRecords, WriteTheirJsonForms) {
  // The id lists are columns of JSON text and are written as escaped strings, not as arrays.
  // Absent bundle fields appear as null and are not left out.
  EXPECT_EQ(
      json::to_json(
          CatalogProduct{"p", "auto", "Auto", "[\"s\"]", "[]", std::nullopt, std::nullopt, true}),
      R"({"productId":"p","productKey":"auto","label":"Auto","extractionSchemaIds":"[\"s\"]",)"
      R"("reportTemplateIds":"[]","latestBundleVersion":null,"latestBundleHash":null,"active":true})");
  EXPECT_EQ(
      json::to_json(Workflow{"w", "k", "p", "L", -2, false, "1", R"({"a":"b"})", "", "t"}),
      R"({"workflowId":"w","workflowKey":"k","productId":"p","label":"L","sortOrder":-2,)"
      R"("active":false,"version":"1","config":"{\"a\":\"b\"}","outputContract":"","updatedAt":"t"})");
  EXPECT_EQ(json::to_json(CatalogSetting{"k", "a\nb\x07\xc3\xa9", "t", "hq"}),
            "{\"key\":\"k\",\"value\":\"a\\nb\\u0007\xc3\xa9\",\"updatedAt\":\"t\",\"updatedBy\":"
            "\"hq\"}");
  // The stored agent has no voice field. The conversion to a listing adds it, working from the
  // agent key.
  EXPECT_EQ(
      json::to_json(
          agent_listing_from_row(CatalogAgent{"a", "image-studio", "L", "", "", "1", true, "t"})),
      R"({"agentId":"a","agentKey":"image-studio","label":"L","description":"",)"
      R"("systemPrompt":"","version":"1","active":true,"updatedAt":"t","voiceCapable":true})");
  // Voice follows the built-in model defaults: those naming "xai" only.
  for (const auto& [key, voice] : {std::pair{"norva-guide", false},
                                   {"general-assistant-crusoe", false},
                                   {"general-assistant-fallback", true},
                                   {"lending-guide", false}}) {
    // Streaming the key makes a failure name the agent it belongs to.
    EXPECT_EQ(
        agent_listing_from_row(CatalogAgent{"a", key, "L", "", "", "1", true, "t"}).voice_capable,
        voice)
        << key;
  }
}

TEST(CatalogRecords, ListingsLookIntoTheBundleOnlyForClassAndScript) {
  // Everything except the bundle is fixed, so any difference between two results comes from the
  // bundle.
  auto listing = [](std::string_view bundle) {
    CatalogRecipe row{"r", "i", "p", "k", "n", "1", std::string(bundle), "s", true, "t"};
    return json::to_json(recipe_listing_from_row(row, RecipeSource::Hq));
  };
  // The closing brace is left off so that each case can end the object or add a class first.
  const std::string head =
      R"({"recipeId":"r","institutionId":"i","productKey":"p","recipeKey":"k","name":"n",)"
      R"("version":"1","sha256":"s","active":true,"updatedAt":"t","source":"hq")";
  // A class made only of spaces is left out, just like one that is not a string or a bundle that
  // cannot be parsed.
  EXPECT_EQ(listing(R"({"class":"   "})"), head + "}");
  EXPECT_EQ(listing(R"({"class":7})"), head + "}");
  EXPECT_EQ(listing("not json"), head + "}");
  // A usable class keeps its spaces, because blankness is tested without trimming the stored
  // value.
  EXPECT_EQ(listing(R"({"class":" tool "})"), head + R"(,"class":" tool "})");

  // This bundle is valid JSON but an array, so it has no script. Here the field is written as
  // null, whereas a listing drops a missing class entirely.
  CatalogRecipe row{"r", "i", "p", "k", "n", "1", "[1]", "s", false, "t"};
  EXPECT_EQ(
      json::to_json(recipe_program_from_entry({row, RecipeSource::Local})),
      R"({"recipeKey":"k","name":"n","version":"1","source":"local","sha256":"s","script":null})");
}

TEST(CatalogRecords, JsonTextColumnsConvert) {
  // Strings are taken without their quotes, and other items keep their JSON text.
  EXPECT_EQ(json_text_list(R"(["a",3,{"b":null}])"),
            (std::vector<std::string>{"a", "3", R"({"b":null})"}));
  // A value that is not an array gives an empty list, and so does broken JSON.
  EXPECT_TRUE(json_text_list(R"({"a":1})").empty());
  EXPECT_TRUE(json_text_list("[1").empty());
  // Text after a complete value makes the whole column invalid, while the surrounding white space
  // in the next case is accepted.
  EXPECT_TRUE(json_text_value("{} x").is_null());
  // The number comes back as 1.50 and not 1.5, so its original spelling is kept.
  EXPECT_EQ(json::to_string(json_text_value(" {\"a\":1.50} \n")), R"({"a":1.50})");
}

// "ok:" and the record written back, or the reader's error text.
template <class T>
std::string params(std::string_view text) {
  // The prefix keeps a successful result from being mistaken for an error text. Exceptions other
  // than json::Error are not caught.
  try {
    return "ok:" + json::to_json(json::parse_params<T>(text));
  } catch (const json::Error& e) {
    return e.what();
  }
}

TEST(CatalogParams, ReadTheirExamples) {
  // Parameters may come as an object by name or as an array by position. An object may omit the
  // optional version, but an array for the same record must have both elements, so ["k"] fails. An
  // unknown key such as scope is ignored. Error positions count columns from one: in
  // {"category":3} the 3 is column 13.
  const std::pair<std::string, std::string> cases[] = {
      {params<RecipeProgramParams>(R"({"recipeKey":"k"})"),
       R"(ok:{"recipeKey":"k","version":null})"},
      {params<RecipeProgramParams>(R"(["k",null])"), R"(ok:{"recipeKey":"k","version":null})"},
      {params<RecipeProgramParams>(R"(["k"])"),
       "invalid length 1, expected struct RecipeProgramParams with 2 elements at line 1 column 5"},
      {params<ListExtractionSchemasParams>("[]"), R"(ok:{"category":null})"},
      {params<ListExtractionSchemasParams>(R"({"category":3})"),
       "invalid type: integer `3`, expected a string at line 1 column 13"},
      {params<WorkflowByKeyParams>(R"({"workflowKey":"w"})"),
       "missing field `productId` at line 1 column 19"},
      {params<PublishRecipeParams>(
           R"({"bundleJson":{},"institutionId":"i","productKey":"p","recipeKey":"k"})"),
       "invalid type: map, expected a string at line 1 column 14"},
      {params<TaxonomyByIdParams>(R"({"id":"t","scope":"s"})"), R"(ok:{"id":"t"})"},
      {params<ReplicaPathParams>("7"),
       "invalid type: integer `7`, expected struct ReplicaPathParams at line 1 column 1"},
  };
  // The results were computed when the array was built. EXPECT does not stop the loop, so one run
  // reports every mismatch.
  for (const auto& [got, expected] : cases) EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace norva::catalog
