// The personas this program carries for its own agents ("norva-guide", "lending-guide" and
// "member-guide"), and the part of a persona that a user assistant adds about itself (its name
// and the instructions its owner wrote).
//
// Each fixed text is written once below and never changes between calls, so the same agent and
// assistant always give the same persona. The catalog's personas, and the look-up that chooses
// between a built-in persona and the catalog's, are in agents/resolution.hpp
// (load_agent_persona).
//
// Pure functions over constants; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "norva-chat-service/src/agents/records.hpp"

namespace norva::chat_service {

// The built-in persona of an agent key (already canonical): "norva-guide" and "lending-guide"
// have texts of their own; "member-guide" is its opening text, a line break, the part of the
// lending guide after its first "</role>" (trimmed), a blank line and its closing text. None for
// every other key.
std::optional<std::string> builtin_agent_persona(std::string_view agent_key);

// The assistant's own part of its persona: the name (trimmed) twice inside the fixed framing,
// then, when the trimmed instructions are not empty, the instructions' heading and the trimmed
// instructions.
std::string assemble_prompt_part(const UserAssistant& assistant);

}  // namespace norva::chat_service
