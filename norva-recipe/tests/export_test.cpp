/*
 * Pastes recipe exports into read_recipe_export and checks the problem it answers, which of the
 * recipe's names it shows, and the JSON written from the result. The checks run in a fixed order:
 * empty paste, bundle form, capabilities, seal, structure, institution; the first that fails gives
 * the problem. export_text builds a valid bundle, applies a case's changes and seals it last, so a
 * changed bundle still gets past the seal and reaches the later checks. Cases about the seal
 * itself leave it out or edit the text afterwards.
 */
#include "norva-recipe/src/export.hpp"

#include <gtest/gtest.h>

#include "norva-catalog/src/bundle_seal.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::recipe {
namespace {

// The problem texts are compared whole, so a new wording in the reader has to be repeated here.
constexpr std::string_view kEmptyPaste = "Paste the sealed recipe from its export.";
constexpr std::string_view kNotABundle =
    "This isn't a recipe bundle — paste the whole export, from { to }.";
constexpr std::string_view kUnknownCapability =
    "This recipe needs a capability this version of Norva does not know. Update Norva, then "
    "paste it again.";
constexpr std::string_view kBrokenSeal =
    "The recipe's seal doesn't match its contents — it was cut short or edited after sealing. "
    "Copy the export again.";
constexpr std::string_view kBadStructure =
    "This recipe is missing its name or routing, or uses names intake can't file. Export it "
    "again from the recipe workspace.";
constexpr std::string_view kNoInstitution =
    "This workstation hasn't synced an institution yet, so it can't submit recipes.";
constexpr std::string_view kOtherInstitution =
    "This recipe is routed to a different institution than this workstation's. Export it for "
    "this institution and paste it again.";

// A well-formed export: the base members with `changes` applied (a null value removes one),
// sealed unless `seal` is false.
std::string export_text(std::string_view changes = "{}", bool seal = true) {
  // Each member is valid by itself, so a case that changes one member fails for that member alone.
  // The spec key "rules.v1" also shows that a dot is allowed inside a routing name.
  json::Value bundle = json::parse(
      R"({"name":"Income check","recipeKey":"income","version":"1.0.0","institutionId":"cu-1",)"
      R"("productKey":"auto_loan","mode":"declarative","steps":[],"specs":{"rules.v1":{}}})");
  const json::Value changed = json::parse(changes);  // kept: the loop reads its members
  for (const auto& [key, value] : *changed.as_object()) {
    if (value.is_null()) {
      // Null means removal, so this helper can't produce a bundle whose top-level member is JSON
      // null.
      bundle.as_object()->erase(key);
    } else {
      bundle.as_object()->insert_or_assign(key, value);
    }
  }
  // The digest must be taken after the changes, or each changed bundle would stop at the seal
  // check. It is computed before the member is inserted, and replaces a sha256 given in the
  // changes.
  if (seal) bundle.as_object()->insert_or_assign("sha256", catalog::bundle_sha256(bundle));
  return json::to_string(bundle);
}

// The writer adds the quotes and any escapes, so the name is passed raw.
std::string name_json(std::string_view name) {
  std::string out = R"({"name":)";
  json::append_json_string(out, name);
  return out + "}";
}

// Counts units, not bytes: 100 emoji of four bytes each make 400 bytes.
std::string repeat(std::string_view unit, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += unit;
  return out;
}

TEST(ReadRecipeExport, AnswersEachCheckInOrder) {
  // The names are shown once the seal has been verified, even when a later check fails; before
  // that, none of the bundle's members may be repeated back.
  struct Case {
    std::string label;
    std::string paste;
    std::optional<std::string_view> institution;
    std::string_view problem;  // empty: ok
    bool names_shown;
  };
  // Dropping the closing brace leaves text that no longer parses, so it is answered as not a
  // bundle and never reaches the seal.
  const std::string cut = export_text().substr(0, export_text().size() - 1);
  std::string edited = export_text();
  // The text stays valid JSON but keeps the digest of the old name, so only the seal check can
  // catch it.
  edited.replace(edited.find("Income check"), 12, "Income checks");
  // The limits are tested on both sides: 64 characters for a routing name and 200 for the display
  // name. The display name is measured in UTF-16 units, where an astral character takes two, so
  // 100 of them make 200 and pass while 101 make 202 and fail. "*ALL" is accepted as a product key
  // but not as a recipe key. A starlark bundle needs a script that isn't blank, and institution
  // ids are compared with case.
  const Case cases[] = {
      {"only white space", " \n\t\u3000\n", "cu-1", kEmptyPaste, false},
      {"cut before its brace", cut, "cu-1", kNotABundle, false},
      {"a list", "[1]", "cu-1", kNotABundle, false},
      {"capital capability before the seal", export_text(R"({"requires":["Browser"]})", false),
       "cu-1", kUnknownCapability, false},
      {"no seal", export_text("{}", false), "cu-1", kBrokenSeal, false},
      {"edited after sealing", edited, "cu-1", kBrokenSeal, false},
      {"passes", export_text(), "cu-1", "", true},
      {"white space around", "\n  " + export_text() + "\r\n", "cu-1", "", true},
      {"*ALL product", export_text(R"({"productKey":"*ALL"})"), "cu-1", "", true},
      {"*ALL recipe key", export_text(R"({"recipeKey":"*ALL"})"), "cu-1", kBadStructure, true},
      {"version with a space", export_text(R"({"version":"1.0 beta"})"), "cu-1", kBadStructure,
       true},
      {"routing name of 64", export_text(R"({"recipeKey":")" + repeat("a", 64) + R"("})"), "cu-1",
       "", true},
      {"routing name of 65", export_text(R"({"recipeKey":")" + repeat("a", 65) + R"("})"), "cu-1",
       kBadStructure, true},
      {"routing name starting with a dot", export_text(R"({"version":".1"})"), "cu-1",
       kBadStructure, true},
      {"non-ASCII routing name", export_text(R"({"recipeKey":"caf\u00e9"})"), "cu-1", kBadStructure,
       true},
      {"no name", export_text(R"({"name":null})"), "cu-1", kBadStructure, true},
      {"blank name", export_text(R"({"name":" \ufeff "})"), "cu-1", kBadStructure, true},
      {"name with a control character", export_text(R"({"name":"a\u007fb"})"), "cu-1",
       kBadStructure, true},
      {"name of 200", export_text(name_json(repeat("n", 200))), "cu-1", "", true},
      {"name of 201", export_text(name_json(repeat("n", 201))), "cu-1", kBadStructure, true},
      {"name of 100 astral characters", export_text(name_json(repeat("\U0001F600", 100))), "cu-1",
       "", true},
      {"name of 101 astral characters", export_text(name_json(repeat("\U0001F600", 101))), "cu-1",
       kBadStructure, true},
      {"spec key not a routing name", export_text(R"({"specs":{"a b":{}}})"), "cu-1", kBadStructure,
       true},
      {"specs not an object", export_text(R"({"specs":[1]})"), "cu-1", "", true},
      {"declarative without steps",
       export_text(R"({"steps":null,"mode":"starlark",)"
                   R"("script":"x = 1"})"),
       "cu-1", "", true},
      {"starlark with a blank script",
       export_text(R"({"steps":null,"mode":"starlark","script":" \n "})"), "cu-1", kBadStructure,
       true},
      {"unknown mode", export_text(R"({"mode":"other"})"), "cu-1", kBadStructure, true},
      {"mode not a string", export_text(R"({"mode":1})"), "cu-1", kBadStructure, true},
      {"never synced", export_text(), std::nullopt, kNoInstitution, true},
      {"synced empty", export_text(), "", kNoInstitution, true},
      {"structure before institution", export_text(R"({"version":""})"), std::nullopt,
       kBadStructure, true},
      {"institution differs by case", export_text(), "CU-1", kOtherInstitution, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const RecipeSubmissionCheck check = read_recipe_export(c.paste, c.institution);
    EXPECT_EQ(check.ok, c.problem.empty());
    EXPECT_EQ(check.problem.value_or(""), c.problem);
    // Either member is enough, because a bundle that fails for its missing name still shows its
    // recipe key.
    EXPECT_EQ(check.recipe_key.has_value() || check.name.has_value(), c.names_shown);
    if (!c.names_shown) {
      EXPECT_FALSE(check.version || check.institution_id || check.product_key || check.sha256);
    }
  }
}

TEST(ReadRecipeExport, WritesItsMembersInOrder) {
  // Absent members are written as null instead of being left out, and the member order is part of
  // the expected text.
  EXPECT_EQ(json::to_json(read_recipe_export("", "cu-1")),
            R"({"ok":false,"problem":"Paste the sealed recipe from its export.","name":null,)"
            R"("recipeKey":null,"version":null,"institutionId":null,"productKey":null,)"
            R"("sha256":null})");
  // A version that fails the structure check is written as null, while the members that are in
  // order keep their values.
  const std::string text = export_text(R"({"version":""})");
  const RecipeSubmissionCheck check = read_recipe_export(text, "cu-1");
  // The string must be copied here, since the parsed value it belongs to is a temporary that ends
  // with this statement.
  const std::string stamp = *json::parse(text).find("sha256")->as_string();
  // The message is joined in without escaping, which works only while it holds no double quote or
  // backslash.
  EXPECT_EQ(json::to_json(check),
            R"({"ok":false,"problem":")" + std::string(kBadStructure) +
                R"(","name":"Income check","recipeKey":"income","version":null,)"
                R"("institutionId":"cu-1","productKey":"auto_loan","sha256":")" +
                stamp + R"("})");
}

}  // namespace
}  // namespace norva::recipe
