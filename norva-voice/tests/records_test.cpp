// The voice records as the record engine reads and writes them, for the records no routed method
// of this build reads yet (voice.run's and voice.settings') and the reply writers.
#include <gtest/gtest.h>

#include "norva-json/src/error.hpp"
#include "norva-json/src/record.hpp"
#include "norva-voice/src/records.hpp"

namespace norva::voice {
namespace {

// Turns a parse into a string, "ok" or the text of the json::Error, so that a whole table of
// inputs can be compared with exact messages. Another exception type is not caught here and fails
// the test.
template <class T>
std::string read_outcome(std::string_view text) {
  try {
    (void)json::parse_params<T>(text);
    return "ok";
  } catch (const json::Error& e) {
    return e.what();
  }
}

TEST(VoiceRecords, RunVoiceParams) {
  // The same record is read from an object by key and from an array by position. Fields missing in
  // either form take their defaults, so both inputs must give equal results.
  for (const char* text : {R"({"sessionId":"s1"})", R"(["s1"])"}) {
    const auto p = json::parse_params<RunVoiceParams>(text);
    EXPECT_EQ(p.session_id, "s1");
    EXPECT_EQ(p.agent_key, "");
    EXPECT_TRUE(p.noise_filter);
    EXPECT_FALSE(p.opening_text || p.voice || p.host_idle_ms);
    EXPECT_FALSE(p.exclusive);
    EXPECT_EQ(p.turns, TurnMode::Detected);
  }
  // A turn mode may also come as an object with the variant as its one key and null as its
  // content, beside the plain string form.
  EXPECT_EQ(
      json::parse_params<RunVoiceParams>(R"({"sessionId":"s1","turns":{"manual":null}})").turns,
      TurnMode::Manual);
  // The voice name keeps its surrounding blanks: reading does not trim it.
  EXPECT_EQ(json::parse_params<RunVoiceParams>(R"({"sessionId":"s1","voice":" Carina "})").voice,
            " Carina ");
  // Null counts as absent for an optional field. The table below shows that fields with a plain
  // default, such as agentKey, refuse null instead.
  EXPECT_FALSE(
      json::parse_params<RunVoiceParams>(R"({"sessionId":"s1","hostIdleMs":null})").host_idle_ms);
  // Columns count from 1, and a wrong value is mostly reported at its last character. In the
  // "push" case, the text up to the colon after "turns" takes 26 characters and the quoted word 6,
  // which gives column 32. A null turn mode fails earlier, on its first character, at column 27.
  const std::pair<const char*, const char*> failures[] = {
      {"{}", "missing field `sessionId` at line 1 column 2"},
      {"[]", "invalid length 0, expected struct RunVoiceParams with 8 elements at line 1 column 2"},
      {R"({"sessionId":"s1","turns":"push"})",
       "unknown variant `push`, expected `detected` or `manual` at line 1 column 32"},
      {R"({"sessionId":"s1","turns":null})", "expected value at line 1 column 27"},
      {R"({"sessionId":"s1","hostIdleMs":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 33"},
      {R"({"sessionId":"s1","agentKey":null})",
       "invalid type: null, expected a string at line 1 column 33"},
      {R"({"sessionId":"s1","noiseFilter":null})",
       "invalid type: null, expected a boolean at line 1 column 36"},
      {R"({"sessionId":"s1","exclusive":null})",
       "invalid type: null, expected a boolean at line 1 column 34"},
  };
  for (const auto& [text, message] : failures) {
    EXPECT_EQ(read_outcome<RunVoiceParams>(text), message) << text;
  }
}

// How a turn ends, in logs and debug output: the state's name with a capital letter.
TEST(VoiceRecords, TheTurnModesDiagnosticTexts) {
  EXPECT_EQ(json::debug_name(TurnMode::Detected), "Detected");
  EXPECT_EQ(json::debug_name(TurnMode::Manual), "Manual");
  // The debug text uses the C++ field names, such as session_id, and not the JSON keys.
  EXPECT_EQ(json::debug_text(SetTurnsParams{"s1", TurnMode::Manual}),
            R"(SetTurnsParams { session_id: "s1", turns: Manual })");
}

TEST(VoiceRecords, SettingsParamsAndTheVoiceConfiguration) {
  for (const char* text : {R"({"sessionId":"s1"})", R"(["s1"])"}) {
    const auto p = json::parse_params<SettingsParams>(text);
    EXPECT_EQ(p.config, NorvaVoiceConfig{});
    EXPECT_EQ(p.config.name, "Norva");
    EXPECT_TRUE(p.noise_filter);
  }
  EXPECT_FALSE(
      json::parse_params<SettingsParams>(R"({"sessionId":"s1","noiseFilter":false})").noise_filter);
  // A config that gives only some fields keeps the defaults of the others, so the name stays
  // "Norva" here.
  const auto given = json::parse_params<SettingsParams>(
      R"({"sessionId":"s1","config":{"extraInstructions":"Speak slowly."}})");
  EXPECT_EQ(given.config, (NorvaVoiceConfig{"Norva", std::nullopt, "Speak slowly."}));
  EXPECT_EQ(json::parse_params<NorvaVoiceConfig>("[]"), NorvaVoiceConfig{});
  EXPECT_EQ(json::parse_params<NorvaVoiceConfig>("{}"), NorvaVoiceConfig{});
  EXPECT_EQ(read_outcome<SettingsParams>(R"({"sessionId":"s1","config":{"name":null}})"),
            "invalid type: null, expected a string at line 1 column 39");
  EXPECT_EQ(read_outcome<NorvaVoiceConfig>("5"),
            "invalid type: integer `5`, expected struct NorvaVoiceConfig at line 1 column 1");
  // The second "name" is refused as soon as its key is read, before its value: column 18 is the
  // closing quote of that key.
  EXPECT_EQ(read_outcome<NorvaVoiceConfig>(R"({"name":"a","name":"b"})"),
            "duplicate field `name` at line 1 column 18");
  EXPECT_EQ(read_outcome<LaneParams>(R"({"sessionId":"s1","lane":null})"),
            "invalid type: null, expected a string at line 1 column 29");
}

TEST(VoiceRecords, TheReplyWriters) {
  // The last member is the playback, left unset, and its key must then be missing from the output
  // rather than written as null.
  VoiceCallSummary summary{"s1", 3, 1, true, false, 2, std::nullopt};
  EXPECT_EQ(json::to_json(summary),
            R"({"sessionId":"s1","turns":3,"toolCalls":1,"stoppedByHost":true,"endedIdle":false,)"
            R"("echoTurns":2})");
  summary.playback = PlaybackStats{1, 20, std::nullopt};
  EXPECT_EQ(json::to_json(summary),
            R"({"sessionId":"s1","turns":3,"toolCalls":1,"stoppedByHost":true,"endedIdle":false,)"
            R"("echoTurns":2,"playback":{"underruns":1,"gapMs":20}})");
  EXPECT_EQ(json::to_json(PlaybackStats{0, 12, "speaker"}),
            R"({"underruns":0,"gapMs":12,"route":"speaker"})");
  EXPECT_EQ(json::to_json(VoiceAvailability{true, std::nullopt}), R"({"available":true})");
  EXPECT_EQ(json::to_json(VoiceAvailability{false, "why"}),
            R"({"available":false,"reason":"why"})");
  VoiceSettings settings;
  // JSON has no infinity, so the writer gives null for it. The unset fields of this record are
  // also written as null, unlike the summary's playback above, which is left out.
  settings.speed = std::numeric_limits<double>::infinity();
  EXPECT_EQ(json::to_json(settings),
            R"({"voice":null,"speed":null,"silenceDurationMs":null,"vadThreshold":null,)"
            R"("prefixPaddingMs":null,"language":null,"reasoningEffort":null})");
}

}  // namespace
}  // namespace norva::voice
