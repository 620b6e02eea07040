// The recipe runner behind the kit's chat host: the host's two recipe runs go through it once it
// is installed for a kit.
#pragma once

namespace norva::sdk {
class NorvaKit;
}

namespace norva::recipe {

// Installs for `kit` the runner that the host's recipe runs call: each run is a silent
// execute_recipe whose model calls go through a host of the same kit and conversation scope,
// metered for the run.
void install_host_recipe_runner(const sdk::NorvaKit& kit);

}  // namespace norva::recipe
