// Episode trimming: keeps only the newest closed episodes of a conversation's transcript, with
// the turn outputs and attached files of the rows it removes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "norva-notebook-file/src/db.hpp"

namespace norva::chat_sessions {

// What one trim removed.
struct TrimReport {
  uint64_t rows = 0;
  uint64_t files = 0;
  uint64_t outputs = 0;
  bool operator==(const TrimReport&) const = default;
};

// Keeps `keep` closed episodes before the newest boundary of each stream. Throws sdk::SdkError.
TrimReport trim_old_episodes(notebook_file::NotebookDb& session, std::string_view session_id,
                             uint64_t keep);

// trim_old_episodes when `keep` is given and norva.chat.autoCompact is exactly "true"; failures
// are logged ("chat: episode trim failed"), never thrown.
void auto_trim_episodes(notebook_file::NotebookDb& session, std::string_view session_id,
                        std::optional<uint64_t> keep) noexcept;

}  // namespace norva::chat_sessions
