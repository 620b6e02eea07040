// Reading a conversation's own artifacts of one type for the system prompt: the selected source
// notebook ("cel-source") and the pinned applications ("los-pin") are each the newest artifact
// of their type in the session.
//
// Threads: any; runs on the session notebook's own connection. Errors: a failed query or content
// read throws the notebook file's own error (the `chat` family maps it, chat_errors.hpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-notebook-file/src/db.hpp"

namespace norva::chat_service {

// The session's artifacts of `type`, oldest first (creation time, then insertion order).
std::vector<notebook_file::ArtifactRow> session_artifacts(notebook_file::NotebookDb& session,
                                                          std::string_view session_id,
                                                          std::string_view type);

// The content of the newest of them (the later one on equal times); none when there is no such
// artifact or it has no content.
std::optional<std::string> newest_session_artifact(notebook_file::NotebookDb& session,
                                                   std::string_view session_id,
                                                   std::string_view type);

}  // namespace norva::chat_service
