/*
 * Builds the chat contexts that turns and tools run with: a base context is filled from host,
 * session and agent key, then passed by value through optional steps that each set one more field.
 */
#include "norva-chat-service/src/turn_context.hpp"

#include <utility>

namespace norva::chat_service {

chat::ChatContext new_chat_context(chat::ChatHost& host, std::string_view session_id,
                                   std::string agent_key) {
  chat::ChatContext context;
  context.notebook_id = std::string(session_id);
  context.agent_key = std::move(agent_key);
  // Borrowed: the context keeps the bare address, so the host must outlive every use of it.
  context.host = &host;
  return context;
}

chat::ChatContext new_tool_context(chat::ChatHost& host, std::string_view session_id,
                                   std::string_view agent_key) {
  return new_chat_context(host, session_id, std::string(agent_key));
}

chat::ChatContext with_shared_host(chat::ChatContext context,
                                   std::shared_ptr<chat::ChatHost> host) {
  // Leaves `host` as it was; only the shared pointer is added.
  context.shared_host = std::move(host);
  return context;
}

chat::ChatContext with_pinned_source(chat::ChatContext context, std::string_view notebook_id) {
  context.pinned_source = std::string(notebook_id);
  return context;
}

std::shared_ptr<AreaHandle> new_area_handle(std::shared_ptr<sdk::NorvaKit> kit,
                                            std::string_view owner_id, std::string_view area) {
  // An area handle is a usage meter keyed by owner and area.
  return notebooks::new_usage_meter(std::move(kit), std::string(owner_id), std::string(area));
}

}  // namespace norva::chat_service
