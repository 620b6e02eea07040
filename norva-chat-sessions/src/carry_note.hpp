// Carry notes: the boundary row that closes an episode of a conversation, with the note (a
// model's summary or a clip of the last messages) that the next episode starts from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "norva-chat-service/src/transcript.hpp"
#include "norva-notebook-file/src/db.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::chat_sessions {

// Why an episode closes; stored on the boundary by name ("idle", "budget", "user", "vendor").
using CarryNoteReason = chat_service::FreshStartReason;

// Which stream of the transcript closes.
enum class CarryNoteMode : uint8_t { Chat, Voice, Both };

// The model a note is asked of: none in CarryNoteOptions is the default lane.
struct CarryNoteModelChoice {
  std::string model_id;
};

// What the writer may use to ask a model; absent options file the clip.
struct CarryNoteOptions {
  std::string session_id;
  std::optional<CarryNoteModelChoice> model_choice;
  std::optional<std::string> agent_key;
  bool memory = false;
  sdk::NorvaKit* kit = nullptr;
};

// Closes the current episode of `mode` with a boundary row carrying the note, trims old episodes
// (auto_trim_episodes with `episodes_kept`) and answers the boundary; answers the existing
// boundary when the stream already ends with one. Throws sdk::SdkError.
chat_service::ChatMessage write_carry_note(notebook_file::NotebookDb& session,
                                           std::string_view session_id, CarryNoteReason reason,
                                           CarryNoteMode mode,
                                           const std::optional<CarryNoteOptions>& options,
                                           std::optional<uint64_t> episodes_kept);

}  // namespace norva::chat_sessions
