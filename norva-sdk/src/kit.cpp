#include "norva-sdk/src/kit.hpp"

#include <utility>

namespace norva::sdk {

NorvaKitConfig default_store_paths(const std::filesystem::path& config_dir,
                                   const std::filesystem::path& notebooks_dir) {
  NorvaKitConfig config;
  config.config_dir = config_dir;
  config.notebooks_dir = notebooks_dir;
  config.chats_dir = config_dir / "chats";
  config.notebook_index_path = config_dir / "notebooks.norvadb";
  config.context_store_path = config_dir / "context.norvadb";
  config.catalog_path = config_dir / "catalog.norvadb";
  config.runtime_state_path = config_dir / "state.norvadb";
  return config;
}

NorvaKit::NorvaKit(NorvaKitConfig config, std::filesystem::path builder_runs_dir)
    : config_(std::move(config)), builder_runs_dir_(std::move(builder_runs_dir)) {}

}  // namespace norva::sdk
