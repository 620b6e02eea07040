// openNorvaKit: reads the configuration object on the JavaScript thread, opens the kit on the
// call pool and resolves with a new NorvaKitHandle.
#include <cstdio>
#include <optional>
#include <string>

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
#include "norva-node/src/facade/methods.hpp"
#include "norva-node/src/facade/natives.hpp"
#include "norva-node/src/lib/convert.hpp"
#include "norva-node/src/lib/promise.hpp"
#include "norva-node/src/tools.hpp"
#include "norva-node/src/work_kinds.hpp"
#include "norva-plugins-service/src/kit_install.hpp"
#include "norva-recipe/src/host_runner.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/logging.hpp"
#include "norva-voice/src/kit_install.hpp"

namespace norva::node {

namespace {

// Keys are read in this order; the first failure ends the call.
sdk::NorvaKitOptions read_kit_config(napi_env env, napi_value value) {
  ObjectReader r(env, value, "NorvaKitConfigJs");
  sdk::NorvaKitOptions c;
  c.config_dir = r.required_string("configDir");
  c.notebooks_dir = r.required_string("notebooksDir");
  c.notebook_index_path = r.optional_string("notebookIndexPath");
  c.context_store_path = r.optional_string("contextStorePath");
  c.catalog_path = r.optional_string("catalogPath");
  c.runtime_state_path = r.optional_string("runtimeStatePath");
  c.disable_notebook_index = r.optional_bool("disableNotebookIndex").value_or(false);
  c.disable_context_store = r.optional_bool("disableContextStore").value_or(false);
  c.disable_catalog = r.optional_bool("disableCatalog").value_or(false);
  c.disable_runtime_state = r.optional_bool("disableRuntimeState").value_or(false);
  c.keychain_service = r.optional_string("keychainService");
  c.norva_token = r.optional_string("norvaToken");
  c.host_kind = r.optional_string("hostKind");
  return c;
}

}  // namespace

napi_value bridge_open_norva_kit(const Call& c) {
  sdk::NorvaKitOptions config = read_kit_config(c.env, c.arg(0));
  auto self = receiver<NodeBridgeNative>(c.env, c.self);
  return spawn_promise(
      c.env, SpawnOptions{Pool::Call, map_sdk_error, c.self, std::move(self.borrow)},
      [config = std::move(config)] {
        // The command line keeps standard output for replies: its log lines go to standard
        // error from the first one.
        sdk::KitOpenHooks hooks;
        if (config.host_kind == "cli") {
          hooks.start_logging = [] {
            const sdk::EnvLookup env = sdk::process_environment();
            sdk::install_log_subscriber(sdk::build_log_filter(sdk::log_directive_from_env(env)),
                                        sdk::log_colors_from_env(env), stderr);
          };
        }
        std::shared_ptr<sdk::NorvaKit> kit = sdk::open_norva_kit(config, hooks);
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
      },
      [](napi_env env, std::shared_ptr<sdk::NorvaKit>& kit) {
        return new_instance(env, std::make_unique<KitHandleNative>(std::move(kit)));
      });
}

}  // namespace norva::node
