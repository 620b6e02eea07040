/*
 * Builds the assistant's system prompt as one string, in a fixed order: general framing, framing
 * for the typed or spoken mode, then the list of skills. A section without content is left out
 * along with its heading, so the result is empty when all three are.
 */
#include "norva-chat/src/context/system_prompt.hpp"

#include <string_view>

#include "norva-json/src/text.hpp"

namespace norva::chat {

namespace {

constexpr std::string_view kGeneralHeading = "# How this assistant works\n";
constexpr std::string_view kTypedHeading = "# In typed chat\n";
constexpr std::string_view kCallHeading = "# On a call\n";
constexpr std::string_view kSectionBreak = "\n\n";

// The introduction of the skills: first half, the skill-loading tool's name, second half.
constexpr std::string_view kSkillsLead = "# Skills\nThese skills can be loaded on demand with ";
constexpr std::string_view kSkillLoader = "load_skill";
constexpr std::string_view kSkillsTail =
    ". Load a skill by its key when the user's request falls within it, before you start the "
    "work it describes:\n";

void open_section(std::string& prompt, std::string_view heading) {
  // The break goes before a section, not after it, so whichever section comes first starts the
  // prompt with no blank lines.
  if (!prompt.empty()) prompt.append(kSectionBreak);
  prompt.append(heading);
}

}  // namespace

std::string build_system_prompt(const AssistantPrompt& assistant, bool voice) {
  std::string prompt;
  // Trimming comes before the emptiness test, so a framing of whitespace alone adds no heading.
  if (const std::string_view framing = json::trim_unicode(assistant.framing); !framing.empty()) {
    open_section(prompt, kGeneralHeading);
    prompt.append(framing);
  }
  const std::string_view mode =
      json::trim_unicode(voice ? assistant.spoken_framing : assistant.typed_framing);
  if (!mode.empty()) {
    open_section(prompt, voice ? kCallHeading : kTypedHeading);
    prompt.append(mode);
  }
  if (!assistant.skills.empty()) {
    open_section(prompt, kSkillsLead);
    prompt.append(kSkillLoader).append(kSkillsTail);
    for (const SkillEntry& skill : assistant.skills) {
      // Each skill takes one list line, with its key unaltered between backticks because that is
      // what the model must pass to load it.
      prompt.append("- `").append(skill.key).append("`: ");
      prompt.append(json::trim_unicode(skill.description)).append("\n");
    }
  }
  return prompt;
}

}  // namespace norva::chat
