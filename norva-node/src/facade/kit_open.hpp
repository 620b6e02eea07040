// Opening a kit from the configuration object of openNorvaKit. Runs on the call pool and
// blocks it until the opening ends.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace norva::sdk {
class NorvaKit;
struct NorvaKitConfig;
}

namespace norva::node {

// The configuration object as read from JavaScript (absent keys are nullopt / false).
struct KitConfigJs {
  std::string config_dir;
  std::string notebooks_dir;
  std::optional<std::string> notebook_index_path;
  std::optional<std::string> context_store_path;
  std::optional<std::string> catalog_path;
  std::optional<std::string> runtime_state_path;
  bool disable_notebook_index = false;
  bool disable_context_store = false;
  bool disable_catalog = false;
  bool disable_runtime_state = false;
  std::optional<std::string> keychain_service;
  std::optional<std::string> norva_token;
  std::optional<std::string> host_kind;
};

// The kit's configuration: the given store files, or the defaults in the configuration
// directory, or none for a disabled store; the token trimmed and dropped when blank.
sdk::NorvaKitConfig build_kit_config(const KitConfigJs& config);

// Starts logging, creates the workspace directories, opens the enabled stores and builds the
// kit. Fails with the kit error of the failing step (Io for a directory).
std::shared_ptr<sdk::NorvaKit> open_norva_kit(const KitConfigJs& config);

}  // namespace norva::node
