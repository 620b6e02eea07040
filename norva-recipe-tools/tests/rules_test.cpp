// The recipe tools' own rules over plain values and a host that answers what each test needs:
// version texts and CHANGELOG entries, form keys and tokens, role bindings, image counts, the
// batch report's texts, the recipe listing, the guide's tools, themes, plugin skills, and
// run_recipe's form paths.
#include <gtest/gtest.h>

#include <regex>

#include "norva-catalog/testing/unscripted_catalog_hosts.hpp"
#include "norva-chat/src/tools/form_widget.hpp"
#include "norva-chat/testing/unscripted_host.hpp"
#include "norva-crypto/src/hash.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-notebooks/src/notebook_list_host.hpp"
#include "norva-plugins/src/read.hpp"
#include "norva-recipe-check/src/changelog.hpp"
#include "norva-recipe-tools/src/group_batch.hpp"
#include "norva-recipe-tools/src/image_tools.hpp"
#include "norva-recipe-tools/src/interface_tools.hpp"
#include "norva-recipe-tools/src/list_recipes.hpp"
#include "norva-recipe-tools/src/load_skill.hpp"
#include "norva-recipe-tools/src/recipe_common.hpp"
#include "norva-recipe-tools/src/recipe_drafts.hpp"
#include "norva-recipe-tools/src/run_bundle.hpp"
#include "norva-recipe-tools/src/run_recipe.hpp"
#include "norva-recipe-tools/src/set_theme.hpp"

namespace norva::recipe_tools {
namespace {

using json::Value;

// Runs a tool with a stop token that never fires and keeps only the text, so tests that need the
// widget call the tool directly.
std::string call_text(const chat::ToolHandle& tool, std::string_view input,
                      const chat::ChatContext& context) {
  return tool->call(json::parse(input), context, {}).text;
}

// Pins the whole text word for word, so a new or reworded field type has to be changed here as
// well.
TEST(RecipeToolRules, FieldTypeHintsAreTheFixedList) {
  EXPECT_EQ(field_type_hints(),
            "vin \u2014 17-character vehicle identification number; excludes the letters I, O "
            "and Q; money \u2014 a currency amount as printed, e.g. $15,696.02; percent \u2014 a "
            "rate as printed, e.g. 10.60%; zip \u2014 a 5- or 9-digit US ZIP code; state \u2014 a "
            "two-letter US state code");
}

TEST(RecipeToolRules, NextRecipeVersion) {
  // A version of the given day has its last number raised by one; all else starts again at 1 for
  // that day. "+3" is read as 3. 4294967295 is the largest 32-bit value and stays as it is instead
  // of wrapping to 0, while 4294967296 no longer fits, is not read as a number and so restarts at
  // 1.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2026.03.07.9", "2026.03.07.10"},
      {"2026.03.06.4", "2026.03.07.1"},
      {"2026.03.07.+3", "2026.03.07.4"},
      {"2026.03.07.4294967295", "2026.03.07.4294967295"},
      {"2026.03.07.4294967296", "2026.03.07.1"},
      {"2026.03.07.-3", "2026.03.07.1"},
      {"2026.03.07.", "2026.03.07.1"},
      {"2026.03.07.x", "2026.03.07.1"},
      {"1", "2026.03.07.1"},
      {"2026.03.07", "2026.03.07.1"},
  };
  for (const auto& [previous, next] : cases) {
    EXPECT_EQ(recipe_check::next_recipe_version(previous, "2026.03.07"), next) << previous;
  }
}

TEST(RecipeToolRules, NewestChangelogVersionIsTheFirstEntryOfTheLastAssignment) {
  // The last assignment decides even when its list is empty, so the "3" before it is not used as a
  // fallback. Only the first entry is read: with the number 5 there, the valid "6" behind it is
  // not reached. A tuple in place of the list gives none.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"x = 1\n", std::nullopt},
      {"CHANGELOG = [{\"version\": \"2\", \"note\": \"b\"}, {\"version\": \"1\"}]\n", "2"},
      {"CHANGELOG = [{\"note\": \"a\", \"version\": \"3\"}]\nCHANGELOG = [{\"version\": \"4\"}]\n",
       "4"},
      {"CHANGELOG = [{\"version\": \"3\"}]\nCHANGELOG = []\n", std::nullopt},
      {"CHANGELOG = [{\"version\": 5}, {\"version\": \"6\"}]\n", std::nullopt},
      {"CHANGELOG = ({\"version\": \"7\"},)\n", std::nullopt},
  };
  for (const auto& [script, version] : cases) {
    EXPECT_EQ(recipe_check::newest_changelog_version(script), version) << script;
  }
}

TEST(RecipeToolRules, FormKeysAndTokens) {
  for (const std::string& key :
       std::vector<std::string>{"amount", "Loan_2", std::string(64, 'a')}) {
    EXPECT_EQ(form_key_to_input(key), key);
  }
  // Both length limits are crossed here, at 0 and 65 characters. The accented key fails because
  // its letters are not ASCII.
  for (const std::string& key : std::vector<std::string>{"", std::string(65, 'a'), "loan-amount",
                                                         "a b", "a.b", "\u00e9t\u00e9"}) {
    EXPECT_EQ(form_key_to_input(key), std::nullopt) << key;
  }
  // The run form's token counts nanoseconds and shares its counter with the other form tools.
  platform::ManualEnv env(std::chrono::system_clock::time_point(std::chrono::nanoseconds(1234)));
  const std::string first = form_token(env);
  // Takes one number from the shared counter between the two tokens, which is why the second
  // token's number is 2 above the first's.
  const std::string id = chat::next_form_id(env);
  const std::string second = form_token(env);
  std::smatch m1;
  std::smatch m2;
  // The clock stands still at 1234 nanoseconds, so the digits after "f1234" are the counter alone
  // and can be compared as numbers.
  ASSERT_TRUE(std::regex_match(first, m1, std::regex("f1234([0-9]+)")));
  ASSERT_TRUE(std::regex_match(second, m2, std::regex("f1234([0-9]+)")));
  EXPECT_EQ(std::stoull(m2[1]), std::stoull(m1[1]) + 2) << id;
  // A time before the epoch must give 0, since a negative count would put a minus sign into the
  // token.
  platform::ManualEnv before_epoch(std::chrono::system_clock::time_point(-std::chrono::seconds(5)));
  EXPECT_TRUE(form_token(before_epoch).starts_with("f0"));
}

TEST(RecipeToolRules, ContextRoleBindings) {
  using Checked = std::variant<std::pair<std::string, std::string>, std::string>;
  // Success gives the role with the source id trimmed of its outer spaces; a refusal gives the
  // text for the model in the variant's other alternative.
  EXPECT_EQ(check_context_roles("loan-new-report", json::parse(R"("  src-1 ")")),
            (Checked{std::make_pair("loan-new-report", "src-1")}));
  // Hyphens may only stand between non-empty parts, so "loan--new" and "-loan" fail, as do a
  // capital letter, an empty name and 65 characters. The refusal quotes the role, so an empty one
  // still shows as "".
  for (const std::string& role :
       std::vector<std::string>{"Loan", "loan--new", "", "-loan", std::string(65, 'a')}) {
    EXPECT_EQ(check_context_roles(role, json::parse(R"("s")")),
              Checked{std::string("Nothing ran: " + json::debug_quoted(role) +
                                  " is not a role name (lowercase letters, digits and -).")})
        << role;
  }
  // The role is valid here, so the refusal is about the source: a text that is blank once trimmed,
  // a number and a null all get the same answer.
  for (const std::string value : {R"("   ")", "7", "null"}) {
    EXPECT_EQ(
        check_context_roles("core", json::parse(value)),
        Checked{"Nothing ran: bind \"core\" to a sourceId string from list_context_sources."});
  }
}

TEST(RecipeToolRules, ImageCounts) {
  // A whole number is accepted in several spellings: 4, 4.0, "+3" and " 12 ". The long digit
  // string is 2^64, one more than 64 bits hold, and gives none instead of wrapping to 0. A lone
  // "+" has no digits and gives none too.
  const std::vector<std::pair<std::string, std::optional<uint64_t>>> cases = {
      {R"({"count":4})", 4},
      {R"({"count":4.0})", 4},
      {R"({"count":"+3"})", 3},
      {R"({"count":" 12 "})", 12},
      {R"({"count":"-3"})", std::nullopt},
      {R"({"count":2.5})", std::nullopt},
      {R"({"count":-1})", std::nullopt},
      {R"({"count":"+"})", std::nullopt},
      {R"({"count":""})", std::nullopt},
      {R"({"count":"18446744073709551616"})", std::nullopt},
      {R"({"count":true})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& [input, count] : cases)
    EXPECT_EQ(image_count_arg(json::parse(input)), count) << input;
  // Counts are pulled into the range 1 to 10 rather than refused: 0 becomes 1 and 50 becomes 10.
  EXPECT_EQ(clamp_image_count(0), 1);
  EXPECT_EQ(clamp_image_count(10), 10);
  EXPECT_EQ(clamp_image_count(50), 10);

  // The saved defaults win over what the model asks for, and the note tells it so. It appears only
  // when the saved value is a valid choice and differs from the request.
  const Value saved = json::parse(R"({"aspect_ratio":"16:9","count":4,"quality":"ultra"})");
  EXPECT_EQ(image_override_note("aspect_ratio", json::parse(R"({"aspect_ratio":"1:1"})"), saved),
            "aspect_ratio 16:9 (you asked for 1:1)");
  EXPECT_EQ(image_override_note("count", json::parse(R"({"count":2})"), saved),
            "count 4 (you asked for 2)");
  // A saved value that is no choice never overrides; the same value is no override.
  EXPECT_EQ(image_override_note("quality", json::parse(R"({"quality":"low"})"), saved),
            std::nullopt);
  // The values are compared after reading them as counts, so the text "4" equals the saved number
  // 4.
  EXPECT_EQ(image_override_note("count", json::parse(R"({"count":"4"})"), saved), std::nullopt);
}

TEST(RecipeToolRules, BatchReportTexts) {
  // Whole values lose their fraction, negative zero loses its sign, and 1e15 is written out in
  // digits rather than with an exponent.
  EXPECT_EQ(number_text(2.5), "2.5");
  EXPECT_EQ(number_text(3.0), "3");
  EXPECT_EQ(number_text(-0.0), "0");
  EXPECT_EQ(number_text(1e15), "1000000000000000");
  EXPECT_EQ(number_text(0.1), "0.1");
  // A raw pipe or line break would split the Markdown table row, so the first is escaped and the
  // second becomes a space.
  EXPECT_EQ(escape_cell("x|y\nz"), "x\\|y z");
  // Control characters become spaces, including U+0085, which lies outside ASCII. The limit is 160
  // characters: 161 are cut to 160 and get an ellipsis, while exactly 160 stay untouched.
  EXPECT_EQ(clip_detail("a\tb\u0085c"), "a b c");
  EXPECT_EQ(clip_detail(std::string(161, 'x')), std::string(160, 'x') + "\u2026");
  EXPECT_EQ(clip_detail(std::string(160, 'x')), std::string(160, 'x'));

  // Entries c and d share the status "error" and differ only in the trash flag, which shows that
  // being in the trash outranks the import status. "e" is not in the library and so counts as
  // missing.
  std::vector<notebooks::NotebookListEntry> library(4);
  library[0].id = "a";
  library[0].status = "analyzed";
  library[1].id = "b";
  library[1].status = "processing";
  library[2].id = "c";
  library[2].status = "error";
  library[3].id = "d";
  library[3].status = "error";
  library[3].trashed = true;
  EXPECT_EQ(readiness_of(library, "a"), Readiness::Ready);
  EXPECT_EQ(readiness_of(library, "b"), Readiness::Importing);
  EXPECT_EQ(readiness_of(library, "c"), Readiness::IngestError);
  EXPECT_EQ(readiness_of(library, "d"), Readiness::Trashed);
  EXPECT_EQ(readiness_of(library, "e"), Readiness::Missing);
}

TEST(RecipeToolRules, RecipeListText) {
  EXPECT_EQ(recipe_list_text({}), "No recipes are available on this install.");
  // Quotes inside a recipe's name are not escaped, so the listing shows them nested within the
  // quotes around the name.
  EXPECT_EQ(recipe_list_text({{"income", "Income \"check\"", "1.2", "*ALL", "*ALL"}}),
            "1 recipe(s) available:\n  \u2022 income \u2014 \"Income \"check\"\" v1.2 (product "
            "*ALL) \u2014 read: recipe://income\n");
}

TEST(RecipeToolRules, SupportTicketChecksInOrder) {
  const chat::ToolHandle tool = make_file_support_ticket(chat::ToolVariant::Standard);
  const chat::ChatContext context;
  // A missing detail leaves the key out of the input altogether, which lets a case show that a
  // ticket can be drafted without one.
  auto ticket = [&](std::string area, std::string severity, std::string summary,
                    std::optional<std::string> detail) {
    Value input = Value::object();
    input["area"] = area;
    input["severity"] = severity;
    input["summary"] = summary;
    if (detail) input["detail"] = *detail;
    return call_text(tool, json::to_string(input), context);
  };
  const std::string areas =
      "ingest, notebooks, chat, recipes, integrations, reports, settings, updates, performance, "
      "other";
  const std::string ok =
      "Drafted a blocked ticket about chat. Show the person the draft; they "
      "file it from the support panel, and nothing is sent until they do.";
  // Builds the expected refusal from the measured length and the limit, so each case states both
  // numbers.
  auto too_long = [](std::string label, size_t length, size_t limit) {
    return "The " + label + " is too long: " + std::to_string(length) +
           " UTF-16 code units, over the limit of " + std::to_string(limit) + ". Shorten the " +
           label + " and call again; no ticket was drafted.";
  };
  // One character outside the basic plane takes two UTF-16 units: with 119 letters it makes 121,
  // over the limit of 120, although it is only 120 characters.
  const std::string emoji = "\U0001F600";
  // Earlier checks hide later ones: the first case has a bad area and a bad severity, and only the
  // area is reported. Area and severity must match exactly, without trimming or case folding. The
  // summary is trimmed before it is measured, so 120 letters between spaces pass, while 121 do
  // not. A detail of 4000 units passes and 4001 fails, where the message calls it the description.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {ticket("Chat", "nope", "s", "d"),
       "Unknown area 'Chat' \u2014 no ticket was drafted. Valid areas: " + areas + "."},
      {ticket(" chat", "blocked", "s", "d"),
       "Unknown area ' chat' \u2014 no ticket was drafted. Valid areas: " + areas + "."},
      {ticket("chat", "Blocked", "s", "d"),
       "Unknown severity 'Blocked' \u2014 no ticket was drafted. Valid values: blocked, "
       "degraded, question."},
      {ticket("chat", "blocked", " \t", "d"),
       "No summary given \u2014 no ticket was drafted. Call again with a one-line summary."},
      {ticket("chat", "blocked", "  " + std::string(120, 's') + "  ", std::nullopt), ok},
      {ticket("chat", "blocked", std::string(121, 's'), "d"), too_long("summary", 121, 120)},
      {ticket("chat", "blocked", emoji + std::string(119, 's'), "d"),
       too_long("summary", 121, 120)},
      {ticket("chat", "blocked", "s", std::string(4000, 'd')), ok},
      {ticket("chat", "blocked", "s", std::string(4001, 'd')), too_long("description", 4001, 4000)},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(RecipeToolRules, HighlightUiAnchors) {
  const chat::ToolHandle tool = make_highlight_ui(chat::ToolVariant::Standard);
  const chat::ChatContext context;
  EXPECT_EQ(call_text(tool, R"({"anchor":"chat-send","note":"x"})", context),
            "Highlighted chat-send in the app. Point the person to it in your answer.");
  // A note that is not a text is ignored, so the answer equals that of a call without one.
  EXPECT_EQ(call_text(tool, R"({"anchor":"chat-send","note":{"a":1}})", context),
            call_text(tool, R"({"anchor":"chat-send"})", context));
  auto unknown = [](std::string anchor) {
    return "Unknown anchor '" + anchor +
           "' \u2014 nothing was highlighted. Answer in prose instead.";
  };
  // Anchors match exactly, case and spaces included. A missing anchor and one that is not a text
  // are both read as the empty string and refused in the same way.
  for (const auto& [input, anchor] : std::vector<std::pair<std::string, std::string>>{
           {R"({"anchor":"Chat-Send"})", "Chat-Send"},
           {R"({"anchor":" chat-send"})", " chat-send"},
           {R"({"anchor":"chat_send"})", "chat_send"},
           {R"({})", ""},
           {R"({"anchor":5})", ""}}) {
    EXPECT_EQ(call_text(tool, input, context), unknown(anchor)) << input;
  }
  const chat::ToolDefinition definition = tool->definition();
  // Pins the number of anchors offered to the model, so adding or removing one means changing this
  // count; the check below also fixes which anchor is described last.
  EXPECT_EQ(
      definition.input_schema.find("properties")->find("anchor")->find("enum")->as_array()->size(),
      19u);
  EXPECT_TRUE(definition.description.ends_with(
      "- source-notebook-chip: Chat workspace \u2014 chip that pins a source notebook to ground "
      "the chat"));
}

// Stands in for the stored theme of one assistant across several calls, with a count of write
// attempts and an optional failure for the writer to report.
struct ThemeRun {
  std::optional<plugins::AssistantTheme> stored;
  int writes = 0;
  std::optional<std::string> write_error;
};

// Builds a new tool for each call, so the only thing carried from one call to the next is `run`.
// The callbacks refer to it, which is sound because the tool is gone when the call returns.
std::string set_theme(ThemeRun& run, std::string_view input) {
  auto hooks = std::make_shared<chat::AssistantThemeCallbacks>();
  hooks->read = [&run] { return run.stored; };
  hooks->write =
      [&run](std::optional<plugins::AssistantTheme> theme) -> std::optional<std::string> {
    // Counted before the failure check, so an attempt that fails counts too, while `stored`
    // changes only after a success.
    ++run.writes;
    if (run.write_error) return run.write_error;
    run.stored = std::move(theme);
    return std::nullopt;
  };
  return call_text(make_set_theme(hooks), input, chat::ChatContext{});
}

// The steps share one stored theme and depend on their order: each edit merges into what the calls
// before it left behind.
TEST(RecipeToolRules, SetThemeMergesChecksAndClears) {
  const std::string cleared = "Theme cleared; the conversation is back to the app's own look.";
  ThemeRun run;
  // The capitals in #0B1530 come back in lower case although the tool copies the text as given, so
  // the theme check also rewrites colours in place. The answer therefore has to be worded after
  // the check. No scrim was passed, hence the 70% default.
  EXPECT_EQ(set_theme(run, R"({"colors":{"bg":"#0B1530","text":"#e8ecf6"},"backdrop":")" +
                               std::string(2048, 'x') + R"("})"),
            "Theme saved and showing now (colours: bg #0b1530, text #e8ecf6; backdrop: 2048 "
            "bytes, scrim 70%). The user can reset it from the assistant's settings.");
  // A refusal leaves the stored theme as it was and writes nothing.
  const plugins::AssistantTheme saved = *run.stored;
  // The last case sets only a white ground. It is refused because the stored text colour #e8ecf6
  // is merged in and is almost as light, which gives the contrast of 1.2:1.
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {R"({"colors":{"bg":12}})", "Not saved: the colour for bg must be a string."},
      {R"({"colors":["#fff"]})", "Not saved: colors must be an object of token to colour."},
      {R"({"backdrop":7})", "Not saved: backdrop must be a string."},
      {R"({"scrim":96})", "Not saved: scrim must be a whole number from 0 to 95."},
      {R"({"scrim":-1})", "Not saved: scrim must be a whole number from 0 to 95."},
      {R"({"scrim":50.5})", "Not saved: scrim must be a whole number from 0 to 95."},
      {R"({"scrim":"50"})", "Not saved: scrim must be a whole number from 0 to 95."},
      {R"({"colors":{"bg":"#ffffff"}})",
       "Not saved: text on bg has contrast 1.2:1; it needs at least 4.5:1. Fix it and call "
       "set_theme again."},
  };
  for (const auto& [input, answer] : refusals) EXPECT_EQ(set_theme(run, input), answer) << input;
  // The one write is the first save; none of the refusals reached the writer.
  EXPECT_EQ(run.writes, 1);
  EXPECT_EQ(run.stored, saved);

  // --Accent names accent; a null scrim keeps the scrim; colours only: no backdrop part.
  EXPECT_EQ(
      set_theme(
          run,
          R"({"backdrop":"","colors":{"--Accent":"#ffcc00","accent-fg":"#000"},"scrim":null})"),
      "Theme saved and showing now (colours: accent #ffcc00, accent-fg #000, bg #0b1530, "
      "text #e8ecf6). The user can reset it from the assistant's settings.");
  // A reset with a scrim alone clears the theme; so does an empty backdrop on a backdrop-only
  // theme. A reset given as a string is none.
  EXPECT_EQ(set_theme(run, R"({"reset":true,"scrim":40})"), cleared);
  // The clear reached the writer as an empty optional, not as a theme with nothing in it.
  EXPECT_EQ(run.stored, std::nullopt);
  EXPECT_EQ(set_theme(run, R"({"backdrop":"<svg></svg>"})"),
            "Theme saved and showing now (backdrop: 11 bytes, scrim 70%). The user can reset it "
            "from the assistant's settings.");
  // The stored backdrop survives, which shows that "yes" did not reset; only the scrim moved from
  // the default to 40.
  EXPECT_EQ(set_theme(run, R"({"reset":"yes","scrim":40})"),
            "Theme saved and showing now (backdrop: 11 bytes, scrim 40%). The user can reset it "
            "from the assistant's settings.");
  EXPECT_EQ(set_theme(run, R"({"backdrop":""})"), cleared);

  // Set last because it makes each later write fail. The writer's reason is passed on inside the
  // usual "Not saved" sentence.
  run.write_error = "no user assistant 'ua-1'";
  EXPECT_EQ(set_theme(run, R"({"backdrop":"<svg></svg>"})"),
            "Not saved: no user assistant 'ua-1'.");
}

TEST(RecipeToolRules, LoadSkillFromAnInMemoryPlugin) {
  auto plugin = std::make_shared<plugins::PluginFile>();
  plugins::PluginSkill intake;
  intake.name = "Intake";
  intake.body = "How to take a loan in.";
  // The sizes sit around the 65536-byte limit. exact.md just fits. long.md has 65537 bytes because
  // its last letter takes two, and a cut at 65536 would split that letter. logo.png is given its
  // length of 9 explicitly, and its bytes are not valid UTF-8.
  intake.refs = {{"checklist.md", "1. ID\n"},
                 {"exact.md", std::string(65536, 'e')},
                 {"long.md", std::string(65535, 'l') + "\u00e9"},
                 {"logo.png", std::string("\x89PNG\r\n\x1a\n\xff", 9)}};
  plugins::PluginSkill bare;
  bare.name = "Closing";
  bare.body = "Close it.";
  plugin->skills = {intake, bare};
  std::vector<std::pair<std::string, std::string>> loads;
  // The hook receives views, so the pairs copy them into strings that can still be compared after
  // the calls.
  auto hook = std::make_shared<chat::SkillLoadedHook>(
      [&](std::string_view key, std::string_view skill) { loads.emplace_back(key, skill); });
  const chat::ToolHandle tool = make_load_skill("desk", plugin, hook);
  const chat::ChatContext context;

  // The name is trimmed but keeps its case: "  Intake " is found, while "intake" below is not.
  EXPECT_EQ(call_text(tool, R"({"name":"  Intake "})", context), "How to take a loan in.");
  EXPECT_EQ(call_text(tool, R"({"name":"Intake","reference":5})", context),
            "How to take a loan in.");
  EXPECT_EQ(call_text(tool, R"({"name":"Intake","reference":null})", context),
            "How to take a loan in.");
  // A reference that is a number or null counts as absent, so all three calls returned the skill's
  // body and each reported one load.
  EXPECT_EQ(loads, (std::vector<std::pair<std::string, std::string>>(3, {"desk", "Intake"})));
  EXPECT_EQ(call_text(tool, R"({"name":"intake"})", context),
            "No skill named 'intake'. Available: Intake, Closing.");
  EXPECT_EQ(call_text(tool, R"({"name":"Intake","reference":" checklist.md "})", context),
            "1. ID\n");
  EXPECT_EQ(call_text(tool, R"({"name":"Intake","reference":"exact.md"})", context),
            std::string(65536, 'e'));
  // The cut moves back to the last whole character, so 65535 bytes are shown, and the note gives
  // both the shown and the full size.
  EXPECT_EQ(call_text(tool, R"({"name":"Intake","reference":"long.md"})", context),
            std::string(65535, 'l') + "\n\n[reference truncated: 65535 of 65537 bytes shown]");
  EXPECT_EQ(call_text(tool, R"({"name":"Intake","reference":"logo.png"})", context),
            "Reference 'logo.png' is binary (9 bytes) and cannot be shown as text.");
  // Unlike null, an empty text is taken as a reference name, and the lookup fails with the list of
  // names that exist.
  EXPECT_EQ(
      call_text(tool, R"({"name":"Intake","reference":""})", context),
      "Skill 'Intake' has no reference ''. It has: checklist.md, exact.md, long.md, logo.png.");
  EXPECT_EQ(call_text(tool, R"({"name":"Closing","reference":"checklist.md"})", context),
            "Skill 'Closing' has no reference 'checklist.md'. It has: none.");
  EXPECT_EQ(loads.size(), 3u);  // references are not loads

  // A tool without a load hook still works, and a plugin without skills leaves the list of names
  // empty.
  EXPECT_EQ(call_text(make_load_skill("empty", std::make_shared<plugins::PluginFile>(), nullptr),
                      R"({"name":"Intake"})", context),
            "No skill named 'Intake'. Available: .");
  // The plugin lookups beneath the tool are just as exact, and they report a miss as a null
  // pointer or an empty optional rather than by throwing.
  EXPECT_EQ(plugins::find_plugin_skill(*plugin, "intake"), nullptr);
  EXPECT_EQ(plugins::find_skill_reference(*plugin, "Closing", "checklist.md"), std::nullopt);
}

// The catalog's answer for one recipe whose script declares `params`.
class CatalogHost final : public chat::testing::UnscriptedChatHost,
                          public catalog::testing::UnscriptedCatalogHost {
 public:
  // Registers the object as its own catalog host, unowned, which is how the tool finds it through
  // the context's host pointer.
  CatalogHost() { chat::testing::provide_unowned<catalog::CatalogHost>(*this, *this); }

  std::string script;
  // Answers any key with the current `script`, so a test changes the recipe by assigning that
  // field between calls. The bundle is stored as JSON text inside the entry, so a reader has to
  // parse it separately.
  std::optional<json::Value> host_get_recipe(std::string_view key, std::optional<std::string_view>,
                                             std::stop_token) override {
    Value bundle = Value::object();
    bundle["mode"] = "starlark";
    bundle["script"] = script;
    Value entry = Value::object();
    entry["recipeKey"] = key;
    // The two spaces are deliberate test data: messages repeat the name as it is, while the form's
    // label and lead show it with a single space.
    entry["name"] = "Income  check";
    entry["bundleJson"] = json::to_string(bundle);
    return entry;
  }
};

TEST(RecipeToolRules, RunRecipeFormPaths) {
  CatalogHost host;
  chat::ChatContext context;
  context.host = &host;
  const chat::ToolHandle tool = make_run_recipe({"income", "assets"});
  // Holds the context by reference, so changing `spoken` between calls takes effect in the next
  // one.
  auto run = [&](std::string_view input) { return tool->call(json::parse(input), context, {}); };

  // Keys match by exact case, and a missing key is treated as an empty one. Both are refused
  // before the catalog is needed, as the host has no script yet.
  EXPECT_EQ(run(R"({"recipeKey":"Income","form":true})").text,
            "\"Income\" is not one of this assistant's recipes: income, assets.");
  EXPECT_EQ(run(R"({})").text, "\"\" is not one of this assistant's recipes: income, assets.");

  host.script = "x = 1\n";
  context.spoken = true;
  const std::string spoken =
      "No form is drawn on a call, where it cannot be filled in: ask for the values instead.";
  // This script declares no inputs either, yet the answer is about the call, so the spoken check
  // comes before the one for a recipe without inputs.
  EXPECT_EQ(run(R"({"recipeKey":"income","form":true})").text, spoken);
  context.spoken = false;
  EXPECT_EQ(run(R"({"recipeKey":"income","form":true})").text,
            "Income  check takes no inputs: run it without a form.");

  host.script =
      "PARAMS = {\"borrower\": {\"label\": \"Borrower\"}, \"rows\": {\"label\": \"Rows\", "
      "\"type\": \"list\", \"columns\": {\"a\": \"A\"}}}\n";
  // One list input rules out the whole form, even though the borrower field beside it could have
  // been drawn.
  EXPECT_EQ(run(R"({"recipeKey":"income","form":true})").text,
            "The Income  check form was not drawn: its input \"rows\" is a list, which a chat "
            "form cannot hold.");

  // The two long defaults lie on either side of the 500-character prefill limit. The fields
  // without attributes exercise the defaults for label, type and required, and "e" has a default
  // for an empty value to fall back on.
  host.script =
      "PARAMS = {\"amount\": {\"label\": \"Amount\", \"field\": \"money\", "
      "\"default\": \"" +
      std::string(501, '9') +
      "\"}, \"note\": {\"label\": "
      "\"Note\", \"default\": \"" +
      std::string(500, 'n') +
      "\", \"hint\": "
      "\"short\", \"required\": False}, \"n\": {}, \"borrower\": {}, \"ok\": {}, "
      "\"e\": {\"default\": \"dflt\"}, \"a\": {}}\n";
  const chat::ToolOutput drawn = run(
      R"({"recipeKey":"income","form":true,"values":{"borrower":" Ada ","n":1500,"ok":true,"e":"","a":[1]}})");
  EXPECT_EQ(drawn.text, "Drew the Income  check form in the chat.");
  ASSERT_TRUE(drawn.widget.has_value());
  const Value& data = drawn.widget->data;
  // The 501-character default leaves its field empty; the 500-character one is prefilled; of
  // the values, the number, the trimmed name and true count, the empty text and the array not.
  EXPECT_EQ(json::to_string(*data.find("values")),
            R"({"borrower":"Ada","e":"dflt","n":"1500","note":")" + std::string(500, 'n') +
                R"(","ok":"true"})");
  // `keys` maps each form field to the input it fills, and `inputKey` names the object that holds
  // them, so a submission arrives as the `values` of a normal call.
  EXPECT_EQ(
      json::to_string(*data.find("submit")),
      R"({"inputKey":"values","keys":{"a":"a","amount":"amount","borrower":"borrower","e":"e","n":"n","note":"note","ok":"ok"},"label":"Run","lead":"Run Income check with this form."})");
  const Value& schema = *data.find("schema");
  // Fields keep the order of the script, amount first and note second, whereas the prefilled
  // values above are sorted by key. An input is required unless the script says otherwise, and its
  // type is "text" when no field type is named.
  EXPECT_EQ(json::to_string(schema.find("fields")->as_array()->at(0)),
            R"({"key":"amount","label":"Amount","required":true,"type":"money"})");
  EXPECT_EQ(json::to_string(schema.find("fields")->as_array()->at(1)),
            R"({"hint":"short","key":"note","label":"Note","required":false,"type":"text"})");
  EXPECT_EQ(schema.find("label")->as_string()->view(), "Income check");
  EXPECT_EQ(json::to_string(*schema.find("placements")), R"(["inline"])");
  // The recipe key travels as fixed input, so the submission names the recipe without the person
  // having to fill it in.
  EXPECT_EQ(schema.find("fixedInput")->find("recipeKey")->as_string()->view(), "income");

  // An unknown field type refuses the form and is named in the answer, instead of being drawn as a
  // plain text field.
  host.script = "PARAMS = {\"vin\": {\"label\": \"VIN\", \"field\": \"plate\"}}\n";
  EXPECT_EQ(run(R"({"recipeKey":"income","form":true})").text,
            "The Income  check form was not drawn: \"plate\" is not a form field type.");
}

}  // namespace
}  // namespace norva::recipe_tools

namespace norva::recipe_tools {
namespace {

// The steps build on one draft whose references only grow, and the specs must stay first because
// they are replaced by index.
TEST(RecipeDrafts, SpecsLineageAndVersionRules) {
  LoadedDraft draft{
      "d1", "x = 1\n", {{"specs", "[1]"}, {"parentVersion", "1"}, {"recipeKey", "k"}}};
  // Specs that are valid JSON but not an object, and specs that are not JSON, both count as an
  // empty object rather than as a failure.
  EXPECT_EQ(json::to_string(parse_draft_specs(draft)), "{}");
  draft.refs[0].second = "not json";
  EXPECT_EQ(json::to_string(parse_draft_specs(draft)), "{}");
  draft.refs[0].second = R"({"p":{"a":1}})";
  EXPECT_EQ(json::to_string(parse_draft_specs(draft)), R"({"p":{"a":1}})");
  // Parent references without parentSha256 make no lineage; with it, missing ones are null.
  EXPECT_EQ(derived_from_lineage(draft), std::nullopt);
  draft.refs.emplace_back("parentSha256", "abc");
  EXPECT_EQ(
      json::to_string(*derived_from_lineage(draft)),
      R"({"draftId":"d1","edits":null,"institutionId":null,"productKey":null,"recipeKey":"k",)"
      R"("sha256":"abc","source":null,"version":"1"})");
  // The name given by the caller comes first, then the parent's name from the references, then the
  // fixed text.
  EXPECT_EQ(draft_bundle_name(std::nullopt, draft), "Starlark recipe");
  draft.refs.emplace_back("parentName", "Income");
  EXPECT_EQ(draft_bundle_name(std::nullopt, draft), "Income");
  EXPECT_EQ(draft_bundle_name("Mine", draft), "Mine");

  // The seal of the script's JSON string literal, escapes included.
  const std::string hash = script_seal_hash("x = \"1\"\n");
  // The hash covers the script in its quoted and escaped JSON form, so hashing the raw script text
  // would give a different seal.
  EXPECT_EQ(hash, crypto::sha256_hex(std::string_view(R"("x = \"1\"\n")")));
  // The draft's parent has version "1", so sealing under that number again is refused, while "2"
  // is free.
  EXPECT_NE(check_draft_versions(draft, "1", std::nullopt, hash, "2026.03.07"), std::nullopt);
  EXPECT_EQ(check_draft_versions(draft, "2", std::nullopt, hash, "2026.03.07"), std::nullopt);
  draft.refs.emplace_back("sealedVersion", "2");
  draft.refs.emplace_back("sealedScriptSha256", hash);
  // Sealing again under the same version is allowed while the script's hash matches the recorded
  // one. With another hash the version is refused, and the suggestion is the day's first version
  // because "2" has no number for that day to count on from.
  EXPECT_EQ(check_draft_versions(draft, "2", "2", hash, "2026.03.07"), std::nullopt);
  EXPECT_EQ(check_draft_versions(draft, "2", std::nullopt, "other", "2026.03.07"),
            "Not sealed: draft d1 was sealed as version 2 with another script, and a changed "
            "script needs a new version, such as 2026.03.07.1.");
}

}  // namespace
}  // namespace norva::recipe_tools
