/*
 * Covers plugin manifests, their quick tools and skills from JSON text through validation to the
 * key and value rows stored in a plugin file. The validation tables take a value that passes,
 * apply one edit and compare the full message, with "ok" for acceptance. The validators also
 * change what they are given, trimming text and filling blanks, so each case builds its own value.
 * The row tests validate before writing rows, then parse the rows back and expect an equal
 * manifest.
 */
#include "norva-plugins/src/manifest.hpp"
#include "norva-json/src/record.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "norva-json/src/readers.hpp"
#include "norva-plugins/tests/outcome.hpp"

namespace norva::plugins {
namespace {

using test_support::outcome;

// Goes through the JSON reader rather than a plain struct, so members left out get the values the
// reader gives them.
PluginManifest minimal() {
  return json::parse_params<PluginManifest>(R"({"key":"intake","name":"Intake"})");
}

QuickToolArrangement quick(std::string tool, std::string label) {
  QuickToolArrangement q;
  q.tool = std::move(tool);
  q.label = std::move(label);
  return q;
}

TEST(PluginKeyAndGrantRules, IdentifiersAndToolNames) {
  // Begins with the closing quote, since the rejected value is inserted in front of it.
  const std::string key_rule =
      "' must be kebab-case (a-z, 0-9, single hyphens), at most 64 characters";
  struct Case {
    std::string value;
    bool ok;
  };
  // The edges are 64 characters accepted and 65 refused. Hyphens may only stand singly between
  // other characters, and the accented letter fails because only ASCII is allowed.
  for (const Case& c : std::vector<Case>{{"intake-2", true},
                                         {std::string(64, 'a'), true},
                                         {std::string(65, 'a'), false},
                                         {"Intake", false},
                                         {"intake_2", false},
                                         {"-intake", false},
                                         {"intake-", false},
                                         {"in--take", false},
                                         {"", false},
                                         {"caf\xc3\xa9", false}}) {
    EXPECT_EQ(outcome([&] { check_plugin_key("plugin key", c.value); }),
              c.ok ? "ok" : "plugin key '" + c.value + key_rule)
        << c.value;
  }
  // Looser than keys at the front, as a leading underscore or digit passes, but a hyphen is
  // refused where a key would allow it.
  for (const Case& c : std::vector<Case>{{"read_file", true},
                                         {"_x", true},
                                         {"9x", true},
                                         {std::string(64, 'x'), true},
                                         {"Read", false},
                                         {"read-file", false},
                                         {std::string(65, 'x'), false},
                                         {"", false}}) {
    EXPECT_EQ(
        outcome([&] { check_grant_name(c.value); }),
        c.ok ? "ok"
             : "grant '" + c.value + "' must be a snake_case tool name of at most 64 characters")
        << c.value;
  }
}

TEST(PluginManifestJson, DefaultsArrayFormAndWrittenMembers) {
  PluginManifest m = minimal();
  EXPECT_EQ(m.description, "");
  EXPECT_EQ(m.version, "1.0.0");
  EXPECT_EQ(m.base_agent_key, "general-assistant");
  EXPECT_FALSE(m.voice);
  EXPECT_EQ(m.model, std::nullopt);
  EXPECT_EQ(outcome([&] { validate_plugin_manifest(m); }), "ok");
  // Empty strings and lists are written, while unset optional members such as model and voice are
  // left out. Members keep a fixed order starting with key and name, unlike the sorted objects
  // inside meta rows.
  EXPECT_EQ(json::to_json(m),
            R"({"key":"intake","name":"Intake","description":"","version":"1.0.0","tint":"",)"
            R"("icon":"","baseAgentKey":"general-assistant","framing":"","taxonomyIds":[],)"
            R"("recipeKeys":[],"publisher":"","quickTools":[]})");

  // In the array form values are taken by position, and the third is the description. Trailing
  // elements may be missing.
  EXPECT_EQ(json::parse_params<PluginManifest>(R"(["intake","Intake","d"])").description, "d");
  const auto q = json::parse_params<QuickToolArrangement>(R"({"tool":"pay","label":"Pay"})");
  // The JSON member is called `default`, and leaving it out means true.
  EXPECT_TRUE(q.is_default);
  EXPECT_EQ(
      json::to_json(q),
      R"({"tool":"pay","label":"Pay","icon":"","fields":[],"alsoAvailable":[],"default":true})");
  // Null is accepted for an optional member and leaves it unset. For a plain string such as
  // description it is refused, as the table below shows.
  EXPECT_EQ(
      json::parse_params<PluginManifest>(R"({"key":"k","name":"n","model":null,"voice":true})")
          .voice,
      true);

  struct Bad {
    std::string text;
    std::string start;
  };
  // Arrays fail at both ends: one value is too few because name is required, and the long case has
  // 22 values, so after the 21st the reader finds trailing characters. The run of spaces inside it
  // is ordinary JSON white space.
  for (const Bad& bad : std::vector<Bad>{
           {R"({"name":"n"})", "missing field `key`"},
           {R"({"key":"k","name":"n","description":null})", "invalid type: null"},
           {R"(["k"])", "invalid length 1, expected struct PluginManifest with 21 elements"},
           {"[" + std::string(R"("k","n",)") + std::string(20 * 4, ' ') +
                R"("","1","","","g","","","",null,false,null,null,[],[],"",null,[],null,null,1])",
            "trailing characters"},
           {R"(["pay"])", "invalid length 1, expected struct QuickToolArrangement with 7 elements"},
       }) {
    try {
      // The text itself selects the type to read: anything containing "pay" is read as a quick
      // tool, so a manifest case must not contain that word.
      if (bad.text.find("pay") != std::string::npos)
        json::parse_params<QuickToolArrangement>(bad.text);
      else
        json::parse_params<PluginManifest>(bad.text);
      // Reached only when parsing did not throw. It records the failure and lets the other cases
      // run.
      ADD_FAILURE() << bad.text;
    } catch (const json::Error& e) {
      EXPECT_EQ(e.reason().substr(0, bad.start.size()), bad.start) << e.reason();
    }
  }
}

TEST(ValidatePluginManifest, ChecksInOrderWithTheirMessages) {
  struct Case {
    std::string name;
    std::function<void(PluginManifest&)> edit;
    std::string want;
  };
  const std::string accented_60(120, '\0');
  std::string e60;
  // Sixty two-byte characters make 120 bytes, and the name limit of 60 still accepts them, so
  // length is counted in characters.
  for (int i = 0; i < 60; ++i) e60 += "\xc3\xa9";
  // Most cases break one rule, with values on both sides of a limit where that matters. A blank
  // base agent is filled in rather than refused, and "ua" alone passes because it is "ua-" at the
  // front that marks a user assistant. Messages quote the trimmed value, as in 'a b'.
  const std::vector<Case> cases = {
      {"blank base agent becomes the general one",
       [](PluginManifest& m) { m.base_agent_key = "   "; }, "ok"},
      {"user assistant base", [](PluginManifest& m) { m.base_agent_key = "ua-7f3c"; },
       "baseAgentKey must name a catalog agent, not a user assistant"},
      {"ua alone", [](PluginManifest& m) { m.base_agent_key = "ua"; }, "ok"},
      {"key reported trimmed", [](PluginManifest& m) { m.key = " a b "; },
       "plugin key 'a b' must be kebab-case (a-z, 0-9, single hyphens), at most 64 characters"},
      {"blank name", [](PluginManifest& m) { m.name = "  "; }, "a plugin needs a name"},
      {"name of 60", [](PluginManifest& m) { m.name = std::string(60, 'n'); }, "ok"},
      {"name of 61", [](PluginManifest& m) { m.name = std::string(61, 'n'); },
       "plugin name is over 60 characters"},
      {"60 accented characters", [&](PluginManifest& m) { m.name = e60; }, "ok"},
      {"description", [](PluginManifest& m) { m.description = std::string(301, 'd'); },
       "plugin description is over 300 characters"},
      {"spoken framing", [](PluginManifest& m) { m.spoken_framing = std::string(4001, 'f'); },
       "plugin spoken framing is over 4000 characters"},
      {"version with build", [](PluginManifest& m) { m.version = "2.1.0-beta+7"; }, "ok"},
      {"version underscore", [](PluginManifest& m) { m.version = "v1_0"; },
       "plugin version 'v1_0' must be 1–32 characters of letters, digits, '.', '-', '+'"},
      {"version space", [](PluginManifest& m) { m.version = "1.0 beta"; },
       "plugin version '1.0 beta' must be 1–32 characters of letters, digits, '.', '-', '+'"},
      {"version of 33", [](PluginManifest& m) { m.version = std::string(33, '1'); },
       "plugin version '" + std::string(33, '1') +
           "' must be 1–32 characters of letters, digits, '.', '-', '+'"},
      {"64 quick tools",
       [](PluginManifest& m) {
         // The labels differ, L0 to L63, so the rule against repeated arrangements stays out of
         // the way and only the count is tested.
         for (int i = 0; i < 64; ++i) m.quick_tools.push_back(quick("t", "L" + std::to_string(i)));
       },
       "ok"},
      {"65 quick tools",
       [](PluginManifest& m) {
         for (int i = 0; i < 65; ++i) m.quick_tools.push_back(quick("t", "L" + std::to_string(i)));
       },
       "a plugin can arrange at most 64 quick tools"},
      {"one tool two labels",
       [](PluginManifest& m) {
         // An arrangement is identified by tool and label together, so one tool may appear under
         // several labels.
         m.quick_tools = {quick("pay", "Pay"), quick("pay", "Rates")};
       },
       "ok"},
      {"same arrangement twice",
       [](PluginManifest& m) {
         // Labels are compared after trimming, which makes " Pay " equal to "Pay".
         m.quick_tools = {quick("pay", "Pay"), quick("pay", " Pay ")};
       },
       "quickTools arranges 'pay' as 'Pay' twice"},
      {"rows over budget",
       [](PluginManifest& m) {
         // The size counts the bytes of every row's key and value. Three notes of 30000 give
         // 90000, and the keys, the other values and the JSON around the notes add 635, making
         // 90635. The 13 rows are within their limit of 64, so the bytes alone cause the refusal.
         for (int i = 0; i < 3; ++i) {
           QuickToolArrangement q = quick("t", "L" + std::to_string(i));
           q.fixed_input["note"] = json::Value(std::string(30000, 'x'));
           m.quick_tools.push_back(q);
         }
       },
       "manifest is 90635 bytes in 13 rows; the limits are 65536 and 64"},
      {"voice with model",
       [](PluginManifest& m) {
         // Either setting passes alone, as the next two cases show. Only the pair is refused.
         m.voice = true;
         m.model = "m";
       },
       "a voice plugin takes its models from HQ; remove `model`"},
      {"voice alone", [](PluginManifest& m) { m.voice = true; }, "ok"},
      {"model alone", [](PluginManifest& m) { m.model = "m"; }, "ok"},
      {"effort xhigh", [](PluginManifest& m) { m.effort = "xhigh"; }, "ok"},
      {"effort High", [](PluginManifest& m) { m.effort = "High"; },
       "effort 'High' is not one of low|medium|high|xhigh|max"},
      {"theme refusal",
       [](PluginManifest& m) {
         // The theme check's own message is passed on with "theme: " in front. A background
         // without a text colour is enough to trigger it.
         m.theme = AssistantTheme{{{"bg", "#fff"}}, "", {}};
       },
       "theme: setting bg needs text too, so the words stay readable"},
      {"blank taxonomy",
       [](PluginManifest& m) {
         // Items are trimmed before the test, so a single space counts as blank. The same rule and
         // message cover recipe_keys.
         m.taxonomy_ids = {"a", " "};
       },
       "taxonomyIds and recipeKeys cannot contain blanks"},
      {"blank recipe key", [](PluginManifest& m) { m.recipe_keys = {""}; },
       "taxonomyIds and recipeKeys cannot contain blanks"},
  };
  for (const Case& c : cases) {
    PluginManifest m = minimal();
    c.edit(m);
    EXPECT_EQ(outcome([&] { validate_plugin_manifest(m); }), c.want) << c.name;
  }
}

TEST(ValidatePluginManifest, NormalisesInPlace) {
  PluginManifest m = minimal();
  m.key = " intake ";
  m.version = " 1.0 ";
  m.base_agent_key = "   ";
  m.taxonomy_ids = {" loans "};
  // The scrim of 40 does not keep the theme: with no colours and only white space as backdrop,
  // validation drops it altogether.
  m.theme = AssistantTheme{{}, "  \n ", 40};
  validate_plugin_manifest(m);
  EXPECT_EQ(m.key, "intake");
  EXPECT_EQ(m.version, "1.0");
  EXPECT_EQ(m.base_agent_key, "general-assistant");
  EXPECT_EQ(m.taxonomy_ids, std::vector<std::string>{"loans"});
  EXPECT_EQ(m.theme, std::nullopt);  // no colours and a blank backdrop
}

TEST(ValidateQuickTool, StepsAndMessages) {
  struct Case {
    std::function<void(QuickToolArrangement&)> edit;
    std::string want;
  };
  // The tool name is checked first under the grant rule, so that message lacks the "quickTools
  // entry" prefix. The later ones carry the prefix and the trimmed tool name.
  const std::vector<Case> cases = {
      {[](QuickToolArrangement&) {}, "ok"},
      {[](QuickToolArrangement& q) { q.tool = "Lookup"; },
       "grant 'Lookup' must be a snake_case tool name of at most 64 characters"},
      {[](QuickToolArrangement& q) { q.label = " "; }, "quickTools entry 'pay': needs a label"},
      {[](QuickToolArrangement& q) { q.label = std::string(61, 'l'); },
       "quickTools entry 'pay': quick tool label is over 60 characters"},
      {[](QuickToolArrangement& q) { q.icon = "search"; }, "ok"},
      {[](QuickToolArrangement& q) { q.icon = "Search"; },
       "quickTools entry 'pay': icon 'Search' is not one of search, calculator, wallet, image, "
       "sliders"},
      {[](QuickToolArrangement& q) { q.fields = {"Amount"}; },
       "quickTools entry 'pay': field 'Amount' must be a snake_case input name of at most 64 "
       "characters"},
      {[](QuickToolArrangement& q) {
         // The second name is trimmed before the comparison, so " amount " collides with "amount"
         // across the two lists.
         q.fields = {"amount"};
         q.also_available = {" amount "};
       },
       "quickTools entry 'pay': field 'amount' appears twice (fields and alsoAvailable are "
       "disjoint)"},
      {[](QuickToolArrangement& q) {
         // An input is either fixed or offered as a field, never both, and the conflict is found
         // by name whatever the fixed value is.
         q.fields = {"amount"};
         q.fixed_input["amount"] = json::Value(1);
       },
       "quickTools entry 'pay': 'amount' is both fixed and a field"},
      {[](QuickToolArrangement& q) { q.fixed_input[" "] = json::Value(1); },
       "quickTools entry 'pay': fixedInput has a blank key"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // Tool and label start padded. The plain case can pass and the messages can say 'pay' only
    // because validation trims them.
    QuickToolArrangement q = quick(" pay ", " Pay ");
    cases[i].edit(q);
    EXPECT_EQ(outcome([&] { validate_quick_tool(q); }), cases[i].want) << i;
  }
}

TEST(ValidatePluginSkill, StepsAndMessages) {
  struct Case {
    std::function<void(PluginSkill&)> edit;
    std::string want;
  };
  // Gives n references with distinct paths r0, r1 and so on, so the count limit can be reached
  // without meeting the duplicate rule.
  auto refs = [](size_t n) {
    std::vector<SkillRef> out;
    for (size_t i = 0; i < n; ++i) out.push_back({"r" + std::to_string(i), "x"});
    return out;
  };
  const std::string path_rule = "skill 'check': reference path '";
  // Limits are tested at the last accepted and first refused size: a body of 65536 bytes passes
  // and 65537 does not, and 64 references pass where 65 do not. The body and reference contents
  // are measured in bytes, the description in characters.
  const std::vector<Case> cases = {
      {[](PluginSkill&) {}, "ok"},
      {[](PluginSkill& s) { s.name = "Check"; },
       "skill name 'Check' must be kebab-case (a-z, 0-9, single hyphens), at most 64 characters"},
      {[](PluginSkill& s) { s.description = " \n\t "; },
       "skill 'check': needs a description — it is the index line the model sees"},
      {[](PluginSkill& s) { s.description = std::string(1025, 'd'); },
       "skill 'check': description is over 1024 characters"},
      {[](PluginSkill& s) { s.body = " \n "; }, "skill 'check': has an empty body"},
      {[](PluginSkill& s) { s.body = std::string(65536, 'b'); }, "ok"},
      {[](PluginSkill& s) { s.body = std::string(65537, 'b'); },
       "skill 'check': body is over 65536 bytes"},
      {[&](PluginSkill& s) { s.refs = refs(64); }, "ok"},
      {[&](PluginSkill& s) { s.refs = refs(65); },
       "skill 'check': has more than 64 reference files"},
      {[](PluginSkill& s) {
         s.refs = {{"a/./b", ""}};
       },
       path_rule + "a/./b' cannot contain empty, '.', or '..' segments"},
      {[](PluginSkill& s) {
         s.refs = {{"a//b", ""}};
       },
       path_rule + "a//b' cannot contain empty, '.', or '..' segments"},
      {[](PluginSkill& s) {
         // Splitting "a/" at the slash leaves an empty last segment, so a trailing slash is
         // refused by the same rule as "a//b".
         s.refs = {{"a/", ""}};
       },
       path_rule + "a/' cannot contain empty, '.', or '..' segments"},
      {[](PluginSkill& s) {
         s.refs = {{"a/../../x", ""}};
       },
       path_rule + "a/../../x' cannot contain empty, '.', or '..' segments"},
      {[](PluginSkill& s) {
         // A leading slash would also give an empty first segment, yet the message is the one
         // about relative paths, so that check has to run before the segments are looked at.
         s.refs = {{"/a", ""}};
       },
       path_rule + "/a' must be relative and forward-slash separated"},
      {[](PluginSkill& s) {
         s.refs = {{"a\\b", ""}};
       },
       path_rule + "a\\b' must be relative and forward-slash separated"},
      {[](PluginSkill& s) {
         // The empty content is accepted as well: a skill needs a body, but a reference file may
         // be empty.
         s.refs = {{std::string(256, 'p'), ""}};
       },
       "ok"},
      {[](PluginSkill& s) {
         s.refs = {{std::string(257, 'p'), ""}};
       },
       path_rule + std::string(257, 'p') + "' must be 1–256 characters"},
      {[](PluginSkill& s) {
         s.refs = {{"big", std::string(2097152, 'x')}};
       },
       "ok"},
      {[](PluginSkill& s) {
         s.refs = {{"big", std::string(2097153, 'x')}};
       },
       "skill 'check': reference 'big' is over 2097152 bytes"},
      {[](PluginSkill& s) {
         // Duplicates are judged by path alone, since the two contents differ here.
         s.refs = {{"a", ""}, {"a", "x"}};
       },
       "skill 'check': reference 'a' appears twice"},
      {[](PluginSkill& s) { s.featured_tools = {" "}; },
       "skill 'check': featuredTools cannot contain blanks"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // The padded name is trimmed before anything is reported, which is why the messages say
    // 'check'.
    PluginSkill s{" check ", "Checks", "Do it.", {}, {}};
    cases[i].edit(s);
    EXPECT_EQ(outcome([&] { validate_plugin_skill(s); }), cases[i].want) << i;
  }

  // Each run of white space in the description, newlines and tabs included, becomes one space, and
  // the ends are trimmed, so the description stays on one line.
  PluginSkill s{"check", "  Checks\n\tthe  file ", "Do it.", {" run_recipe "}, {}};
  validate_plugin_skill(s);
  EXPECT_EQ(s.description, "Checks the file");
  EXPECT_EQ(s.featured_tools, std::vector<std::string>{"run_recipe"});
}

TEST(ManifestMetaRows, ThirteenRowsRoundTripAndReading) {
  PluginManifest m = minimal();
  validate_plugin_manifest(m);
  const MetaRows rows = manifest_meta_rows(m);
  // Twelve manifest members plus schemaVersion, which is written to the rows but is no manifest
  // field. Empty members still get a row, with lists as "[]", while unset optional ones get none.
  EXPECT_EQ(rows, (MetaRows{{"norva.plugin.baseAgentKey", "general-assistant"},
                            {"norva.plugin.description", ""},
                            {"norva.plugin.framing", ""},
                            {"norva.plugin.icon", ""},
                            {"norva.plugin.key", "intake"},
                            {"norva.plugin.name", "Intake"},
                            {"norva.plugin.publisher", ""},
                            {"norva.plugin.quickTools", "[]"},
                            {"norva.plugin.recipeKeys", "[]"},
                            {"norva.plugin.schemaVersion", "1"},
                            {"norva.plugin.taxonomyIds", "[]"},
                            {"norva.plugin.tint", ""},
                            {"norva.plugin.version", "1.0.0"}}));
  EXPECT_EQ(parse_plugin_manifest(rows), m);

  PluginManifest full = minimal();
  full.voice = true;
  full.effort = "max";
  full.wall = "w";
  full.typed_framing = "typed";
  QuickToolArrangement q = quick("pay", "Pay");
  // Inserted in reverse order, and the nested object below also has b before a, so the expected
  // row shows sorting at both levels.
  q.fixed_input["zeta"] = json::Value(1);
  q.fixed_input["alpha"] = json::parse(R"({"b":1,"a":[true]})");
  full.quick_tools = {q};
  // Both colours are given because a background alone would be refused, and black on white leaves
  // the contrast check nothing to object to.
  full.theme = AssistantTheme{{{"text", "#000"}, {"bg", "#fff"}}, "<svg/>", 10};
  validate_plugin_manifest(full);
  const MetaRows full_rows = manifest_meta_rows(full);
  // Row values are text, so the flag is stored as a word. Reading refuses "yes" in the table
  // below.
  EXPECT_EQ(full_rows.at("norva.plugin.voice"), "true");
  // Members of objects inside a row are in key order.
  EXPECT_EQ(
      full_rows.at("norva.plugin.quickTools"),
      R"([{"alsoAvailable":[],"default":true,"fields":[],"fixedInput":{"alpha":{"a":[true],"b":1},"zeta":1},"icon":"","label":"Pay","tool":"pay"}])");
  EXPECT_EQ(full_rows.at("norva.plugin.theme"),
            R"({"backdrop":"<svg/>","colors":{"bg":"#fff","text":"#000"},"scrim":10})");
  // The optional members must survive too: flag, effort, wall, typed framing, theme and the nested
  // fixed input.
  EXPECT_EQ(parse_plugin_manifest(full_rows), full);

  struct Bad {
    MetaRows edit;
    std::string want;
  };
  // Reading rows is not validation: an empty key is accepted here, though check_plugin_key would
  // refuse it. Rows with unknown names are ignored, with or without the plugin prefix, unlike
  // unknown members in plugin.json.
  for (const Bad& bad : std::vector<Bad>{
           {{{"norva.plugin.voice", "yes"}}, "manifest field 'voice' is 'yes', not true or false"},
           {{{"norva.plugin.quickTools", "[{"}}, "json: EOF while parsing"},
           {{{"norva.plugin.key", ""}, {"norva.plugin.unknown", "x"}, {"other", "y"}}, "ok"},
       }) {
    // Starts from a copy of the valid rows, so each case differs from a readable manifest only by
    // its own edits.
    MetaRows edited = rows;
    for (const auto& [k, v] : bad.edit) edited[k] = v;
    const std::string got = outcome([&] { parse_plugin_manifest(edited); });
    EXPECT_EQ(got.substr(0, bad.want.size()), bad.want);
  }
  // A missing key row is an error even though an empty one passed above: the row must exist,
  // whatever it holds.
  MetaRows no_key = rows;
  no_key.erase("norva.plugin.key");
  EXPECT_EQ(outcome([&] { parse_plugin_manifest(no_key); }), "json: missing field `key`");
}

TEST(ManifestFieldNames, TwentyOneInByteOrder) {
  // Byte order, not the order in which JSON is written. schemaVersion is absent because it exists
  // only as a row. A new manifest member has to be added here in its sorted place.
  const std::vector<std::string_view> want = {
      "baseAgentKey",  "description",   "effort",      "framing",     "icon",      "key",
      "minAppVersion", "model",         "name",        "productLine", "publisher", "quickTools",
      "recipeKeys",    "spokenFraming", "taxonomyIds", "theme",       "tint",      "typedFraming",
      "version",       "voice",         "wall"};
  EXPECT_EQ(manifest_field_names(), want);
}

}  // namespace
}  // namespace norva::plugins
