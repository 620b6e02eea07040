// How the components above the kit's host make one without naming its class: the chat service
// for its turns and tool runs, the recipe runner for its runs. What a host does is the chat host
// interface (norva-chat/src/context/chat_host.hpp) and the host interfaces it serves; the class
// behind it (kit_chat_host.hpp) is the business of this component and the addon.
#pragma once

#include <memory>

#include "norva-chat/src/agent_profiles.hpp"
#include "norva-chat/src/context/chat_host.hpp"

namespace norva::sdk {
class NorvaKit;
}
namespace norva::inference {
class UsageMeter;
}
namespace norva::notebooks {
class NotebookCallHold;
}

namespace norva::chat_host {

// The kit's host object over `kit`, metering its model calls through `meter` (none: neither
// refused nor metered), in the conversation scope `scope` (none: unrestricted). With `hold`, for
// one call, its notebook operations (those of the browser pages it opens included) open each
// notebook once, through the hold, which the call drops when it ends. See kit_chat_host.hpp.
std::shared_ptr<chat::ChatHost> make_kit_host(
    std::shared_ptr<sdk::NorvaKit> kit, std::shared_ptr<inference::UsageMeter> meter,
    std::shared_ptr<const chat::ConversationScope> scope,
    std::shared_ptr<notebooks::NotebookCallHold> hold = nullptr);

// The tools the kit's agent steps may call: `make` creates the program's chat tools by name (the
// chat service sets it with the kit's tool maker); a step runs the standard agent registry
// (chat::agent_tools) built from it, the tools of its agent key offered to the model. Before any
// maker is set, or after a null one, steps have no tools. Any thread.
void set_step_tool_maker(sdk::NorvaKit& kit, chat::ToolMaker make);

}  // namespace norva::chat_host
