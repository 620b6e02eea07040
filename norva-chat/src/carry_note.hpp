// The model request of a carry note: when a chat episode closes, a short note that carries its
// substance into the next episode. Sending it, checking the reply and storing the note belong to
// the chat sessions' carry-note worker. Pure; any thread may call it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-inference/src/records.hpp"

namespace norva::chat {

// The system text and tools of the conversation the note is written for.
struct ChatPrompt {
  std::string system;
  std::vector<inference::InferenceToolDefinition> tools;
};

// The request: the conversation's system text (and the extra text after a blank line), its
// transcript with one more user message (the carry-note request, the last 60 earlier lines when
// given, a blank line and `instructions`, the session's carry-note instruction text) merged in,
// the conversation's tools when it has any, the lane "chat/carry-note", 4096 output tokens, low
// effort, on xAI, without cache control.
inference::CompleteRequest carry_note_call(
    std::string model, const ChatPrompt& prompt, const std::optional<std::string>& extra_system,
    std::vector<inference::InferenceMessage> transcript, std::string cache_key,
    const std::optional<std::vector<std::string>>& earlier_lines, std::string_view instructions);

}  // namespace norva::chat
