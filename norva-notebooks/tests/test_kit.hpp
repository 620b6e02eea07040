// The kit that the tests and benchmarks of this component open (header only).
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>
#include <utility>

#include "norva-platform/src/env.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::notebooks::testing {

// A kit on a workspace in `dir` ("config" and "notebooks"), with the notebook index and, when
// `catalog` is set, the catalog (an automatic pass reads its taxonomies there); nothing written
// to the operator's error stream; on `env` (the process's when none).
inline std::shared_ptr<sdk::NorvaKit> open_test_kit(const std::filesystem::path& dir, bool catalog,
                                                    std::shared_ptr<platform::Env> env = nullptr) {
  sdk::NorvaKitOptions options;
  options.config_dir = (dir / "config").string();
  options.notebooks_dir = (dir / "notebooks").string();
  options.disable_context_store = true;
  options.disable_catalog = !catalog;
  options.disable_runtime_state = true;
  return sdk::open_norva_kit(
      options,
      {.operator_lines = [](std::string_view) {}, .start_logging = [] {}, .env = std::move(env)});
}

// The kit with the notebook index only.
inline std::shared_ptr<sdk::NorvaKit> open_index_only_kit(const std::filesystem::path& dir) {
  return open_test_kit(dir, false);
}

}  // namespace norva::notebooks::testing
