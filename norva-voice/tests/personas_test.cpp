// Voice personas, options and availability on a real state.norvadb.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "norva-json/src/record.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-voice/src/options/options.hpp"
#include "norva-voice/src/personas/store.hpp"
#include "norva-voice/tests/voice_fixture.hpp"

namespace norva::voice {
namespace {

using testing::log_offset;
using testing::log_since;
using testing::VoiceKitTest;

// Exercises voice personas from the stored text up to the settings of a session, against a kit
// with a real database. Tests write raw text or go through save and upsert, then load again and
// compare the whole store, the stored row or the log. The persona part covers parsing, name
// matching, edits, the active persona and two edits at once. The options part covers the key and
// policy checks, the limits on each setting, and which source wins when an override, a persona and
// the defaults compete.
const std::regex kStamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");

// Gives both time fields the same text. Stamps such as "t1" need not look like times, because a
// load keeps whatever string is stored, and short ones make it easy to see which entry survived an
// edit.
VoicePersona persona(std::string name, VoiceTiers tiers = {}, std::string stamp = "t1") {
  return VoicePersona{std::move(name), std::move(tiers), stamp, stamp};
}

// Keeps the stored order, which the tests on replacing and appending depend on.
std::vector<std::string> names(const VoicePersonaStore& store) {
  std::vector<std::string> out;
  for (const VoicePersona& p : store.personas) out.push_back(p.name);
  return out;
}

// Returns the message of an SdkError, or "no error" when nothing was thrown. An exception of
// another type passes through and fails the test.
std::string kit_error(const std::function<void()>& f) {
  try {
    f();
  } catch (const sdk::SdkError& e) {
    return e.what();
  }
  return "no error";
}

class Personas : public VoiceKitTest {
 protected:
  VoicePersonaStore load() { return load_voice_personas(*kit); }
  // Writes the row without the store's own save, so a test can plant text that a save would not
  // produce; nullopt stores NULL.
  void store_text(std::optional<std::string_view> text) { set_state(kPersonasKey, text); }
};

TEST_F(Personas, StoredTextsAndWhatALoadMakesOfThem) {
  const long start = log_offset();
  EXPECT_EQ(load(), VoicePersonaStore{});  // no row
  store_text(std::nullopt);
  EXPECT_EQ(load(), VoicePersonaStore{});  // a NULL value
  // A missing row and a NULL value both count as an empty store, not as damage, so neither leaves
  // a warning.
  EXPECT_EQ(log_since(start), "");

  const char* warning =
      "voice: saved voice personas could not be read; keeping a copy under "
      "voice_personas.unreadable error=";
  struct Bad {
    const char* text;
    const char* error;
  };
  // Each text breaks one rule: cut off, null in place of the store, an unknown tier word, null for
  // a string, and a key given twice. A missing createdAt is accepted further down, so null is
  // stricter than absence.
  const Bad bad[] = {
      {R"({"active":"A","personas":[{"name":"A")", "EOF while parsing"},
      {"null", "invalid type: null, expected struct VoicePersonaStore"},
      {R"({"personas":[{"name":"A","tiers":{"pace":"fast"}}]})",
       "unknown variant `fast`, expected one of `slower`, `normal`, `quicker`"},
      {R"({"personas":[{"name":"A","createdAt":null}]})", "invalid type: null, expected a string"},
      {R"({"active":"A","active":"B"})", "duplicate field `active`"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.text);
    store_text(b.text);
    for (int round = 0; round < 2; ++round) {  // every load until the next save does it again
      const long at = log_offset();
      EXPECT_EQ(load(), VoicePersonaStore{});
      const std::string logged = log_since(at);
      EXPECT_NE(logged.find(warning), std::string::npos) << logged;
      EXPECT_NE(logged.find(b.error), std::string::npos) << logged;
      // The copy follows the newest unreadable text, since each case here replaces the one before
      // it.
      EXPECT_EQ(state(kPersonasUnreadableKey), b.text);
      // The load leaves the original row alone, which is why the second round finds the same text
      // and warns again.
      EXPECT_EQ(state(kPersonasKey), b.text);
    }
  }

  // A persona of a name alone, and unknown keys at every level (dropped by the next save).
  store_text(R"({"extra":1,"personas":[{"name":"Solo","x":[1]},{"name":"B","tiers":{"pace":)"
             R"("quicker","y":true},"createdAt":"c","updatedAt":"u"}]})");
  VoicePersonaStore store = load();
  ASSERT_EQ(store.personas.size(), 2U);
  const VoicePersona& solo = store.personas[0];
  EXPECT_EQ(solo.name, "Solo");
  // Absent tiers take these defaults, field by field: the second persona gives only its pace and
  // keeps the other four.
  EXPECT_EQ(solo.tiers, (VoiceTiers{"carina", Pace::Normal, Waits::Normal, Noise::Normal, "en"}));
  EXPECT_EQ(solo.created_at, solo.updated_at);
  // The stamp may have no fraction or one of 3, 6 or 9 digits, and its offset is written +00:00,
  // not Z.
  EXPECT_TRUE(std::regex_match(solo.created_at, kStamp)) << solo.created_at;
  EXPECT_EQ(store.personas[1].tiers.pace, Pace::Quicker);
  save_voice_personas(*kit, store);
  // The saved text keeps the order voice, pace, waits, noise, language, unlike the alphabetical
  // keys of the JSON built for callers below. The stamp that the load gave the first persona is
  // now stored with it.
  EXPECT_EQ(
      state(kPersonasKey),
      R"({"active":null,"personas":[{"name":"Solo","tiers":{"voice":"carina","pace":"normal",)"
      R"("waits":"normal","noise":"normal","language":"en"},"createdAt":")" +
          solo.created_at + R"(","updatedAt":")" + solo.created_at +
          R"("},{"name":"B","tiers":{"voice":"carina","pace":"quicker","waits":"normal",)"
          R"("noise":"normal","language":"en"},"createdAt":"c","updatedAt":"u"}]})");

  // The empty store is written as NULL; the row stays and reads back empty.
  save_voice_personas(*kit, VoicePersonaStore{});
  // Reading the row itself tells a NULL value from a row that is gone.
  const auto row = kit->runtime_state().select_runtime_state_value(kPersonasKey);
  ASSERT_TRUE(row.has_value());
  EXPECT_FALSE(row->value.has_value());
  EXPECT_TRUE(std::regex_match(row->updated_at, kStamp)) << row->updated_at;
  EXPECT_EQ(load(), VoicePersonaStore{});
}

TEST_F(Personas, NamesMatchByTheirTwoRules) {
  save_voice_personas(*kit, VoicePersonaStore{std::nullopt,
                                              {persona("Anna", {}, "1"), persona("Émile"),
                                               persona("anna", {}, "2"), persona("Other")}});
  // Callers' names: ASCII case folded, nothing else.
  EXPECT_TRUE(caller_name_matches("ANNA", "anna"));
  // The accented letter lies outside ASCII, so its two cases are different bytes and do not match.
  EXPECT_FALSE(caller_name_matches("émile", "Émile"));
  EXPECT_FALSE(caller_name_matches("Anna ", "Anna"));
  // Finding is not a plain read: it also makes the persona active and saves that, under the stored
  // spelling and not the caller's.
  const VoicePersona chosen = find_voice_persona(*kit, "ANNA");
  EXPECT_EQ(chosen.name, "Anna");
  EXPECT_EQ(chosen.created_at, "1");  // the first of the two that match
  EXPECT_EQ(load().active, "Anna");
  // The message repeats the name as the caller wrote it.
  EXPECT_EQ(kit_error([&] { (void)find_voice_persona(*kit, "émile"); }),
            "workflow run failed: no voice persona named 'émile'");

  // `active` matches byte for byte only.
  set_state(kPersonasKey,
            R"({"active":"ANNA","personas":[{"name":"Anna","tiers":{"noise":"low"}}]})");
  // The persona exists, but "ANNA" is not "Anna" byte for byte, so no persona counts as active and
  // its low noise tier is not used.
  EXPECT_FALSE(active_voice_tiers(*kit).has_value());
  EXPECT_FALSE(persona_session_options(*kit).has_value());
  EXPECT_EQ(find_persona_entry(load()), nullptr);
}

TEST_F(Personas, UpsertsDeletesAndTheActivePersona) {
  upsert_voice_persona(*kit, persona("Morning"), std::nullopt);
  upsert_voice_persona(*kit, persona("Noon"), std::nullopt);
  // The third argument is the name the persona had before. "Evening" is held by nobody, so it goes
  // to the end after "Noon" and becomes active.
  upsert_voice_persona(*kit, persona("Evening"), "Morning");  // a rename: removed, appended
  VoicePersonaStore store = load();
  EXPECT_EQ(names(store), (std::vector<std::string>{"Noon", "Evening"}));
  EXPECT_EQ(store.active, "Evening");
  upsert_voice_persona(*kit, persona("Dusk"), std::nullopt);
  // The list is Noon, Evening, Dusk. "Dusk" is removed as the old name, while the new entry takes
  // the place of the existing "Noon", so no duplicate is left.
  upsert_voice_persona(*kit, persona("Noon", {}, "t2"), "Dusk");  // onto a held name: in place
  store = load();
  EXPECT_EQ(names(store), (std::vector<std::string>{"Noon", "Evening"}));
  EXPECT_EQ(store.personas[0].updated_at, "t2");
  // The names match with case folded, so the entry keeps its position and only its spelling
  // changes; `active` takes the new spelling.
  upsert_voice_persona(*kit, persona("evening"), "Evening");  // same name: kept where it was
  store = load();
  EXPECT_EQ(names(store), (std::vector<std::string>{"Noon", "evening"}));
  EXPECT_EQ(store.active, "evening");

  EXPECT_TRUE(delete_voice_persona(*kit, "NOON"));  // not the active one
  EXPECT_EQ(load().active, "evening");
  const auto before = kit->runtime_state().select_runtime_state_value(kPersonasKey);
  EXPECT_FALSE(delete_voice_persona(*kit, "Nobody"));
  // The comparison includes updated_at, so a save of unchanged content could show up too.
  EXPECT_EQ(kit->runtime_state().select_runtime_state_value(kPersonasKey), before);  // unwritten
  // This was the last persona and the active one. Both go, which leaves the empty store and so a
  // NULL value.
  EXPECT_TRUE(delete_voice_persona(*kit, "EVENING"));  // the active one
  EXPECT_EQ(load(), VoicePersonaStore{});
  EXPECT_FALSE(state(kPersonasKey).has_value());

  // Two personas that match one name: the first is replaced, then deleted.
  save_voice_personas(
      *kit, VoicePersonaStore{std::nullopt, {persona("x", {}, "1"), persona("X", {}, "2")}});
  // The list goes from x/1, X/2 to X/3, X/2: only the first match is replaced, and the delete
  // below takes only the first as well, leaving X/2.
  upsert_voice_persona(*kit, persona("X", {}, "3"), std::nullopt);
  EXPECT_EQ(load().personas[0].created_at, "3");
  EXPECT_TRUE(delete_voice_persona(*kit, "x"));
  EXPECT_EQ(load().personas.at(0).created_at, "2");

  // Clearing saves even when nothing was active; an empty store becomes NULL.
  save_voice_personas(*kit, VoicePersonaStore{"gone", {}});
  clear_active_voice_persona(*kit);
  const auto cleared = kit->runtime_state().select_runtime_state_value(kPersonasKey);
  ASSERT_TRUE(cleared.has_value());
  EXPECT_FALSE(cleared->value.has_value());
}

TEST_F(Personas, TiersMapToSessionSettings) {
  upsert_voice_persona(
      *kit, persona("Q", {"rigel", Pace::Quicker, Waits::Patient, Noise::Low, "fr"}), std::nullopt);
  const std::optional<VoiceSettings> s = persona_session_options(*kit);
  ASSERT_TRUE(s.has_value());
  // Quicker gives speed 1.15, Patient 800 ms of silence and Low a threshold of 0.7. The padding
  // stays unset here; voice_options fills it in later.
  EXPECT_EQ(*s,
            (VoiceSettings{"rigel", 1.15, 800, 0.7, std::nullopt, "fr", ReasoningEffort::High}));
  EXPECT_EQ(voice_settings_from_tiers({}),
            (VoiceSettings{"carina", 1.0, 600, 0.85, std::nullopt, "en", ReasoningEffort::High}));
  // The spaces around the language survive, so this mapping does not trim.
  EXPECT_EQ(voice_settings_from_tiers({"v", Pace::Slower, Waits::Quick, Noise::High, " l "}),
            (VoiceSettings{"v", 0.85, 400, 0.9, std::nullopt, " l ", ReasoningEffort::High}));
  EXPECT_EQ(
      json::to_string(voice_tiers_json(VoiceTiers{})),
      R"({"language":"en","noise":"normal","pace":"normal","voice":"carina","waits":"normal"})");
  // The summary carries updatedAt but leaves createdAt out.
  EXPECT_EQ(json::to_string(persona_summary_json(persona("P", {}, "t"))),
            R"({"name":"P","tiers":{"language":"en","noise":"normal","pace":"normal",)"
            R"("voice":"carina","waits":"normal"},"updatedAt":"t"})");
}

TEST_F(Personas, ChoosingAPersonaAndSavingOneAtOnceKeepBoth) {
  save_voice_personas(*kit, VoicePersonaStore{std::nullopt, {persona("Base")}});
  for (int round = 0; round < 20; ++round) {
    const std::string name = "Added " + std::to_string(round);
    // Both calls read the store, change it and write it back. If those steps could interleave, one
    // write would erase the other's change; twenty rounds give that a chance to happen.
    std::thread other([&] { upsert_voice_persona(*kit, persona(name), std::nullopt); });
    const std::string chosen = call("voice.usePersona", R"({"name":"base"})");
    // The join comes before the load so that both writes are finished, and before `name`, which
    // the thread uses by reference, goes away.
    other.join();
    EXPECT_TRUE(chosen.starts_with(R"({"name":"Base","tiers":{"voice":"carina",)")) << chosen;
    // Neither change lost the other: the new persona is there, and the active one is one of the
    // two chosen.
    const VoicePersonaStore store = load();
    // An upsert of a new name appends, and choosing a persona does not reorder the list.
    EXPECT_EQ(store.personas.back().name, name);
    // "Base" plus one addition per round: round 0 ends with 2.
    EXPECT_EQ(store.personas.size(), static_cast<size_t>(round + 2));
    EXPECT_TRUE(store.active == "Base" || store.active == name);
  }
}

TEST_F(Personas, AKitWithoutRuntimeState) {
  kit = open_kit(/*runtime_state=*/false);
  EXPECT_EQ(load(), VoicePersonaStore{});
  EXPECT_EQ(kit_error([&] {
              save_voice_personas(*kit, VoicePersonaStore{"a", {}});
            }),
            "runtime state is disabled");
  EXPECT_EQ(kit_error([&] { clear_active_voice_persona(*kit); }), "runtime state is disabled");
  // With nothing stored, the lookup fails as for an unknown name and never reaches the save that
  // would report the disabled state.
  EXPECT_EQ(kit_error([&] { (void)find_voice_persona(*kit, "a"); }),
            "workflow run failed: no voice persona named 'a'");
  // No match means nothing to write, so this returns false where a save would throw.
  EXPECT_FALSE(delete_voice_persona(*kit, "a"));
  EXPECT_EQ(voice_options(*kit, std::nullopt), resolved_to_voice_settings(fill_voice_defaults({})));
}

// ---- options and availability ----------------------------------------------------------------

class Options : public VoiceKitTest {};

TEST_F(Options, AvailabilityFollowsTheKeyAndThePolicy) {
  const std::string refusal = std::string("workflow run failed: ") + std::string(kVoiceNeedsXai);
  EXPECT_EQ(call("voice.status"), R"({"available":false,"reason":")" + refusal + "\"}");
  set_state("xai_api_key", "   ");
  // A key of blanks alone counts as no key.
  EXPECT_FALSE(voice_availability(*kit).available);
  set_state("xai_api_key", std::string(testing::kMarkerKey));
  EXPECT_EQ(call("voice.status"), R"({"available":true})");
  const XaiCredentials credentials = require_xai_key(*kit);
  EXPECT_EQ(credentials.key, std::string(testing::kMarkerKey));
  EXPECT_EQ(credentials.base_url, "https://api.x.ai/v1");
  set_catalog("inference_policy", R"({"providers":{"xai":{"baseURL":"http://127.0.0.1:9/v1"}}})");
  EXPECT_EQ(require_xai_key(*kit).base_url, "http://127.0.0.1:9/v1");  // no `enabled`: enabled
  // The switch outranks the key, which is still stored at this point.
  set_catalog("inference_policy", R"({"providers":{"xai":{"enabled":false}}})");
  EXPECT_EQ(call("voice.status"), R"({"available":false,"reason":")" + refusal + "\"}");
  EXPECT_EQ(kit_error([&] { (void)require_xai_key(*kit); }), refusal);
}

TEST_F(Options, DefaultsAndLimits) {
  struct Case {
    const char* name;
    VoiceSettings given;
    ResolvedVoiceSettings expected;
  };
  // The fields run in another order than in VoiceSettings: language comes second, and the
  // threshold stands before the silence.
  const ResolvedVoiceSettings d{"carina", "en", 1.0, 0.85, 600, 333, std::nullopt};
  // Applies a change to a copy of the defaults, so a case states only what differs.
  auto with = [&](auto change) {
    ResolvedVoiceSettings r = d;
    change(r);
    return r;
  };
  const Case cases[] = {
      {"nothing given", {}, d},
      {"high numbers",
       VoiceSettings{std::nullopt, 2.0, 20000, 0.05, 20000, std::nullopt, std::nullopt},
       with([](auto& r) {
         r.speed = 1.5;
         r.silence_duration_ms = 10000;
         // 0.05 lies below the lowest threshold and is raised to 0.1, although the other numbers
         // in this case are lowered.
         r.vad_threshold = 0.1;
         r.prefix_padding_ms = 10000;
       })},
      {"low numbers", VoiceSettings{std::nullopt, 0.5, 0, 0.95, 0, std::nullopt, std::nullopt},
       with([](auto& r) {
         r.speed = 0.7;
         // Zero is within the limits for both durations and is kept, not taken for unset.
         r.silence_duration_ms = 0;
         r.vad_threshold = 0.9;
         r.prefix_padding_ms = 0;
       })},
      {"texts",
       VoiceSettings{" rigel ", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "  ",
                     ReasoningEffort::None},
       with([](auto& r) {
         // The voice is trimmed, while the blank language falls back to "en".
         r.voice = "rigel";
         // None is a choice of its own, different from an effort that was not given.
         r.reasoning_effort = ReasoningEffort::None;
       })},
      {"empty texts",
       VoiceSettings{"", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "", std::nullopt},
       d},
  };
  for (const Case& c : cases) EXPECT_EQ(fill_voice_defaults(c.given), c.expected) << c.name;
  EXPECT_EQ(json::to_string(voice_settings_json(voice_options(*kit, std::nullopt))),
            R"({"language":"en","prefixPaddingMs":333,"reasoningEffort":null,)"
            R"("silenceDurationMs":600,"speed":1.0,"vadThreshold":0.85,"voice":"carina"})");
}

TEST_F(Options, TheOverrideThePersonaAndAStoreThatFails) {
  upsert_voice_persona(
      *kit, persona("Q", {"cosmo", Pace::Quicker, Waits::Patient, Noise::Low, "de"}), std::nullopt);
  EXPECT_EQ(voice_options(*kit, std::nullopt),
            (VoiceSettings{"cosmo", 1.15, 800, 0.7, 333, "de", ReasoningEffort::High}));
  // An override replaces the persona as a whole. Its gaps are filled from the defaults, so the
  // language becomes "en" and not the persona's "de", and the silence 600 instead of 800.
  const VoiceSettings override_settings{"rigel",      1.2,          std::nullopt, std::nullopt,
                                        std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(load_active_voice_persona(*kit, override_settings), override_settings);
  EXPECT_EQ(voice_options(*kit, override_settings),
            (VoiceSettings{"rigel", 1.2, 600, 0.85, 333, "en", std::nullopt}));

  // A store that fails to read: the defaults, and one warning.
  sqlite::Connection raw =
      sqlite::Connection::open((dir.path() / "config" / "state.norvadb").string());
  // Dropped through a second connection, so the kit meets the missing table only on its next read.
  raw.execute("DROP TABLE runtime_state");
  const long at = log_offset();
  EXPECT_EQ(voice_options(*kit, std::nullopt), resolved_to_voice_settings(fill_voice_defaults({})));
  const std::string logged = log_since(at);
  const std::string warning =
      "voice: could not read the saved voice persona; using the built-in options error=workflow "
      "run failed: storage error: ";
  const size_t first = logged.find(warning);
  EXPECT_NE(first, std::string::npos) << logged;
  // The search starts one character after the first hit, so a repeated warning would be found.
  EXPECT_EQ(logged.find(warning, first + 1), std::string::npos) << logged;
  // Listing personas passes the storage error on instead of falling back to defaults. The first 41
  // characters end inside the database's own message, so its full wording is not fixed here.
  EXPECT_EQ(call("voice.personas").substr(0, 41), "workflow run failed: storage error: no su");
}

}  // namespace
}  // namespace norva::voice
