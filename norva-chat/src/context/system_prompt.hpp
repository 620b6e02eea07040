// The assistant's own part of a chat turn's system prompt: how the assistant works in general, what
// it adds for the current mode (typed chat or a voice call), and the skills the model may load.
// The rest of the system prompt is the chat service's.
//
// A pure function; any thread may call it.
#pragma once

#include <string>
#include <vector>

namespace norva::chat {

// One skill available to the assistant: its key and description.
struct SkillEntry {
  std::string key;
  std::string description;
};

// What the prompt is built from: the framings of the resolved assistant record (its "framing",
// "typedFraming" and "spokenFraming") and the skills available to it, in order.
struct AssistantPrompt {
  std::string framing;
  std::string typed_framing;
  std::string spoken_framing;
  std::vector<SkillEntry> skills;
};

// The framing under "# How this assistant works", the typed framing under "# In typed chat" (or,
// on a call, the spoken one under "# On a call"), then the skills introduction naming the
// "load_skill" tool and one line "- `key`: description" per skill; framings and descriptions are
// trimmed, a blank framing leaves its section out, and sections are separated by a blank line.
// An assistant with no framing and no skill gives the empty text.
std::string build_system_prompt(const AssistantPrompt& assistant, bool voice);

}  // namespace norva::chat
