/*
 * Checks how recipe text becomes a `RecipeBundle` and how the bundle's sha256 stamp is verified
 * against its content. Text goes through `read_recipe_bundle` first, and the seal tests then pass
 * the parsed bundle to `verify_bundle_sha256`, so a text must be readable before its seal can be
 * judged. Two helpers turn a thrown `RecipeError` into its message, or a fixed marker when nothing
 * is thrown, so tables can compare plain strings. They also check the error's kind, which
 * separates a malformed bundle from a broken seal.
 */
#include "norva-recipe/src/bundle.hpp"

#include <gtest/gtest.h>

#include "norva-catalog/src/bundle_seal.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-recipe/src/errors.hpp"
#include "norva-recipe/tests/run_fixture.hpp"

namespace norva::recipe {
namespace {

// Only a `RecipeError` is caught; another exception escapes and fails the test. The marker at the
// end makes a text that was wrongly accepted show up as an ordinary string mismatch.
std::string read_error(std::string_view text) {
  try {
    read_recipe_bundle(text);
  } catch (const RecipeError& e) {
    EXPECT_EQ(e.kind(), RecipeErrorKind::Bundle);
    return e.message();
  }
  return "(read)";
}

// Takes a bundle that is already read, so a reading failure cannot pass for a seal failure.
std::string seal_error(const RecipeBundle& bundle) {
  try {
    verify_bundle_sha256(bundle);
  } catch (const RecipeError& e) {
    EXPECT_EQ(e.kind(), RecipeErrorKind::Seal);
    return e.message();
  }
  return "(verified)";
}

std::vector<std::string> names(const CapabilitySet& set) {
  std::vector<std::string> out;
  for (const RecipeCapability& c : set) out.push_back(recipe_check::capability_name(c));
  return out;
}

using testing::sealed;

TEST(ReadRecipeBundle, ReadsAndRefusesAsTheRulesSay) {
  // The defaults are what a minimal bundle reads as, so a row spells out only what differs, and a
  // failing row needs just its text and message.
  struct Case {
    std::string_view text;
    std::string_view error;  // empty: reads
    std::string_view id = "composed";
    std::string_view mode = "declarative";
    size_t steps = 0;
    std::vector<std::string> requires_names = {};
    std::vector<std::string> unknown = {};
  };
  // Mode names are matched exactly: `Starlark` is not the script mode, so that bundle still needs
  // steps. `requires` is split into known capabilities, held once each, and unknown names, kept in
  // order with repeats. A repeated `steps` is allowed, but a repeated field inside a step is
  // refused. Columns count from one: in the row with `x` after the bundle, the object takes 12
  // characters and a space follows, so the stray letter is at column 14.
  const Case cases[] = {
      {R"({"steps":[]})", ""},
      {R"({"mode":"starlark","script":"x = 1"})", "", "composed", "starlark"},
      {R"({"mode":"Starlark","script":"x = 1"})", "recipe bundle has no steps"},
      {R"([{"steps":[]}])", "recipe bundle has no steps"},
      {R"("steps")", "recipe bundle has no steps"},
      {R"({"steps":[],"requires":["browser","connectors.core_bank","Browser","connectors."]})",
       "",
       "composed",
       "declarative",
       0,
       {"browser", "connectors.core_bank"},
       {"Browser", "connectors."}},
      {R"({"steps":[],"requires":["recursion","recursion","x","x"]})",
       "",
       "composed",
       "declarative",
       0,
       {"recursion"},
       {"x", "x"}},
      {R"({"steps":[],"requires":"browser"})",
       "recipe bundle `requires` must be a list of capability names"},
      {R"({"steps":[],"requires":["browser",5]})", "recipe bundle `requires` holds a non-string"},
      {R"({"id":"r1","steps":[{"id":"a","tool":"llm","output":"o","extra":1},)"
       R"({"output":"p","tool":"t","id":"b","input":{"x":[1]}}]})",
       "", "r1", "declarative", 2},
      {R"({"steps":[{"id":"a"}],"steps":[]})", ""},  // the last `steps` counts
      {R"({"mode":7,"steps":[]})", ""},
      {R"({"steps":[]} x)", "trailing characters at line 1 column 14"},
      {R"({"steps":[)", "EOF while parsing a list at line 1 column 10"},
      {R"({"steps":{}})", "invalid type: map, expected a sequence at line 1 column 9"},
      {R"({"steps":["a"]})",
       "invalid type: string \"a\", expected struct Step at line 1 column 13"},
      {R"({"steps":[{"tool":"t","output":"o"}]})", "missing field `id` at line 1 column 35"},
      {R"({"steps":[{"id":"a","output":"o"}]})", "missing field `tool` at line 1 column 33"},
      {R"({"steps":[{"id":"a","tool":"t"}]})", "missing field `output` at line 1 column 31"},
      {R"({"steps":[{"id":"a","id":"b","tool":"t","output":"o"}]})",
       "duplicate field `id` at line 1 column 24"},
      {R"({"steps":[{"id":1,"tool":"t","output":"o"}]})",
       "invalid type: integer `1`, expected a string at line 1 column 17"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A refused text gives no bundle, so its row ends with the message.
    if (!c.error.empty()) {
      EXPECT_EQ(read_error(c.text), c.error);
      continue;
    }
    const RecipeBundle bundle = read_recipe_bundle(c.text);
    EXPECT_EQ(bundle.id, c.id);
    EXPECT_EQ(bundle.name, "");
    EXPECT_EQ(bundle.mode, c.mode);
    EXPECT_EQ(bundle.steps.size(), c.steps);
    EXPECT_EQ(names(bundle.requires_capabilities), c.requires_names);
    EXPECT_EQ(bundle.requires_unknown, c.unknown);
  }
}

// A step may be an object with its keys in any order or an array read by position, where the third
// place is the input and the fourth the output. A step without `input` gets null.
TEST(ReadRecipeBundle, KeepsStepsSpecsAndTheDocument) {
  const RecipeBundle bundle = read_recipe_bundle(
      R"({"id":"r","name":"Income","recipeKey":"income","script":"s","sha256":"ab",)"
      R"("specs":{"rules":{"a":1}},"custom":[1.0],)"
      R"("steps":[{"output":"p","tool":"t","id":"b","input":{"x":[1]}},{"id":"c","tool":"u","output":"q"},)"
      R"(["d","v",[2],"r"]]})");
  // Asserted, not just expected, because the lines below index into the steps.
  ASSERT_EQ(bundle.steps.size(), 3u);
  EXPECT_EQ(bundle.steps[2].output, "r");
  EXPECT_EQ(json::to_string(bundle.steps[2].input), "[2]");
  EXPECT_EQ(bundle.steps[0].id, "b");
  EXPECT_EQ(bundle.steps[0].tool, "t");
  EXPECT_EQ(bundle.steps[0].output, "p");
  EXPECT_EQ(json::to_string(bundle.steps[0].input), R"({"x":[1]})");
  EXPECT_TRUE(bundle.steps[1].input.is_null());
  EXPECT_EQ(bundle.name, "Income");
  EXPECT_EQ(bundle.recipe_key, "income");
  EXPECT_EQ(bundle.script, "s");
  EXPECT_EQ(bundle.sha256, "ab");
  EXPECT_EQ(json::to_string(json::Value(*bundle.specs)), R"({"rules":{"a":1}})");
  // Members the reader has no field for stay reachable through the document, and `1.0` keeps its
  // written form instead of becoming `1`.
  EXPECT_EQ(json::to_string(*bundle.document.find("custom")), "[1.0]");
  EXPECT_FALSE(bundle.has_config);
}

// Each setting is read by itself, and a value that is not recognised leaves its own field unset
// without an error or an effect on the others.
TEST(ReadModelChoice, SetsOnlyWhatItKnows) {
  using inference::EffortLevel;
  using inference::InferenceProviderId;
  struct Case {
    std::string_view config;
    std::optional<std::string> model;
    std::optional<InferenceProviderId> provider;
    std::optional<EffortLevel> effort;
  };
  // A provider may be a string or an object with a single key whose value is null. `{"local":1}`
  // and an object with two keys fit neither form. Effort is case-sensitive, so `High` sets
  // nothing, and a config that is not an object sets nothing at all.
  const Case cases[] = {
      {R"({"model":"m","inferenceProvider":"azure-foundry","effort":"xhigh"})", "m",
       InferenceProviderId::AzureFoundry, EffortLevel::Xhigh},
      {R"({"inferenceProvider":{"local":null},"effort":"max"})", std::nullopt,
       InferenceProviderId::Local, EffortLevel::Max},
      {R"({"model":5,"inferenceProvider":"openai","effort":"High"})", std::nullopt, std::nullopt,
       std::nullopt},
      {R"({"inferenceProvider":{"local":1}})", std::nullopt, std::nullopt, std::nullopt},
      {R"({"inferenceProvider":{"local":null,"xai":null}})", std::nullopt, std::nullopt,
       std::nullopt},
      {R"("model")", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    const RecipeModelChoice choice = read_model_choice(json::parse(c.config));
    EXPECT_EQ(choice.model, c.model);
    EXPECT_EQ(choice.inference_provider, c.provider);
    EXPECT_EQ(choice.effort, c.effort);
  }
  // `has_config` records that the member was there, even when nothing in it was understood, so it
  // cannot be taken to mean that a setting was made.
  const RecipeBundle bundle = read_recipe_bundle(R"({"steps":[],"config":{"effort":"Low"}})");
  EXPECT_TRUE(bundle.has_config);
  EXPECT_FALSE(bundle.config.effort);
}

TEST(VerifyBundleSha256, TheSealCoversContentNotForm) {
  // The number is written as `1.0E+2` so the cases below can tell its text from its value.
  const std::string base = sealed(R"({"name":"a/b","steps":[],"specs":{"n":{"k":1.0E+2}}})");
  // The stamp is read back so the rewritten text can carry the same one. A SHA-256 digest has 32
  // bytes, hence 64 hex digits.
  const std::string stamp = *read_recipe_bundle(base).sha256;
  ASSERT_EQ(stamp.size(), 64u);

  // Same content written differently: reordered keys, indentation, an escaped solidus.
  const std::string rewritten =
      "{\n  \"specs\": {\"n\": {\"k\": 1.0E+2}},\n  \"steps\": [ ],\n"
      "  \"sha256\": \"" +
      stamp + "\",\n  \"name\": \"a\\/b\"\n}";
  EXPECT_EQ(seal_error(read_recipe_bundle(base)), "(verified)");
  EXPECT_EQ(seal_error(read_recipe_bundle(rewritten)), "(verified)");

  // Any added key, at any depth, and a changed number text break it.
  for (std::string_view changed :
       {R"("name":"a/b","x":null,)", R"("n":{"k":1.0E+2,"x":0})", R"("k":100)"}) {
    // Each round edits a new copy that keeps the old stamp, so the content is the only thing that
    // differs.
    std::string text = base;
    // The start of the replacement decides which span it overwrites, and 13, 16 and 10 are the
    // exact lengths of the texts searched for. If `sealed` did not write them in this compact
    // form, `find` would return `npos` and `replace` would throw.
    if (changed.starts_with("\"name\"")) {
      text.replace(text.find(R"("name":"a/b",)"), 13, changed);
    } else if (changed.starts_with("\"n\"")) {
      text.replace(text.find(R"("n":{"k":1.0E+2})"), 16, changed);
    } else {
      text.replace(text.find(R"("k":1.0E+2)"), 10, changed);
    }
    SCOPED_TRACE(text);
    // Only the start of the message is compared, because the computed digest differs for each
    // change. Even a null member breaks the seal, and so does `100` in place of `1.0E+2`, though
    // the two are equal as numbers.
    EXPECT_TRUE(seal_error(read_recipe_bundle(text)).starts_with("recipe bundle sha256 mismatch"));
  }
}

TEST(VerifyBundleSha256, RefusesMissingEmptyAndUpperCaseStamps) {
  const std::string base = sealed(R"({"steps":[]})");
  const std::string stamp = *read_recipe_bundle(base).sha256;
  std::string upper = stamp;
  // The cast to `unsigned char` is needed because `std::toupper` is undefined for negative values
  // other than `EOF`.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string upper_text = base;
  upper_text.replace(upper_text.find(stamp), stamp.size(), upper);

  // The stamp is compared case-sensitively. The computed digest is still the original one although
  // the stamp in the text was altered, which shows that the `sha256` member is not part of what is
  // hashed.
  EXPECT_EQ(seal_error(read_recipe_bundle(upper_text)),
            "recipe bundle sha256 mismatch: stamped " + upper + ", computed " + stamp);
  // An empty stamp, a missing one and one that is not a string are treated alike: there is nothing
  // to verify, and that is an error of its own, not a pass.
  EXPECT_EQ(seal_error(read_recipe_bundle(R"({"steps":[],"sha256":""})")),
            "recipe bundle has no sha256 to verify");
  EXPECT_EQ(seal_error(read_recipe_bundle(R"({"steps":[]})")),
            "recipe bundle has no sha256 to verify");
  EXPECT_EQ(seal_error(read_recipe_bundle(R"({"steps":[],"sha256":7})")),
            "recipe bundle has no sha256 to verify");
}

}  // namespace
}  // namespace norva::recipe
