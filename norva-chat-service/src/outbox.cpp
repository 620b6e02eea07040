/*
 * Writes user messages into the transcript ahead of the turn that takes them, and changes their
 * delivery state afterwards. Nothing is held in memory between calls: the stored delivery
 * reference is the state, so unsend_message and requeue_message read it before they act.
 * queue_message writes the first state together with the row, and set_message_ref makes the later
 * changes.
 */
#include "norva-chat-service/src/outbox.hpp"

#include <utility>

#include "norva-chat-service/src/chat_errors.hpp"
#include "norva-json/src/text.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-sdk/src/error.hpp"

namespace norva::chat_service {

QueuedMessage queue_message(sdk::NorvaKit& kit, std::string_view session_id, std::string_view text,
                            platform::Env& env) {
  // Checked before the session is resolved, so a blank text opens nothing and takes no turn
  // number.
  const std::string_view trimmed = json::trim_unicode(text);
  if (trimmed.empty()) {
    throw sdk::SdkError::with_text(sdk::SdkErrorKind::WorkflowRun, std::string(kMessageRequired));
  }
  notebook_file::NotebookDb session = notebooks::resolve_notebook_ref(kit, session_id);
  NewRow row;
  row.role = "user";
  row.text = std::string(trimmed);
  row.extra_refs.emplace_back(std::string(kDeliveryKey), std::string(kDeliveryQueued));
  // The number is taken in the transaction that writes the row (which holds the file's write
  // lock from its start), so deliveries at the same time, from any process, never share one.
  QueuedMessage message;
  with_chat_errors([&] {
    session.write([&](notebook_file::NotebookDb& scope) {
      // Goes through scope, not session, so that taking the number, appending the row and reading
      // it back share one transaction.
      row.turn = next_turn_number(scope, session_id);
      message.id = append_row_with_extras(scope, session_id, row, env);
      std::optional<notebook_file::ArtifactRow> stored = scope.select_artifact(message.id);
      message.created_at = stored ? stored->created_at : std::string();
    });
  });
  message.turn = static_cast<int64_t>(row.turn);
  message.text = std::move(row.text);
  message.delivery = std::string(kDeliveryQueued);
  return message;
}

bool unsend_message(sdk::NorvaKit& kit, std::string_view session_id, std::string_view message_id) {
  notebook_file::NotebookDb session = notebooks::resolve_notebook_ref(kit, session_id);
  // A row with no delivery reference compares unequal too, so typed turns and assistant rows are
  // left alone.
  if (read_delivery_state(session, message_id) != kDeliveryQueued) return false;
  session.delete_artifact_subtree(message_id);
  return true;
}

bool requeue_message(sdk::NorvaKit& kit, std::string_view session_id, std::string_view message_id) {
  notebook_file::NotebookDb session = notebooks::resolve_notebook_ref(kit, session_id);
  if (read_delivery_state(session, message_id) != kDeliveryFailed) return false;
  // Only the reference changes; the row keeps its text and its turn number.
  set_message_ref(session, {std::string(message_id)}, kDeliveryQueued);
  return true;
}

std::optional<std::string> read_delivery_state(notebook_file::NotebookDb& session,
                                               std::string_view message_id) {
  const RowRefs refs = index_row_refs(session.select_artifact_refs(message_id));
  auto it = refs.find(kDeliveryKey);
  if (it == refs.end() || it->second.empty()) return std::nullopt;
  return it->second.front();
}

void set_message_ref(notebook_file::NotebookDb& session, const std::vector<std::string>& ids,
                     std::string_view state) {
  const std::string values[] = {std::string(state)};
  for (const std::string& id : ids) {
    if (!session.select_artifact(id)) continue;
    // Replacing instead of appending keeps one value per message, which matters because
    // read_delivery_state looks at the first value only.
    session.replace_artifact_refs(id, kDeliveryKey, values, "string");
  }
}

void delete_message_artifacts(sdk::NorvaKit& kit, std::string_view session_id,
                              std::string_view artifact_id) noexcept {
  // Unlike unsend_message, this checks no delivery state. The session is resolved inside the try
  // because an exception leaving a noexcept function would end the program.
  try {
    notebook_file::NotebookDb session = notebooks::resolve_notebook_ref(kit, session_id);
    session.delete_artifact_subtree(artifact_id);
  } catch (...) {
    // Nothing to report: a message left behind stays visible and can be withdrawn again.
  }
}

std::vector<std::string> queued_message_ids(sdk::NorvaKit& kit, std::string_view session_id) {
  std::vector<std::string> ids;
  // The order is the one load_chat_rows gives; nothing is filtered or sorted here.
  for (QueuedMessage& message : load_chat_rows(kit, session_id))
    ids.push_back(std::move(message.id));
  return ids;
}

}  // namespace norva::chat_service
