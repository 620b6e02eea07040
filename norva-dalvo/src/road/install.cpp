/*
 * Hands the recipe runner a callback for one kit that forwards each script bundle to
 * run_recipe_bundle_dalvo without options, so these runs use the installed connectors and the
 * default limits.
 */
#include "norva-dalvo/src/road/install.hpp"

#include <memory>
#include <utility>

#include "norva-dalvo/src/road/script_run.hpp"
#include "norva-recipe/src/runner.hpp"

namespace norva::dalvo {

void install_dalvo_script_runner(const sdk::NorvaKit& kit) {
  recipe::install_script_runner(
      kit, [](std::shared_ptr<chat::ChatHost> host, std::string_view bundle_text,
              const recipe::RecipeRunContext& run, std::stop_token stop) {
        return dalvo::run_recipe_bundle_dalvo(std::move(host), bundle_text, run, std::move(stop));
      });
}

}  // namespace norva::dalvo
