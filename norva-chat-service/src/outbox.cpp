#include "norva-chat-service/src/outbox.hpp"

#include <utility>

#include "norva-json/src/text.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-sdk/src/error.hpp"

namespace norva::chat_service {

QueuedMessage queue_message(sdk::NorvaKit& kit, std::string_view session_id, std::string_view text,
                            platform::Env& env) {
  const std::string_view trimmed = json::trim_unicode(text);
  if (trimmed.empty()) {
    throw sdk::SdkError::with_text(sdk::SdkErrorKind::WorkflowRun, std::string(kMessageRequired));
  }
  notebook_file::NotebookDb session = notebooks::resolve_notebook_ref(kit, session_id);
  const uint64_t turn = next_turn_number(session, session_id);
  NewRow row;
  row.role = "user";
  row.text = std::string(trimmed);
  row.turn = turn;
  row.extra_refs.emplace_back(std::string(kDeliveryKey), std::string(kDeliveryQueued));
  std::string id = append_row_with_extras(session, session_id, row, env);
  std::optional<notebook_file::ArtifactRow> stored = session.select_artifact(id);
  QueuedMessage message;
  message.id = std::move(id);
  message.turn = static_cast<int64_t>(turn);
  message.text = std::move(row.text);
  message.created_at = stored ? stored->created_at : std::string();
  message.delivery = std::string(kDeliveryQueued);
  return message;
}

bool unsend_message(sdk::NorvaKit& kit, std::string_view session_id, std::string_view message_id) {
  notebook_file::NotebookDb session = notebooks::resolve_notebook_ref(kit, session_id);
  if (read_delivery_state(session, message_id) != kDeliveryQueued) return false;
  session.delete_artifact_subtree(message_id);
  return true;
}

bool requeue_message(sdk::NorvaKit& kit, std::string_view session_id, std::string_view message_id) {
  notebook_file::NotebookDb session = notebooks::resolve_notebook_ref(kit, session_id);
  if (read_delivery_state(session, message_id) != kDeliveryFailed) return false;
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
    session.replace_artifact_refs(id, kDeliveryKey, values, "string");
  }
}

void delete_message_artifacts(sdk::NorvaKit& kit, std::string_view session_id,
                              std::string_view artifact_id) noexcept {
  try {
    notebook_file::NotebookDb session = notebooks::resolve_notebook_ref(kit, session_id);
    session.delete_artifact_subtree(artifact_id);
  } catch (...) {
    // Nothing to report: a message left behind stays visible and can be withdrawn again.
  }
}

std::vector<std::string> queued_message_ids(sdk::NorvaKit& kit, std::string_view session_id) {
  std::vector<std::string> ids;
  for (QueuedMessage& message : load_chat_rows(kit, session_id))
    ids.push_back(std::move(message.id));
  return ids;
}

}  // namespace norva::chat_service
