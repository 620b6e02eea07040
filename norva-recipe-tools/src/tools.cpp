#include "norva-recipe-tools/src/tools.hpp"

namespace norva::recipe_tools {

chat::ToolList recipe_tools() noexcept { return {}; }

}  // namespace norva::recipe_tools
