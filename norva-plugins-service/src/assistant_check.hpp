// The assistant check of readiness. For the assistant this workstation is configured with, it
// ensures the plugin is installed (from the HQ catalog, or a development folder if one is set),
// that a trusted publisher signed it, and that some user assistant is based on it.
//
// Runs with the readiness entry of the workspace held (its caller's lock) and changes the
// entry's plugin fields. Failures become answers, never exceptions, apart from a poisoned state
// lock. Blocks on HQ requests and file work. Any call-pool thread.
#pragma once

#include <filesystem>
#include <optional>

#include "norva-hq-sync/src/readiness/readiness.hpp"

namespace norva::platform {
class Env;
}
namespace norva::sdk {
class NorvaKit;
}

namespace norva::plugins_service {

// The agent key of the user assistant that runs `assistant`, or the answer saying why there is
// none. `hq` is the connection of a usable sync (none skips the catalog); `dev_folder` a
// development plugin folder (none in the product). Times are read from `clock`.
hq_sync::AssistantCheckOutcome check_assistant_readiness(
    sdk::NorvaKit& kit, const hq_sync::ConfiguredAssistant& assistant,
    const std::filesystem::path& config_dir, hq_sync::WorkspaceReadinessState& state,
    const std::optional<hq_sync::ReadinessHq>& hq,
    const std::optional<std::filesystem::path>& dev_folder, const platform::Env& clock);

// True when no plugin install failed yet, or the last failure is at least 60 s old.
bool plugin_retry_due(const hq_sync::WorkspaceReadinessState& state, const platform::Env& clock);

}  // namespace norva::plugins_service
