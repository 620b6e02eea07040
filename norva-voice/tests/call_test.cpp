// The pieces of a call's setup that the end-to-end tests of voice.run do not single out: where
// each optional piece of the instructions goes, the model of a voice plugin's call, and which
// assistants may take a call.
#include <gtest/gtest.h>

#include "norva-voice/src/call/call.hpp"
#include "norva-voice/tests/voice_fixture.hpp"

namespace norva::voice {
namespace {

TEST(CallInstructions, PersonaFixedTextsAndThePiecesPresentInTheirOrder) {
  const std::string bare = call_instructions("PERSONA", {});
  // The persona, then the call's two fixed texts (604 and 1070 bytes), each after a blank line.
  EXPECT_EQ(bare.size(), 7 + 2 + 604 + 2 + 1070);
  EXPECT_TRUE(bare.starts_with("PERSONA\n\nYou are speaking with the user on a live voice call"));
  EXPECT_EQ(bare.substr(7 + 2 + 604, 2), "\n\n");
  EXPECT_FALSE(bare.ends_with("\n"));

  CallInstructionPieces pieces;
  pieces.transcript = "T";
  pieces.pin_line = "P";
  pieces.context_assistant = "C";
  EXPECT_EQ(call_instructions("PERSONA", pieces), bare + "\n\nP\n\nC\n\nT");
  pieces.notebook_part = "N";
  pieces.recipe_authoring = "R";
  EXPECT_EQ(call_instructions("PERSONA", pieces), bare + "\n\nP\n\nN\n\nR\n\nC\n\nT");
}

class CallSetup : public testing::VoiceKitTest {};

TEST_F(CallSetup, TheModelAndWhoMayTakeACall) {
  EXPECT_EQ(voice_model_setting(*kit), "grok-voice-latest");
  set_catalog("inference_policy", R"({"profiles":{"voice":{"xai":{"model":"grok-voice-2"}}}})");
  EXPECT_EQ(voice_model_setting(*kit), "grok-voice-2");

  for (const auto& [key, capable] : std::vector<std::pair<std::string, bool>>{
           {"general-assistant-fallback", true},
           {"  image-studio ", true},
           {"general-assistant", false},
           {"norva-guide", false},
           {"ua-nobody", false},
       }) {
    EXPECT_EQ(voice_capable_assistant(*kit, key), capable) << key;
  }
}

}  // namespace
}  // namespace norva::voice
