// Makes the script run the recipe runner's script runner for one kit, so that script bundles
// run (norva-recipe/src/runner.hpp). Whoever opens the kit calls it once; any thread.
#pragma once

namespace norva::sdk {
class NorvaKit;
}  // namespace norva::sdk

namespace norva::dalvo {

void install_dalvo_script_runner(const sdk::NorvaKit& kit);

}  // namespace norva::dalvo
