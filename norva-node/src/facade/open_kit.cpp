// openNorvaKit: reads the configuration object on the JavaScript thread, opens the kit on the
// call pool and resolves with a new NorvaKitHandle.
#include <cstdio>
#include <optional>
#include <string>

#include "norva-node/src/addon_kit.hpp"
#include "norva-node/src/facade/methods.hpp"
#include "norva-node/src/facade/natives.hpp"
#include "norva-node/src/lib/convert.hpp"
#include "norva-node/src/lib/promise.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/logging.hpp"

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
        return open_addon_kit(config, hooks);
      },
      [](napi_env env, std::shared_ptr<sdk::NorvaKit>& kit) {
        return new_instance(env, std::make_unique<KitHandleNative>(std::move(kit)));
      });
}

}  // namespace norva::node
