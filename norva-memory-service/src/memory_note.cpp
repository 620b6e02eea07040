/*
 * Finds the newest boundary row of the chat and gives both of its note references an empty list in
 * a single write; a chat without such a row is left as it is.
 */
#include "norva-memory-service/src/memory_note.hpp"

#include <exception>

#include "norva-chat-service/src/transcript.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-sdk/src/log.hpp"

namespace norva::memory {

void clear_memory_note(sdk::NorvaKit& kit, std::string_view session_id) {
  try {
    notebook_file::NotebookDb session = notebooks::resolve_notebook_ref(kit, session_id);
    const chat_service::TranscriptPage page = chat_service::load_transcript(session, session_id);
    const chat_service::ChatMessage* boundary = chat_service::last_boundary_row(page);
    if (boundary == nullptr) return;
    // Both keys go together: a note is never left half removed.
    session.write([&](notebook_file::NotebookDb& scope) {
      scope.replace_artifact_refs(boundary->id, "summary", {}, "string");
      scope.replace_artifact_refs(boundary->id, "summaryKind", {}, "string");
    });
  } catch (const std::exception& e) {
    // An exception from resolving the chat, loading its transcript or the write ends here.
    sdk::log_warn("norva_memory", "memory: clearing the note failed: {}", e.what());
  }
}

}  // namespace norva::memory
