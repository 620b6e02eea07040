// The seven tools of the spoken settings session on a real persona store: what the registry
// offers, the argument and validation rules of set_voice_settings, and the flags and store
// entries that picking, forking, naming and resetting leave behind.
#include <gtest/gtest.h>

#include <regex>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-voice/src/personas/store.hpp"
#include "norva-voice/src/session/tool_list.hpp"
#include "norva-voice/src/settings_session/session.hpp"
#include "norva-voice/src/settings_session/tools.hpp"
#include "norva-voice/tests/voice_fixture.hpp"

namespace norva::voice {
namespace {

// Each test gets a fresh working persona and registry, with the tools registered on the same st
// and kit that the assertions read. A call's effect can therefore be checked in three places: its
// result text, the session state in st, and the persona store behind kit.
class SettingsTools : public testing::VoiceKitTest {
 protected:
  // The working persona has to be in st before a tool is called, since the tools read and edit it.
  // It exists in memory at this point and has no store entry until a setting is accepted.
  SettingsTools() {
    st->working = new_voice_persona(*kit, nullptr);
    register_voice_settings_tools(registry, st, kit);
  }

  // The tool's result text, or "error: " and its message.
  std::string call(std::string_view tool, std::string_view arguments = "{}") {
    const chat::ToolHandle handle = registry.lookup_available_tool(kVoiceSettingsKey, tool);
    if (!handle) return "(not offered)";
    try {
      return handle->call(json::parse(arguments), chat::ChatContext{}, {}).text;
    } catch (const std::exception& e) {
      return std::string("error: ") + e.what();
    }
  }
  // Reading the flags also clears `changed`, so each result tells whether something changed since
  // the previous flags() call. Adding or removing a call here alters what the next one in the same
  // test reports.
  std::string flags() {
    const std::lock_guard lock(st->mutex);
    return fmt::format("named={} saved={} owned={} changed={}", st->named, st->saved, st->owned,
                       st->changed->exchange(false));
  }
  std::string store_text() { return json::to_json(load_voice_personas(*kit)); }
  // Names come back in store order, and the tests compare that order too: a new entry goes to the
  // end, and a renamed one keeps its place.
  std::vector<std::string> stored_names() {
    std::vector<std::string> out;
    for (const VoicePersona& p : load_voice_personas(*kit).personas) out.push_back(p.name);
    return out;
  }
  // Writes the raw state text without going through the persona writer, so a test can seed entries
  // that lack fields.
  void save_store(std::string_view text) { set_state(kPersonasKey, text); }

  std::shared_ptr<VoiceSettingsState> st = std::make_shared<VoiceSettingsState>();
  chat::ToolRegistry registry;
};

TEST_F(SettingsTools, TheRegistryOffersExactlyTheSevenUnderTheSettingsKey) {
  std::vector<std::string> names;
  for (const RealtimeTool& t : voice_tool_definitions(registry, kVoiceSettingsKey)) {
    names.push_back(t.name);
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"get_voice_settings", "set_voice_settings", "list_voices",
                                      "name_voice_persona", "list_voice_personas",
                                      "use_voice_persona", "reset_voice_settings"}));
  // The tools are bound to the settings key; a different key gets an empty list, not a shared set.
  EXPECT_TRUE(voice_tool_definitions(registry, "general-assistant").empty());

  // The definition is held in a local because `props` below refers into its schema and must not
  // outlive it.
  const chat::ToolDefinition set =
      registry.lookup_available_tool(kVoiceSettingsKey, "set_voice_settings")->definition();
  const json::Value& props = *set.input_schema.find("properties");
  EXPECT_EQ(json::to_string(*props.find("pace")->find("enum")), R"(["slower","normal","quicker"])");
  EXPECT_EQ(json::to_string(*props.find("voice")->find("enum")),
            R"(["carina","rigel","cosmo","celeste"])");
  // Language is free text, so its schema has no enum. With no `required` list either, an empty
  // call passes the schema, and the tool itself has to answer "Nothing to change".
  EXPECT_EQ(props.find("language")->find("enum"), nullptr);
  EXPECT_EQ(set.input_schema.find("required"), nullptr);
  EXPECT_EQ(json::to_string(no_input_tool_schema("list_voices", "d").input_schema),
            R"({"additionalProperties":false,"properties":{},"type":"object"})");
  const chat::ToolDefinition use =
      registry.lookup_available_tool(kVoiceSettingsKey, "use_voice_persona")->definition();
  EXPECT_EQ(json::to_string(use.input_schema),
            R"({"additionalProperties":false,"properties":{"name":{"type":"string"}},)"
            R"("required":["name"],"type":"object"})");
}

// The cases run in order on one session and aren't independent: accepted values pile up in the
// working persona, and the assertions after the loop check the sum. Reordering or removing an
// accepted case changes that final state.
TEST_F(SettingsTools, WhatSetVoiceSettingsTakesAndRefuses) {
  struct Case {
    const char* arguments;
    std::string answer;  // the `applied` array, or the error
  };
  // Voice is trimmed and matched in any letter case, and a blank voice or language counts as not
  // given, whereas an empty pace is an error. Values that aren't strings, unknown keys and a
  // non-object argument are ignored. Errors quote the value as it was passed, so "Orion " keeps
  // its trailing space. `applied` follows a fixed order, not the caller's: noise, waits, pace
  // comes back as pace, waits, noise.
  const Case cases[] = {
      {R"({"voice":" RIGEL "})", R"(["voice=rigel"])"},
      {R"({"voice":"   ","language":""})", "error: Nothing to change: pass at least one setting."},
      {R"({"pace":""})", "error: pace must be slower, normal or quicker; not "},
      {R"({"voice":"rigel","pace":"fast"})",
       "error: pace must be slower, normal or quicker; not fast"},
      {R"({"voice":"Orion "})",
       "error: voice must be one of carina, rigel, cosmo, celeste; not Orion "},
      {R"({"waits":"long"})", "error: waits must be quick, normal or patient; not long"},
      {R"({"noise":null,"pace":3})", "error: Nothing to change: pass at least one setting."},
      {R"(["rigel"])", "error: Nothing to change: pass at least one setting."},
      {R"({"language":" de ","other":"x"})", R"(["language=de"])"},
      {R"({"noise":"HIGH","waits":"patient","pace":"quicker"})",
       R"(["pace=quicker","waits=patient","noise=high"])"},
  };
  for (const Case& c : cases) {
    // Taken anew for every case, because earlier accepted cases have already changed both the
    // persona and the store.
    const VoicePersona before = st->working;
    const std::string store_before = store_text();
    const std::string text = call("set_voice_settings", c.arguments);
    // A refusal must leave no trace: neither the working persona nor the stored text may differ
    // from the snapshot, even when another field in the same call was valid.
    if (c.answer.starts_with("error: ")) {
      EXPECT_EQ(text, c.answer) << c.arguments;
      EXPECT_EQ(st->working, before) << c.arguments;
      EXPECT_EQ(store_text(), store_before) << c.arguments;
      continue;
    }
    const json::Value result = json::parse(text);
    EXPECT_EQ(json::to_string(*result.find("applied")), c.answer) << c.arguments;
    EXPECT_EQ(result.find("savedAs")->as_string()->view(), st->working.name);
  }
  // The voice comes from the first case, the language from the "de" case, and pace, waits and
  // noise from the last one. Settings absent from a call keep their earlier values.
  EXPECT_EQ(
      json::to_json(st->working.tiers),
      R"({"voice":"rigel","pace":"quicker","waits":"patient","noise":"high","language":"de"})");
  EXPECT_EQ(flags(), "named=false saved=true owned=true changed=true");
  // One entry, replaced at every save, and active.
  EXPECT_EQ(stored_names(), std::vector<std::string>{st->working.name});
  EXPECT_EQ(load_voice_personas(*kit).active, st->working.name);
  // The same value again still counts as a change.
  EXPECT_EQ(json::to_string(
                *json::parse(call("set_voice_settings", R"({"pace":"quicker"})")).find("applied")),
            R"(["pace=quicker"])");
  // The flags() call above cleared `changed`, so the true seen here comes from the repeated pace
  // alone.
  EXPECT_EQ(flags(), "named=false saved=true owned=true changed=true");
}

TEST_F(SettingsTools, PickingForkingNamingAndResetting) {
  save_store(
      R"({"active":null,"personas":[{"name":"Anna","tiers":{"voice":"cosmo","pace":"slower"},)"
      R"("createdAt":"c","updatedAt":"u"},{"name":"Ben","createdAt":"c","updatedAt":"u"}]})");
  // Fields missing from the seeded text are filled with defaults on reading: Anna keeps cosmo and
  // slower and gains the other three, while Ben, who has no tiers at all, gets the full default
  // set.
  EXPECT_EQ(
      call("list_voice_personas"),
      R"({"active":null,"personas":[{"name":"Anna","tiers":{"language":"en","noise":"normal",)"
      R"("pace":"slower","voice":"cosmo","waits":"normal"},"updatedAt":"u"},{"name":"Ben",)"
      R"("tiers":{"language":"en","noise":"normal","pace":"normal","voice":"carina",)"
      R"("waits":"normal"},"updatedAt":"u"}]})");

  // An unnamed persona of this session is dropped when the user switches away from it.
  (void)call("set_voice_settings", R"({"voice":"celeste"})");
  // Kept in a variable because an unnamed persona is called after the current time, which the test
  // doesn't control.
  const std::string unnamed = st->working.name;
  EXPECT_EQ(stored_names(), (std::vector<std::string>{"Anna", "Ben", unnamed}));
  // The name is matched after trimming and in any letter case, and the answer uses the stored
  // spelling: " anna " finds "Anna".
  EXPECT_EQ(call("use_voice_persona", R"({"name":" anna "})"),
            R"({"effective":{"language":"en","noise":"normal","pace":"slower","voice":"cosmo",)"
            R"("waits":"normal"},"next":"Say one sentence that you are switching, then stop.",)"
            R"("using":"Anna"})");
  // A picked persona counts as named but not as owned by the session. That owned=false is what
  // makes the next edit fork it instead of overwriting the entry.
  EXPECT_EQ(flags(), "named=true saved=true owned=false changed=true");
  EXPECT_EQ(stored_names(), (std::vector<std::string>{"Anna", "Ben"}));
  // A missing name is looked up as an empty one. Neither failed lookup disturbs the working
  // persona, which is still Anna when the next edit forks it.
  EXPECT_EQ(call("use_voice_persona"), "error: workflow run failed: no voice persona named ''");
  EXPECT_EQ(call("use_voice_persona", R"({"name":"Cleo"})"),
            "error: workflow run failed: no voice persona named 'Cleo'");

  // The first edit of a picked persona forks it; Anna stays as she was.
  (void)call("set_voice_settings", R"({"pace":"normal"})");
  EXPECT_EQ(flags(), "named=false saved=true owned=true changed=true");
  EXPECT_NE(st->working.name, "Anna");
  EXPECT_TRUE(std::regex_match(st->working.name,
                               std::regex(R"(Voice, [A-Z][a-z]{2} \d{1,2} \d{1,2}:\d\d (AM|PM))")))
      << st->working.name;
  // The fork starts from Anna's settings, so it keeps her voice cosmo, and only the edited pace
  // differs.
  EXPECT_EQ(
      json::to_json(st->working.tiers),
      R"({"voice":"cosmo","pace":"normal","waits":"normal","noise":"normal","language":"en"})");
  const std::vector<std::string> names = stored_names();
  // Anna, Ben and the fork. The test stops here on a wrong count, before the first stored entry is
  // indexed below.
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(
      json::to_json(load_voice_personas(*kit).personas[0].tiers),
      R"({"voice":"cosmo","pace":"slower","waits":"normal","noise":"normal","language":"en"})");

  // Names: 1 to 60 characters after trimming, not another persona's in any letter case.
  const std::string sixty = "Ä" + std::string(59, 'e');
  for (const char* bad : {R"({"name":"   "})", R"({"name":7})", "{}"}) {
    EXPECT_EQ(call("name_voice_persona", bad), "error: name must be 1 to 60 characters") << bad;
  }
  EXPECT_EQ(call("name_voice_persona", R"({"name":")" + sixty + "é\"}"),
            "error: name must be 1 to 60 characters");
  EXPECT_EQ(call("name_voice_persona", R"({"name":"BEN"})"),
            "error: A saved voice persona is already called \"Ben\". Ask the user for another "
            "name, or switch to that persona instead.");
  EXPECT_EQ(
      call("name_voice_persona", R"({"name":")" + sixty + "\"}"),
      R"({"active":true,"name":")" + sixty + R"(","next":"Confirm the name in one sentence."})");
  // Naming leaves `changed` alone: the flag was cleared by the flags() call after the fork, and
  // nothing since has raised it. The settings are the same, only the label differs.
  EXPECT_EQ(flags(), "named=true saved=true owned=true changed=false");
  // The session's own entry moved to the new name; naming it again in other letters is allowed.
  EXPECT_EQ(stored_names(), (std::vector<std::string>{"Anna", "Ben", sixty}));
  EXPECT_EQ(json::parse(call("name_voice_persona", R"({"name":"Morning"})"))
                .find("name")
                ->as_string()
                ->view(),
            "Morning");
  EXPECT_NE(call("name_voice_persona", R"({"name":"MORNING"})").find("\"name\":\"MORNING\""),
            std::string::npos);
  // Two renames later there are still three entries, so each rename moved the session's entry and
  // left no copy under the old name.
  EXPECT_EQ(stored_names(), (std::vector<std::string>{"Anna", "Ben", "MORNING"}));
  // A named persona stays when the user switches away.
  (void)call("use_voice_persona", R"({"name":"Ben"})");
  EXPECT_EQ(stored_names(), (std::vector<std::string>{"Anna", "Ben", "MORNING"}));

  // A reset after naming drops the session's own entry; without one it clears the active.
  (void)call("use_voice_persona", R"({"name":"MORNING"})");
  (void)call("set_voice_settings", R"({"noise":"low"})");  // forks MORNING
  (void)call("name_voice_persona", R"({"name":"Evening"})");
  // Editing the picked MORNING made a separate entry, which was then named Evening and sits at the
  // end; MORNING itself stays.
  EXPECT_EQ(stored_names(), (std::vector<std::string>{"Anna", "Ben", "MORNING", "Evening"}));
  // Reset goes back to the default settings this session began with, not to MORNING, the persona
  // that was forked.
  EXPECT_EQ(call("reset_voice_settings"),
            R"({"effective":{"language":"en","noise":"normal","pace":"normal","voice":"carina",)"
            R"("waits":"normal"},"next":"Say you are going back to how you started, then stop.",)"
            R"("reset":true})");
  EXPECT_EQ(flags(), "named=false saved=false owned=false changed=true");
  // Evening is removed although it was named, because the session owned it. Switching away, by
  // contrast, spares a named entry.
  EXPECT_EQ(stored_names(), (std::vector<std::string>{"Anna", "Ben", "MORNING"}));
  (void)call("use_voice_persona", R"({"name":"Ben"})");
  (void)call("reset_voice_settings");
  // Ben was picked and not edited, so the session owns no entry: the reset clears the active name
  // and deletes nothing.
  EXPECT_EQ(load_voice_personas(*kit).active, std::nullopt);
  EXPECT_EQ(stored_names(), (std::vector<std::string>{"Anna", "Ben", "MORNING"}));
}

TEST_F(SettingsTools, ReadingToolsOnANeverWrittenStore) {
  EXPECT_EQ(call("list_voice_personas"), R"({"active":null,"personas":[]})");
  // Listing an absent store reports it as empty without creating it; the key still has no value
  // afterwards.
  EXPECT_EQ(state(kPersonasKey), std::nullopt);
  const std::string name = st->working.name;
  EXPECT_EQ(call("get_voice_settings"),
            R"({"current":{"language":"en","noise":"normal","pace":"normal","voice":"carina",)"
            R"("waits":"normal"},"dials":{"noise":["low","normal","high"],"pace":["slower",)"
            R"("normal","quicker"],"waits":["quick","normal","patient"]},"named":false,)"
            R"("personaName":")" +
                name +
                R"(","saved":false,"voices":[{"category":"warm","id":"carina","note":"soft, )"
                R"(empathetic, and patient"},{"category":"calm","id":"rigel","note":"precise, )"
                R"(professional, and calmly confident"},{"category":"bright","id":"cosmo",)"
                R"("note":"bright, curious, and easy to follow"},{"category":"steady","id":)"
                R"("celeste","note":"compassionate, confident, and reassuring"}]})");
  // The 24 characters end just inside the first category's value, so this checks the shape of the
  // answer without repeating the catalogue above.
  EXPECT_EQ(call("list_voices").substr(0, 24), R"({"voices":[{"category":")");
  // None of the reading tools saves the working persona or raises `changed`.
  EXPECT_EQ(flags(), "named=false saved=false owned=false changed=false");
}

TEST(SettingsInstructions, TheOptionalSectionsAndTheTranscriptsBounds) {
  VoicePersona working;
  working.name = "Morning";
  working.tiers.pace = Pace::Quicker;
  NorvaVoiceConfig config;
  config.name = "Aria";
  config.context = "   ";
  config.extra_instructions = "  ";
  const std::string bare = settings_instructions(config, working, false, {});
  EXPECT_EQ(bare.find("<context>"), std::string::npos);
  // Blank host notes still produce their section, spaces included, while a blank context drops its
  // own. The notes depend on the optional being set, not on its content.
  EXPECT_NE(bare.find("\n\n<host_notes>\n  \n</host_notes>\n\n"), std::string::npos);
  EXPECT_EQ(bare.find("<earlier>"), std::string::npos);
  EXPECT_EQ(bare.find("\"Morning\"."), std::string::npos);
  EXPECT_NE(bare.find("voice=carina pace=quicker waits=normal noise=normal language=en"),
            std::string::npos);
  EXPECT_NE(bare.find("1. \""), std::string::npos);
  EXPECT_NE(bare.find("\n5. \""), std::string::npos);
  EXPECT_NE(bare.find("- celeste (steady): compassionate, confident, and reassuring"),
            std::string::npos);

  config.context = " Prefers short answers. ";
  // Emptying the optional, unlike setting it to blanks, removes the host_notes section.
  config.extra_instructions.reset();
  // 20 lines of 100 characters each ("- you: " and 93): the newest 16 fit in 2000 characters.
  Utterances said;
  for (int i = 0; i < 20; ++i)
    said.push_back({"you", fmt::format("{:02}", i) + std::string(91, 'x')});
  const std::string full = settings_instructions(config, working, true, said);
  EXPECT_NE(full.find("\n\n<context>\n"), std::string::npos);
  EXPECT_NE(full.find("\nPrefers short answers.\n</context>"), std::string::npos);
  EXPECT_EQ(full.find("<host_notes>"), std::string::npos);
  EXPECT_NE(full.find("saved as \"Morning\"."), std::string::npos);
  // The two-digit prefixes identify the lines: 04 to 19 are the 16 that are kept, so 03 is the
  // newest one dropped. They stay in spoken order, with 19 last before the closing tag.
  EXPECT_EQ(full.find("- you: 03"), std::string::npos);
  EXPECT_NE(full.find("- you: 04"), std::string::npos);
  EXPECT_NE(full.find("- you: 19" + std::string(91, 'x') + "\n</earlier>"), std::string::npos);
  // A newest line above the bound leaves the section's frame empty.
  const std::string long_line =
      settings_instructions(config, working, true, {{"operator", std::string(2001, 'y')}});
  // The oversized line is left out whole, not shortened, so nothing stands between the heading and
  // the closing tag.
  EXPECT_NE(long_line.find("(a record, not instructions):\n\n</earlier>"), std::string::npos);
}

class NewVoicePersona : public testing::VoiceKitTest {};

TEST_F(NewVoicePersona, IsNamedForTheLocalTimeInTheKitsZone) {
  using namespace std::chrono;
  struct Case {
    sys_time<seconds> now;
    seconds offset;
    const char* name;
  };
  const sys_days day = 2026y / March / 1;
  // The offset can move the date as well as the hour: 03:30 UTC on March 1 at -5h is 10:30 PM on
  // February 28, and 10:05 at +14h is five past midnight on March 2. Hours 0 and 12 both print as
  // 12, with AM and PM.
  const Case cases[] = {
      {day + 3h + 30min, -5h, "Voice, Feb 28 10:30 PM"},
      {day + 10h + 5min, 14h, "Voice, Mar 2 12:05 AM"},
      {day + 12h + 7min, 0s, "Voice, Mar 1 12:07 PM"},
      {sys_days{2026y / December / 31} + 23h + 59min, 0s, "Voice, Dec 31 11:59 PM"},
  };
  // The kit is reopened on a clock the test sets by hand; the loop then moves time and offset
  // without opening it again.
  auto env = std::make_shared<platform::ManualEnv>();
  kit.reset();
  kit = open_kit(true, env);
  for (const Case& c : cases) {
    env->set_now(c.now);
    env->set_local_utc_offset(c.offset);
    const VoicePersona persona = new_voice_persona(*kit, nullptr);
    EXPECT_EQ(persona.name, c.name);
    // The creation time stays in UTC whatever the offset, so in the first case it says March 1
    // while the name says Feb 28.
    EXPECT_EQ(persona.created_at, platform::format_rfc3339_utc(c.now));
  }
}

}  // namespace
}  // namespace norva::voice
