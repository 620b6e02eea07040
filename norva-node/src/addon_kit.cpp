#include "norva-node/src/addon_kit.hpp"

#include "norva-browser-sessions/src/runs/page_opener.hpp"
#include "norva-chat-host/src/connector_runner.hpp"
#include "norva-chat-service/src/agents/tool_set.hpp"
#include "norva-chat-sessions/src/assistants/service.hpp"
#include "norva-chat-sessions/src/carry_note.hpp"
#include "norva-dalvo/src/road/install.hpp"
#include "norva-import-zones/src/routing.hpp"
#include "norva-intake/src/kit_install.hpp"
#include "norva-lending/src/readiness.hpp"
#include "norva-node/src/facade/kit_open_hook.hpp"
#include "norva-node/src/tools.hpp"
#include "norva-node/src/work_kinds.hpp"
#include "norva-plugins-service/src/kit_install.hpp"
#include "norva-recipe/src/host_runner.hpp"
#include "norva-voice/src/kit_install.hpp"

namespace norva::node {

std::shared_ptr<sdk::NorvaKit> open_addon_kit(const sdk::NorvaKitOptions& options,
                                              const sdk::KitOpenHooks& hooks) {
  std::shared_ptr<sdk::NorvaKit> kit = sdk::open_norva_kit(options, hooks);
  // The kit's chat host runs recipes through the recipe runner, which sits above it.
  recipe::install_host_recipe_runner(*kit);
  // Recipe runs drive real pages through the browser sessions service.
  browser_sessions::install_browser_page_opener(*kit);
  // connectedSystems.test and .call run their connector through the kit's host.
  chat_host::install_kit_connector_runner(*kit);
  // Script bundles run through the script run, which sits above the recipe runner.
  dalvo::install_dalvo_script_runner(*kit);
  // The chat service closes episodes through the session service's carry-note writer.
  chat_sessions::install_kit_carry_note_writer(*kit);
  // Chats find user assistants in the kit's catalog, and their turns' skill and theme
  // hooks reach the assistants' activity records and themes.
  chat_sessions::install_kit_assistant_directory(*kit);
  chat_sessions::install_kit_assistant_hooks(*kit);
  // Chats and user assistants load installed plugins; readiness checks the assistant.
  plugins_service::install_kit_plugins(*kit);
  // The work queue resolves a queue name through the institution's intake routing.
  import_zones::install_kit_intake_routing(*kit);
  // notebooks.scanFolders classifies folders through document intake.
  intake::install_kit_intake(*kit);
  // The work queue runs the job and item kinds built into the addon.
  fill_work_kinds(*kit);
  // Readiness asks the lending service whether an assistant can run here.
  lending::install_kit_lending_readiness(*kit);
  // Readiness asks voice whether it can run here.
  voice::install_kit_voice(*kit);
  // Turns offer the chat tools built into the addon.
  chat_service::set_kit_tool_maker(*kit, addon_tool_maker());
  install_addon_tool_hooks();
  chat_service::set_kit_turn_tool_makers(*kit, addon_turn_tool_makers());
  if (const KitOpenedHook hook = kit_opened_hook()) hook(*kit);
  return kit;
}

}  // namespace norva::node
