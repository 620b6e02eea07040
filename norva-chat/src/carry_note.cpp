/*
 * Builds the model request for a carry note by adding one user message to the end of the
 * transcript and filling in fixed model settings around it.
 */
#include "norva-chat/src/carry_note.hpp"

#include "norva-chat/src/chat_loop/turn_text.hpp"
#include "norva-chat/src/instructions.hpp"

namespace norva::chat {

namespace {

constexpr size_t kEarlierLines = 60;

}  // namespace

inference::CompleteRequest carry_note_call(
    std::string model, const ChatPrompt& prompt, const std::optional<std::string>& extra_system,
    std::vector<inference::InferenceMessage> transcript, std::string cache_key,
    const std::optional<std::vector<std::string>>& earlier_lines, std::string_view instructions) {
  std::string system = prompt.system;
  if (extra_system) system += "\n\n" + *extra_system;

  std::string text(instructions::kCarryNoteRequest);
  // A list that is present but empty still adds the lead text, with no lines after it.
  if (earlier_lines) {
    text += instructions::kCarryNoteLinesLead;
    const size_t from =
        earlier_lines->size() > kEarlierLines ? earlier_lines->size() - kEarlierLines : 0;
    for (size_t i = from; i < earlier_lines->size(); ++i) {
      if (i > from) text += '\n';
      text += (*earlier_lines)[i];
    }
  }
  text += "\n\n";
  text += instructions;
  transcript.push_back(inference::InferenceMessage{
      inference::InferenceRole::User,
      std::vector<inference::InferenceContentBlock>{inference::TextBlock{std::move(text)}}});

  inference::CompleteRequest r;
  r.model = std::move(model);
  r.provider = inference::InferenceProviderId::Xai;
  r.system = std::move(system);
  r.messages = coalesce_messages(std::move(transcript));
  // Without tools the field stays unset instead of holding an empty list.
  if (!prompt.tools.empty()) r.tools = prompt.tools;
  r.max_tokens = 4096;
  r.effort = inference::EffortLevel::Low;
  r.cache_key = std::move(cache_key);
  r.log_label = "chat/carry-note";
  return r;
}

}  // namespace norva::chat
