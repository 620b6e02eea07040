// Version order, the bundle a builder save publishes, and the declarations of a recipe text.
#include <gtest/gtest.h>

#include "norva-browser-sessions/src/builder/recipes.hpp"
#include "norva-browser/src/error.hpp"
#include "norva-catalog/src/bundle_seal.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/value.hpp"
#include "norva-recipe-check/src/changelog.hpp"

namespace norva::browser_sessions {
namespace {

// Checks the builder's helpers on fixed inputs: version order and numbering, the JSON bundle made
// from a script, and the JSON form of a script's declarations. The tests share no state. The
// moment is passed in as a value, so the expected dates do not depend on when the tests run.
TEST(BuilderRecipes, VersionOrder) {
  struct Case {
    std::string a, b;
    bool later;
  };
  // Parts compare as numbers, so 1.10 is later than 1.9, and an extra part wins, so 1.2.0 is later
  // than 1.2. A version with an empty or non-numeric part is not later than a readable one.
  // 18446744073709551615 is the largest unsigned 64-bit value; one more no longer counts as a
  // number, so it is not later than 1.
  const Case cases[] = {
      {"1.10", "1.9", true},
      {"1.9", "1.10", false},
      {"1.2", "1.2", false},
      {"1.2.0", "1.2", true},
      {"1.x", "1", false},
      {"1", "1.x", true},
      {"1.x", "2.y", false},
      {"1..2", "1", false},
      {"2026.12.15.10", "2026.12.15.9", true},
      {"18446744073709551615", "18446744073709551614", true},
      {"18446744073709551616", "1", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_later_version(c.a, c.b), c.later) << c.a << " vs " << c.b;
  // A new day restarts the last part: 3 on the 14th is followed by 1 on the 15th.
  EXPECT_EQ(recipe_check::next_recipe_version("2026.12.14.3", "2026.12.15"), "2026.12.15.1");
  // The UTC day of the moment given, up to its last millisecond.
  const auto midnight = std::chrono::system_clock::time_point(std::chrono::seconds(1797379200));
  EXPECT_EQ(recording_date_stamp(midnight - std::chrono::milliseconds(1)), "2026.12.15");
  EXPECT_EQ(recording_date_stamp(midnight), "2026.12.16");
}

TEST(BuilderRecipes, TheBundleIsSealedOverEveryOtherKey) {
  const std::string script =
      "DOMAINS = [\"bank.example\"]\nbrowser.open(\"https://bank.example/\")\n";
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1797379200));
  const json::Value bundle = json::parse(prepare_recipe_save(script, "Lookup", now));
  std::string keys;
  for (const auto& m : *bundle.as_object()) keys += std::string(m.first) + " ";
  EXPECT_EQ(keys,
            "active construct createdAt id institutionId mode name productKey recipeKey requires "
            "script sha256 spec version ");
  // Without a CHANGELOG the version is 1; the plain script below takes its version from its entry.
  EXPECT_EQ(bundle.find("version")->as_string()->view(), "1");
  EXPECT_EQ(*bundle.find("active")->as_bool(), false);
  EXPECT_EQ(bundle.find("createdAt")->as_string()->view(), "2026-12-16T00:00:00+00:00");
  // The bundle hashed here already holds sha256, so the hash has to leave that key out to equal
  // it.
  EXPECT_EQ(bundle.find("sha256")->as_string()->view(), catalog::bundle_sha256(bundle));
  const json::Value other = json::parse(prepare_recipe_save(script + " ", "Lookup", now));
  EXPECT_NE(bundle.find("sha256")->as_string()->view(), other.find("sha256")->as_string()->view());

  const json::Value plain = json::parse(
      prepare_recipe_save("CHANGELOG = [{\"version\": \"2026.1.2.1\"}]\nx = 1\n", "Plain", now));
  EXPECT_EQ(plain.find("requires"), nullptr);
  EXPECT_EQ(plain.find("version")->as_string()->view(), "2026.1.2.1");
  try {
    (void)prepare_recipe_save("x = (", "Bad", now);
    FAIL();
  } catch (const browser::EngineError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("the recipe does not parse: recipe.star:1:", 0), 0u)
        << e.what();
  }
}

TEST(BuilderRecipes, DeclarationsWriteWhatIsDeclared) {
  // An input with only a label is required and has a null default; hint is written only when
  // declared.
  EXPECT_EQ(
      script_declarations("PARAMS = {\"a\": {\"label\": \"A\"}}\n"),
      R"({"domains":null,"params":[{"name":"a","label":"A","required":true,"default":null}]})");
  EXPECT_EQ(
      script_declarations("DOMAINS = [\"bank.example\"]\nPARAMS = {\"a\": {\"label\": \"A\", "
                          "\"hint\": \"h\", \"default\": \"d\", \"required\": False}}\n"),
      R"({"domains":["bank.example"],"params":[{"name":"a","label":"A","required":false,"default":"d","hint":"h"}]})");
}

}  // namespace
}  // namespace norva::browser_sessions
