#include "norva-chat-sessions/src/trim.hpp"

#include "norva-sdk/src/error.hpp"

namespace norva::chat_sessions {

TrimReport trim_old_episodes(notebook_file::NotebookDb&, std::string_view, uint64_t) {
  throw sdk::SdkError::with_text(sdk::SdkErrorKind::WorkflowRun,
                                 "episode trimming is not built into this addon yet");
}

void auto_trim_episodes(notebook_file::NotebookDb&, std::string_view,
                        std::optional<uint64_t>) noexcept {}

}  // namespace norva::chat_sessions
