// The live lanes and the family's short methods, against a fake operation that holds a lane's
// inbox as a running call or dictation would.
#include <gtest/gtest.h>

#include <variant>

#include "norva-dispatch/src/router.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-voice/src/lanes/lanes.hpp"
#include "norva-voice/tests/voice_fixture.hpp"

namespace norva::voice {
namespace {

using testing::VoiceKitTest;

// One registry serves the whole process, so each test uses keys of its own and removes its claims
// at the end.
LiveLaneRegistry& lanes() { return LiveLaneRegistry::process(); }

// Returns the refusal's text, or "claimed" if there was none. In that case the new claim is
// dropped at once and its entry stays behind, closed.
std::string busy_text(const std::string& key) {
  try {
    (void)lanes().claim(key);
  } catch (const sdk::SdkError& e) {
    EXPECT_EQ(e.kind(), sdk::SdkErrorKind::SessionBusy);
    return e.what();
  }
  return "claimed";
}

TEST(LiveLanes, AClaimIsExclusiveWhileLiveAndAClosedEntryIsReplaced) {
  LaneClaim first = lanes().claim("voice:lanes-claim");
  EXPECT_EQ(busy_text("voice:lanes-claim"), "A call is already running in this conversation.");
  // The other lane of the conversation is free.
  LaneClaim dictation = lanes().claim("dictation:lanes-claim");

  // The first operation ends: its entry stays, closed, until removed, and answers false.
  { LaneInbox gone = std::move(first.inbox); }
  EXPECT_TRUE(lanes().find("voice:lanes-claim").has_value());
  // Stop and audio wait in separate queues of the inbox; both must notice that the receiver has
  // gone.
  EXPECT_FALSE(lanes().send("voice:lanes-claim", command::Stop{}));
  EXPECT_FALSE(lanes().send("voice:lanes-claim", command::Audio{{1, 2}}));
  // The closed entry is still listed under this key, and a new claim may take its place without a
  // removal first.
  LaneClaim second = lanes().claim("voice:lanes-claim");
  EXPECT_TRUE(lanes().send("voice:lanes-claim", command::Stop{}));
  EXPECT_TRUE(std::holds_alternative<command::Stop>(*second.inbox.take_control()));
  // The Stop sent to the voice lane did not reach the dictation lane, although both keys belong to
  // one conversation.
  EXPECT_FALSE(dictation.inbox.take_control().has_value());

  // The old operation removes its claim after the new one took the key: the new lane stays.
  lanes().remove(first);
  // Still true, so the removal compared the claim itself and not just its key.
  EXPECT_TRUE(lanes().send("voice:lanes-claim", command::EndTurn{}));
  lanes().remove(second);
  lanes().remove(dictation);
  EXPECT_FALSE(lanes().find("voice:lanes-claim").has_value());
  EXPECT_FALSE(lanes().send("voice:lanes-claim", command::Stop{}));
}

TEST(LiveLanes, FiftyChunksWaitAtMostAndTakingOneMakesRoom) {
  LaneClaim claim = lanes().claim("dictation:lanes-cap");
  // Each chunk holds its own number, which makes the order and any gap visible below.
  for (uint8_t i = 0; i < 50; ++i) {
    EXPECT_TRUE(lanes().send("dictation:lanes-cap", command::Audio{{i}})) << int(i);
  }
  EXPECT_EQ(claim.inbox.pending_audio(), 50U);
  // The 51st is dropped, and still answered true.
  EXPECT_TRUE(lanes().send("dictation:lanes-cap", command::Audio{{51}}));
  EXPECT_EQ(claim.inbox.pending_audio(), 50U);
  // Turn commands are not counted and are not held back by the cap.
  EXPECT_TRUE(lanes().send("dictation:lanes-cap", command::StartTurn{}));

  auto first = claim.inbox.take_audio();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(std::get<command::Audio>(*first).bytes, std::vector<uint8_t>{0});
  EXPECT_EQ(claim.inbox.pending_audio(), 49U);
  // Fits because one chunk was taken; it lands behind the turn command, which the loop below
  // relies on.
  EXPECT_TRUE(lanes().send("dictation:lanes-cap", command::Audio{{52}}));
  EXPECT_EQ(claim.inbox.pending_audio(), 50U);

  std::vector<uint8_t> order;
  size_t turns = 0;
  // The queue now holds chunks 1 to 49, the turn command and chunk 52, and is emptied in one step.
  for (HostCommand& c : claim.inbox.take_all_audio()) {
    if (auto* a = std::get_if<command::Audio>(&c)) {
      order.push_back(a->bytes[0]);
    } else {
      ++turns;
      EXPECT_EQ(order.size(), 49U);  // the turn command kept its place among the chunks
    }
  }
  EXPECT_EQ(turns, 1U);
  ASSERT_EQ(order.size(), 50U);
  EXPECT_EQ(order.front(), 1);
  // Chunk 0 was taken earlier, so position 48 holds chunk 49, the last one before the turn
  // command.
  EXPECT_EQ(order[48], 49);
  EXPECT_EQ(order.back(), 52);  // 51 was dropped
  EXPECT_EQ(claim.inbox.pending_audio(), 0U);
  lanes().remove(claim);
}

TEST(LiveLanes, AudioEndsForTheReceiverOnlyOnceEverySenderHasGone) {
  LanePair pair = LanePair::make();
  // A copied inlet is a sender in its own right, and the queues stay open as long as one copy
  // lives.
  std::optional<LaneInlet> copy = pair.inlet;
  EXPECT_TRUE(copy->send(command::Audio{{7}}));
  // Assigning the inlet of another pair is a way to let go of the first copy while pair.inbox
  // stays in use.
  pair.inlet = LanePair::make().inlet;  // the first copy goes
  EXPECT_FALSE(pair.inbox.audio_closed());
  copy.reset();                             // the last one goes
  EXPECT_FALSE(pair.inbox.audio_closed());  // a chunk still waits
  EXPECT_TRUE(pair.inbox.take_audio().has_value());
  EXPECT_TRUE(pair.inbox.audio_closed());
  // No control command was waiting, so this queue counts as closed as soon as the last sender is
  // gone.
  EXPECT_TRUE(pair.inbox.control_closed());
}

class VoiceCommands : public VoiceKitTest {};

TEST_F(VoiceCommands, TheCommandMethodsReachTheLaneOfTheirConversationInOrder) {
  // Without a lane for the conversation, the methods answer false and do not fail, so a late
  // command from the application does no harm.
  for (const char* method : {"voice.startTurn", "voice.endTurn", "voice.sendText"}) {
    EXPECT_EQ(call(method, R"({"sessionId":"cmd-1","text":"hi"})"), "false") << method;
  }
  EXPECT_EQ(call("voice.setTurns", R"({"sessionId":"cmd-1","turns":"manual"})"), "false");
  EXPECT_EQ(call("voice.stop", R"({"sessionId":"cmd-1"})"), "false");
  EXPECT_EQ(call("voice.playbackStats", R"({"sessionId":"cmd-1","underruns":1,"gapMs":2})"),
            "false");

  LaneClaim voice = lanes().claim(lane_key(kVoiceLane, "cmd-1"));
  LaneClaim dictation = lanes().claim(lane_key(kDictationLane, "cmd-1"));
  // Audio arrives as raw bytes beside the JSON parameters, so this method is routed with
  // route_with_bytes and not through the fixture's call().
  const dispatch::FamilyTable* families[] = {&kVoiceFamily};
  auto append = [&](std::string_view params, std::vector<uint8_t> bytes) {
    const dispatch::FacadeReply r =
        dispatch::route_with_bytes(families, *kit, "voice.appendAudio", params, std::move(bytes));
    // A refusal is returned as its text, so it can be compared in the same way as a result.
    return r.ok() ? r.json() : r.error().rejection_message();
  };
  // No lane is named, so the chunk goes to the voice lane.
  EXPECT_EQ(append(R"({"sessionId":"cmd-1"})", {1}), "true");
  EXPECT_EQ(call("voice.startTurn", R"({"sessionId":"cmd-1"})"), "true");
  EXPECT_EQ(call("voice.sendText", R"({"sessionId":"cmd-1","text":" as typed "})"), "true");
  EXPECT_EQ(append(R"({"sessionId":"cmd-1","lane":"voice"})", {2}), "true");
  // The mode may be the plain string "manual", as above, or an object with that one key.
  EXPECT_EQ(call("voice.setTurns", R"({"sessionId":"cmd-1","turns":{"manual":null}})"), "true");
  EXPECT_EQ(call("voice.endTurn", R"({"sessionId":"cmd-1"})"), "true");
  EXPECT_EQ(call("voice.playbackStats", R"({"sessionId":"cmd-1","underruns":3,"gapMs":120})"),
            "true");
  EXPECT_EQ(call("voice.stop", R"({"sessionId":"cmd-1"})"), "true");
  EXPECT_EQ(append(R"({"sessionId":"cmd-1","lane":"dictation"})", {9}), "true");
  EXPECT_EQ(call("voice.stop", R"({"sessionId":"cmd-1","lane":"dictation"})"), "true");
  // Lane names must match exactly: a capital letter or a leading blank is refused, and the refusal
  // quotes the name as given.
  for (const char* lane : {"Dictation", "Voice", " voice"}) {
    const std::string params = std::string(R"({"sessionId":"cmd-1","lane":")") + lane + "\"}";
    const std::string refusal =
        std::string("unknown voice lane '") + lane + "' (expected 'voice' or 'dictation')";
    EXPECT_EQ(call("voice.stop", params), refusal);
    EXPECT_EQ(append(params, {1}), refusal);
  }

  // The audio queue holds the chunks and the turn commands in the order sent. The numbers are
  // positions in the command variant, so reordering its types changes this list.
  std::vector<size_t> audio;
  while (auto c = voice.inbox.take_audio()) audio.push_back(c->index());
  EXPECT_EQ(audio, (std::vector<size_t>{0, 1, 0, 3, 2}));  // Audio StartTurn Audio SetTurns EndTurn
  // Text, playback figures and stop travel in the control queue, in order among themselves but not
  // relative to the audio. The text keeps its blanks.
  auto text = voice.inbox.take_control();
  ASSERT_TRUE(text && std::holds_alternative<command::SendText>(*text));
  EXPECT_EQ(std::get<command::SendText>(*text).text, " as typed ");
  auto playback = voice.inbox.take_control();
  ASSERT_TRUE(playback && std::holds_alternative<command::Playback>(*playback));
  // The third figure was not sent and stays empty instead of becoming 0.
  EXPECT_EQ(std::get<command::Playback>(*playback).stats, (PlaybackStats{3, 120, std::nullopt}));
  EXPECT_TRUE(std::holds_alternative<command::Stop>(*voice.inbox.take_control()));
  EXPECT_FALSE(voice.inbox.take_control().has_value());
  // The dictation lane heard only what was sent to it.
  EXPECT_EQ(std::get<command::Audio>(*dictation.inbox.take_audio()).bytes, std::vector<uint8_t>{9});
  EXPECT_TRUE(std::holds_alternative<command::Stop>(*dictation.inbox.take_control()));

  // A call that has ended answers false.
  { LaneInbox gone = std::move(voice.inbox); }
  // The entry is still registered at this point; the answer is false because its inbox is gone.
  EXPECT_EQ(call("voice.endTurn", R"({"sessionId":"cmd-1"})"), "false");
  EXPECT_EQ(append(R"({"sessionId":"cmd-1"})", {1}), "false");
  lanes().remove(voice);
  lanes().remove(dictation);
}

}  // namespace
}  // namespace norva::voice
