/*
 * Reads a session's artifacts of one type from its notebook. One function runs the query for a
 * session id and a type; the other builds on it, takes the last row and returns that row's content
 * as text.
 */
#include "norva-chat-service/src/prompt/session_artifacts.hpp"

namespace norva::chat_service {

std::vector<notebook_file::ArtifactRow> session_artifacts(notebook_file::NotebookDb& session,
                                                          std::string_view session_id,
                                                          std::string_view type) {
  notebook_file::ArtifactFilter filter;
  filter.notebook_id = std::string(session_id);
  filter.artifact_type = std::string(type);
  return session.query_artifacts(filter);
}

std::optional<std::string> newest_session_artifact(notebook_file::NotebookDb& session,
                                                   std::string_view session_id,
                                                   std::string_view type) {
  const std::vector<notebook_file::ArtifactRow> rows = session_artifacts(session, session_id, type);
  if (rows.empty()) return std::nullopt;
  // The query orders by creation time, then insertion: the last row is the newest.
  const notebook_file::ArtifactRow& newest = rows.back();
  // Only the last row's content is read. When it has none the answer is none; an older row that
  // does have content is not tried.
  const std::optional<std::vector<uint8_t>> content = session.read_artifact_content(newest.id);
  if (!content) return std::nullopt;
  return std::string(content->begin(), content->end());
}

}  // namespace norva::chat_service
