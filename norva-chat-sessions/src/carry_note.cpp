#include "norva-chat-sessions/src/carry_note.hpp"

#include "norva-sdk/src/error.hpp"

namespace norva::chat_sessions {

chat_service::ChatMessage write_carry_note(notebook_file::NotebookDb&, std::string_view,
                                           CarryNoteReason, CarryNoteMode,
                                           const std::optional<CarryNoteOptions>&,
                                           std::optional<uint64_t>) {
  throw sdk::SdkError::with_text(sdk::SdkErrorKind::WorkflowRun,
                                 std::string(chat_service::kCarryNoteNotBuilt));
}

}  // namespace norva::chat_sessions
