// The chat context a lending method builds for a session's notebook: a kit host of its own over
// the kit (which outlives the call) and a tool context for the notebook and agent, with the
// shared lending form schema.
//
// One per call; the thread that made it uses it.
#pragma once

#include <memory>
#include <string_view>

#include "norva-chat-host/src/kit_host_factory.hpp"
#include "norva-chat-service/src/turn_context.hpp"
#include "norva-chat/src/context/chat_context.hpp"
#include "norva-loan-application/src/form_schema/lending_schema.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::lending {

// The kit's host over the kit, which outlives the call.
inline std::shared_ptr<chat::ChatHost> kit_host(sdk::NorvaKit& kit) {
  const std::shared_ptr<sdk::NorvaKit> borrowed(std::shared_ptr<sdk::NorvaKit>(), &kit);
  return chat_host::make_kit_host(borrowed, nullptr, nullptr);
}

// A tool context of `session_id` for `agent_key` over its own host.
struct ToolRun {
  std::shared_ptr<chat::ChatHost> host;
  chat::ChatContext context;
  loan_application::SharedFormSchema schema = loan_application::shared_lending_form_schema();

  ToolRun(sdk::NorvaKit& kit, std::string_view session_id, std::string_view agent_key)
      : host(kit_host(kit)),
        context(chat_service::with_shared_host(
            chat_service::new_tool_context(*host, session_id, agent_key), host)) {}
};

}  // namespace norva::lending
