// What the plugins service puts into a kit at opening: the chat service's plugin lookups (user
// assistants bound to a plugin, and chats on them, load the installed plugin) and readiness's
// assistant check.
#pragma once

namespace norva::sdk {
class NorvaKit;
}

namespace norva::plugins_service {

// Call once the kit's own directory of user assistants is installed: plugin lookups are added
// to it, its other lookups kept.
void install_kit_plugins(sdk::NorvaKit& kit);

}  // namespace norva::plugins_service
