// Voice events as the application receives them, the transcript recorder, and the spoken
// vocabulary.
#include <gtest/gtest.h>

#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-voice/src/events/events.hpp"
#include "norva-voice/src/vocabulary/vocabulary.hpp"
#include "norva-voice/tests/voice_fixture.hpp"

namespace norva::voice {
namespace {

// The application reads these texts, so the table fixes them byte for byte, including the keys'
// alphabetical order: the tool input given as b, a comes out as a, b.
TEST(VoiceEvents, TheTextOfEveryEvent) {
  // Settings without a value are written as null, not left out, so the application can tell "not
  // set" from a value such as a padding of 0.
  VoiceSettings unset;
  json::Value input = json::parse(R"({"b":[1,2.5],"a":"x"})");
  // Audio is base64 with padding: one byte gives four characters, no bytes give an empty string.
  // Other optional parts appear only when present: likelyEcho when it is true, recordId and widget
  // when the tool result has them.
  const std::pair<VoiceEvent, const char*> cases[] = {
      {event::Ready{"s-1"}, R"({"sessionId":"s-1","type":"voice:ready"})"},
      {event::Audio{{1, 2, 3}}, R"({"audio":"AQID","sampleRate":24000,"type":"voice:audio"})"},
      {event::Audio{{0xFF}}, R"({"audio":"/w==","sampleRate":24000,"type":"voice:audio"})"},
      {event::Audio{{}}, R"({"audio":"","sampleRate":24000,"type":"voice:audio"})"},
      {event::UserTranscript{"said \"so\"\n", true},
       R"({"final":true,"text":"said \"so\"\n","type":"voice:user-transcript"})"},
      {event::AssistantDelta{"a\\b"}, R"({"text":"a\\b","type":"voice:assistant-delta"})"},
      {event::AssistantDone{" Done ", false, false},
       R"({"interrupted":false,"text":" Done ","type":"voice:assistant-done"})"},
      {event::AssistantDone{"Echo", true, true},
       R"({"interrupted":true,"likelyEcho":true,"text":"Echo","type":"voice:assistant-done"})"},
      {event::SpeechStarted{}, R"({"type":"voice:speech-started"})"},
      {event::SpeechStopped{}, R"({"type":"voice:speech-stopped"})"},
      {event::TurnDiscarded{1500}, R"({"audioMs":1500,"type":"voice:turn-discarded"})"},
      {event::ToolUse{"c1", "find", input},
       R"({"id":"c1","input":{"a":"x","b":[1,2.5]},"name":"find","type":"voice:tool-use"})"},
      {event::ToolResult{"c1", "2 found", std::nullopt, std::nullopt},
       R"({"summary":"2 found","toolUseId":"c1","type":"voice:tool-result"})"},
      {event::ToolResult{"c1", "card", chat::ChatWidget{"record-card", json::parse(R"({"k":1})")},
                         "rec-9"},
       R"({"recordId":"rec-9","summary":"card","toolUseId":"c1","type":"voice:tool-result",)"
       R"("widget":{"data":{"k":1},"primitive":"record-card"}})"},
      {event::Error{"went\twrong"}, R"({"error":"went\twrong","type":"voice:error"})"},
      {event::Ended{}, R"({"type":"voice:ended"})"},
      {event::OptionsChanged{unset, VoiceTiers{}, std::nullopt, false},
       R"({"options":{"language":null,"prefixPaddingMs":null,"reasoningEffort":null,)"
       R"("silenceDurationMs":null,"speed":null,"vadThreshold":null,"voice":null},)"
       R"("persona":null,"saved":false,"tiers":{"language":"en","noise":"normal",)"
       R"("pace":"normal","voice":"carina","waits":"normal"},"type":"voice:options-changed"})"},
      {event::OptionsChanged{VoiceSettings{"rigel", 1.0, 800, 0.7, 0, "de", ReasoningEffort::High},
                             VoiceTiers{"rigel", Pace::Quicker, Waits::Patient, Noise::Low, "de"},
                             "Ann", true},
       R"({"options":{"language":"de","prefixPaddingMs":0,"reasoningEffort":"high",)"
       R"("silenceDurationMs":800,"speed":1.0,"vadThreshold":0.7,"voice":"rigel"},)"
       R"("persona":"Ann","saved":true,"tiers":{"language":"de","noise":"low",)"
       R"("pace":"quicker","voice":"rigel","waits":"patient"},"type":"voice:options-changed"})"},
      {event::DictationReady{}, R"({"type":"voice:dictation-ready"})"},
      {event::DictationPartial{"one two", "thr", false},
       R"({"committed":"one two","isFinal":false,"text":"thr","type":"voice:dictation-partial"})"},
      {event::DictationDone{"one two three"},
       R"({"text":"one two three","type":"voice:dictation-done"})"},
  };
  for (const auto& [e, text] : cases) EXPECT_EQ(voice_event_text(e), text);

  std::vector<std::string> delivered;
  const dispatch::EventSink js = [&](std::string t) { delivered.push_back(std::move(t)); };
  // Wraps a sink of texts as a sink of events, so that code which sends events does not need to
  // know their JSON form.
  const VoiceEventSink sink = emit_voice_event_to_js(js);
  sink(event::Ended{});
  EXPECT_EQ(delivered, std::vector<std::string>{R"({"type":"voice:ended"})"});
}

// Every event is passed on whether or not it is recorded. The record itself takes only final user
// texts and finished assistant texts that are not blank.
TEST(VoiceEvents, TheRecorderKeepsTheSpokenRecord) {
  // Shared with the recorder, which writes into the list while the test keeps its own hold to read
  // it.
  auto utterances = std::make_shared<Utterances>();
  std::vector<std::string> passed;
  const VoiceEventSink recorder = transcript_recorder(
      [&](VoiceEvent e) { passed.emplace_back(voice_event_type(e)); }, utterances);
  // This row is later replaced, not followed: "Send the memo to Ana." starts with the same words,
  // so it counts as the same utterance heard further. The text in between that is not final does
  // not break that link.
  recorder(event::UserTranscript{"send the memo", true});
  recorder(event::UserTranscript{"ignored while not final", false});
  recorder(event::UserTranscript{"  Send the memo to Ana.  ", true});  // continues: replaced
  recorder(event::UserTranscript{"thanks", true});                     // a new utterance
  // Interrupted, so the recorded text is trimmed and gets the cut-off mark; the event passed on is
  // a separate matter.
  recorder(event::AssistantDone{" Sure, I can ", true, false});
  recorder(event::AssistantDone{"   ", false, false});  // forwarded, not recorded
  // Blank after trimming: passed on, but it adds no row and does not replace "thanks".
  recorder(event::UserTranscript{"\t", true});
  recorder(event::SpeechStarted{});
  EXPECT_EQ(*utterances, (Utterances{{"operator", "Send the memo to Ana."},
                                     {"operator", "thanks"},
                                     {"you", "Sure, I can [cut off by the operator]"}}));
  // One for each call above, including the five that added no row of their own.
  EXPECT_EQ(passed.size(), 8U);

  // Case, punctuation and the number of blanks do not matter, and texts with equal words count as
  // continuing.
  EXPECT_TRUE(utterances_continue("Send the memo!", "send   THE memo"));
  EXPECT_TRUE(utterances_continue("Ça va, Émile", "ça va émile ?"));
  // One differing word is enough to make a new utterance.
  EXPECT_FALSE(utterances_continue("send the memo", "send a memo"));
  // Texts without words never continue each other, although their empty word lists are equal.
  EXPECT_FALSE(utterances_continue("...", "..."));
}

class Vocabulary : public testing::VoiceKitTest {};

TEST_F(Vocabulary, TheBuiltInTermsAndTheInstitutionsName) {
  // The count and three positions are fixed here, so a change to the built-in list has to be made
  // in this test too.
  const std::vector<std::string> builtin = builtin_key_terms();
  ASSERT_EQ(builtin.size(), 56U);
  EXPECT_EQ(builtin.front(), "Sync1");
  EXPECT_EQ(builtin[9], "Kelley Blue Book");
  EXPECT_EQ(builtin.back(), "cross-sell");
  EXPECT_EQ(speech_vocabulary(*kit), builtin);  // no value stored

  // Exactly 50 characters is the longest name accepted; the same name with one more is left out
  // whole, not shortened.
  const std::string fifty(50, 'n');
  const std::pair<std::string, bool> names[] = {{"  First Lakes CU  ", true}, {"   ", false},
                                                {"CREDIT UNION", false},      {fifty, true},
                                                {fifty + "n", false},         {"Émile CU", true}};
  for (const auto& [name, added] : names) {
    set_state("institutionName", name);
    // Built anew from the built-in list for each name, since a newly stored name takes the place
    // of the one before it.
    std::vector<std::string> expected = builtin;
    if (added) expected.emplace_back(json::trim_unicode(name));
    EXPECT_EQ(speech_vocabulary(*kit), expected) << name;
  }
  // Without runtime state there is no name to read; the built-in terms are still returned, and no
  // error is thrown.
  kit = open_kit(/*runtime_state=*/false);
  EXPECT_EQ(speech_vocabulary(*kit), builtin);

  // At most 100 terms; blank and duplicate ones skipped.
  std::vector<std::string> many = {" a ", "", "A"};
  // With the three above that makes 123 entries. The empty one goes, and "A" goes as a duplicate
  // of "a", so "a" and t0 to t98 fill the 100 places.
  for (int i = 0; i < 120; ++i) many.push_back("t" + std::to_string(i));
  const std::vector<std::string> kept = filter_vocabulary(many);
  ASSERT_EQ(kept.size(), 100U);
  // The first spelling wins, in its trimmed form.
  EXPECT_EQ(kept[0], "a");
  EXPECT_EQ(kept[1], "t0");

  // Each pair holds the written name, then the form to be spoken.
  const auto aliases = spoken_name_aliases();
  ASSERT_EQ(aliases.size(), 14U);
  EXPECT_EQ(aliases[1], (std::pair<std::string, std::string>{"Sync 1", "Sync One"}));
  EXPECT_EQ(aliases[12], (std::pair<std::string, std::string>{"CUNA", "Kyoo-nuh"}));
}

}  // namespace
}  // namespace norva::voice
