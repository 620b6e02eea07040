// The chat context a lending method builds for a session's notebook: a kit host of its own over
// the kit (which outlives the call) and a tool context for the notebook and agent, with the
// shared lending form schema. The host opens each notebook once for the call, through the
// call's hold, and the hold closes them when the run is dropped.
//
// One per call; the thread that made it uses it.
#pragma once

#include <memory>
#include <string_view>

#include "norva-chat-host/src/kit_host_factory.hpp"
#include "norva-chat-service/src/turn_context.hpp"
#include "norva-chat/src/context/chat_context.hpp"
#include "norva-loan-application/src/form_schema/lending_schema.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::lending {

// The kit's host over the kit, which outlives the call.
inline std::shared_ptr<chat::ChatHost> kit_host(sdk::NorvaKit& kit) {
  const std::shared_ptr<sdk::NorvaKit> borrowed(std::shared_ptr<sdk::NorvaKit>(), &kit);
  return chat_host::make_kit_host(borrowed, nullptr, nullptr);
}

// The same for one call, opening each notebook once through `hold`.
inline std::shared_ptr<chat::ChatHost> call_kit_host(
    sdk::NorvaKit& kit, std::shared_ptr<notebooks::NotebookCallHold> hold) {
  const std::shared_ptr<sdk::NorvaKit> borrowed(std::shared_ptr<sdk::NorvaKit>(), &kit);
  return chat_host::make_kit_host(borrowed, nullptr, nullptr, std::move(hold));
}

// A tool context of `session_id` for `agent_key` over its own host.
struct ToolRun {
  std::shared_ptr<notebooks::NotebookCallHold> hold;
  std::shared_ptr<chat::ChatHost> host;
  chat::ChatContext context;
  loan_application::SharedFormSchema schema = loan_application::shared_lending_form_schema();

  ToolRun(sdk::NorvaKit& kit, std::string_view session_id, std::string_view agent_key,
          std::shared_ptr<notebooks::NotebookCallHold> call_hold = nullptr)
      : hold(call_hold ? std::move(call_hold) : std::make_shared<notebooks::NotebookCallHold>(kit)),
        host(call_kit_host(kit, hold)),
        context(chat_service::with_shared_host(
            chat_service::new_tool_context(*host, session_id, agent_key), host)) {}
};

}  // namespace norva::lending
