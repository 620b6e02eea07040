// Preparing recipe bundles: the seal, the scope, the identity, the script reach, publishing.
#include "norva-catalog/src/bundle.hpp"

#include "norva-catalog/src/bundle_seal.hpp"
#include "norva-catalog/src/error.hpp"
#include "norva-catalog/tests/catalog_fixture.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-sdk/src/error.hpp"

namespace norva::catalog {
namespace {

// Follows a recipe bundle from JSON text to stored row: the seal over its canonical text, then
// preparation, which scopes, activates, checks and seals it, then publishing into a store.
// Canonical texts are spelled out in full because the hash depends on exact bytes. The helpers
// parse text, stand in for a script checker and turn a refusal into its message. The publishing
// case runs its steps in order against one store, so its last checks depend on the earlier
// publishes.
json::Value parse(std::string_view text) { return json::parse(text, json::Input::Bytes); }

TEST(BundleSeal, HashesTheCanonicalTextWithoutTheTopLevelSeal) {
  const json::Value bundle = parse(
      R"({ "sha256": "stale", "mode":"declarative", "b": "q\"\/\u0007\u007f\u00e9\n",
           "a": [1.50, 1e3, -0, {"z": null, "sha256": "inner"}] })");
  const std::string canonical =
      "{\"a\":[1.50,1e3,-0,{\"sha256\":\"inner\",\"z\":null}],\"b\":\"q\\\"/\\u0007\x7f\xc3\xa9"
      "\\n\",\"mode\":\"declarative\"}";
  EXPECT_EQ(bundle_seal_text(bundle), canonical);
  EXPECT_EQ(bundle_sha256(bundle),
            "ce7f143f55cc71e001b487e4b75b6beaa5a8a4eb8a12ab6db494f65a7bb9c56e");

  // Member order, white space and the stale seal do not count; any other change does.
  EXPECT_EQ(
      bundle_sha256(parse(R"({"a":[1.50,1e3,-0,{"sha256":"inner","z":null}],"mode":"declarative",)"
                          R"("b":"q\"/\u0007)"
                          "\x7f\xc3\xa9"
                          R"(\n"})")),
      bundle_sha256(bundle));
  // Numbers are sealed as written, not by value, so 1.5 and 1.50 give different hashes.
  EXPECT_NE(bundle_sha256(parse(R"({"a":[1.5]})")), bundle_sha256(parse(R"({"a":[1.50]})")));
  EXPECT_NE(bundle_sha256(parse(R"({"a":{"sha256":"x"}})")),
            bundle_sha256(parse(R"({"a":{"sha256":"y"}})")));
}

// A script checker that answers what it is given.
ScriptReachCheck reaching(std::vector<std::string> capabilities,
                          std::optional<std::string> refusal = std::nullopt) {
  // Captures by value because the returned checker outlives the parameters. The script text is
  // ignored.
  return [=](std::string_view) { return ScriptReach{refusal, capabilities}; };
}

// An empty check leaves the decision to the built-in Dalvo reach check. Other exception types are
// not caught here and fail the test.
std::string prepare_failure(std::string_view bundle, const ScriptReachCheck& check = {}) {
  try {
    parse_recipe_bundle(bundle, "cu", "auto", "k", check);
  } catch (const RecipeBundleError& e) {
    return e.what();
  }
  // A marker no expected message equals, so an unexpected success shows up as a mismatch.
  return "prepared";
}

TEST(RecipeBundle, IsScopedActivatedSealedAndNamed) {
  const PreparedRecipe p = parse_recipe_bundle(
      R"({"version":"2.0","name":"Income","institutionId":"other","productKey":"other",)"
      R"("recipeKey":"other","active":false,"sha256":"stale","steps":[],"n":1.50})",
      "cu", "auto", "income");
  EXPECT_EQ(p.recipe_id, "cu:auto:income:2.0");
  EXPECT_EQ(p.name, "Income");
  EXPECT_EQ(p.version, "2.0");
  EXPECT_EQ(p.bundle_json,
            R"({"active":true,"institutionId":"cu","n":1.50,"name":"Income","productKey":"auto",)"
            R"("recipeKey":"income","sha256":")" +
                p.sha256 + R"(","steps":[],"version":"2.0"})");
  // Hashing the finished text, seal included, gives the same seal, because the top-level sha256 is
  // left out of the hash. A stored bundle can thus be checked from its own text.
  EXPECT_EQ(p.sha256, bundle_sha256(parse(p.bundle_json)));

  // Without a version: "1.0.0", not added to the bundle; a name that is no string is empty.
  const PreparedRecipe q = parse_recipe_bundle(R"({"name":7})", "*ALL", "*ALL", "k");
  EXPECT_EQ(q.recipe_id, "*ALL:*ALL:k:1.0.0");
  EXPECT_EQ(q.name, "");
  EXPECT_EQ(parse(q.bundle_json).find("version"), nullptr);

  // The same bundle twice gives the same seal.
  EXPECT_EQ(parse_recipe_bundle(R"({"name":7})", "*ALL", "*ALL", "k").sha256, q.sha256);
}

TEST(RecipeBundle, TheScriptCheckerDecidesWhatAStarlarkScriptRequires) {
  // The j delimiter is needed because print(1)" contains the sequence that would end a plain raw
  // string.
  const std::string starlark =
      R"j({"mode":"starlark","script":"print(1)","requires":["browser","zzz"]})j";
  // Tells a removed member ("absent") from an empty list ("[]").
  auto requires_of = [](const PreparedRecipe& p) {
    const json::Value bundle = parse(p.bundle_json);
    const json::Value* r = bundle.find("requires");
    return r ? json::to_string(*r) : std::string("absent");
  };
  // The checker's answer replaces the declared list: no capabilities removes the member, and
  // below, two come back sorted while the declared zzz is gone.
  EXPECT_EQ(requires_of(parse_recipe_bundle(starlark, "cu", "auto", "k", reaching({}))), "absent");
  EXPECT_EQ(requires_of(parse_recipe_bundle(starlark, "cu", "auto", "k",
                                            reaching({"connectors.x", "browser"}))),
            R"(["browser","connectors.x"])");
  // Other modes, or no script, are not checked: their list stays.
  EXPECT_EQ(requires_of(parse_recipe_bundle(
                R"({"mode":"declarative","script":"x","requires":["zzz"]})", "cu", "auto", "k")),
            R"(["zzz"])");
  EXPECT_EQ(requires_of(parse_recipe_bundle(R"({"mode":"starlark","requires":["zzz"]})", "cu",
                                            "auto", "k")),
            R"(["zzz"])");

  EXPECT_EQ(prepare_failure(starlark, reaching({}, "DALVO header says less")),
            "DALVO header says less");

  // Without a checker of its own, the Dalvo reach check decides.
  EXPECT_EQ(requires_of(parse_recipe_bundle(
                R"j({"mode":"starlark","script":"page = fetch(\"https://a.example.com\")"})j", "cu",
                "auto", "k")),
            R"(["connectors.web"])");
  EXPECT_EQ(requires_of(parse_recipe_bundle(starlark, "cu", "auto", "k")), "absent");
  // The \n is a JSON escape, so the script has two lines. The second, "x = (", is five characters
  // long, so the error lands at column 6, just past its end.
  EXPECT_EQ(prepare_failure(R"({"mode":"starlark","script":"DALVO = 1\nx = ("})"),
            "norva.dalvo:2:6: got end of file, want primary expression");
}

TEST(RecipeBundle, RefusesWhatIsNoObject) {
  EXPECT_EQ(prepare_failure("[1]"), "recipe bundle must be a JSON object");
  EXPECT_EQ(prepare_failure(R"("text")"), "recipe bundle must be a JSON object");
  // This text fails in the JSON reader, before the object check, and the reader's message still
  // arrives as a RecipeBundleError.
  EXPECT_EQ(prepare_failure("{nope"), "key must be a string at line 1 column 2");
}

class PublishTest : public testing::CatalogTest {};

TEST_F(PublishTest, StoresTheNewActiveVersionOrNothing) {
  const PublishedRecipe first = publish_recipe_bundle(local, R"({"name":"A"})", "cu", "auto", "k");
  EXPECT_EQ(json::to_json(first),
            R"({"recipeId":"cu:auto:k:1.0.0","institutionId":"cu","productKey":"auto",)"
            R"("recipeKey":"k","name":"A","version":"1.0.0","sha256":")" +
                first.sha256 + "\"}");
  // Same scope and key with a new version, so this one must take over as the active recipe.
  publish_recipe_bundle(local, R"({"name":"A","version":"2"})", "cu", "auto", "k");

  try {
    publish_recipe_bundle(local, "[]", "cu", "auto", "k");
    FAIL() << "published an array";
  } catch (const sdk::SdkError& e) {
    // Publishing reports the refusal as an SdkError with a prefix, where preparing alone throws
    // RecipeBundleError with the bare message.
    EXPECT_EQ(e.kind(), sdk::SdkErrorKind::WorkflowRun);
    EXPECT_STREQ(e.what(), "workflow run failed: recipe bundle must be a JSON object");
  }
  [](CatalogStore& db) {
    const auto active = db.list_active_recipes();
    // Stops the lambda before active[0] is read from an empty list.
    ASSERT_EQ(active.size(), 1u);
    EXPECT_EQ(active[0].version, "2");
    // Two published versions still count as one scope for the key.
    EXPECT_EQ(db.recipe_key_scopes("k").size(), 1u);
  }(local);
}

}  // namespace
}  // namespace norva::catalog
