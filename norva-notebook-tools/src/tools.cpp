#include "norva-notebook-tools/src/tools.hpp"

namespace norva::notebook_tools {

chat::ToolList notebook_tools() noexcept { return {}; }

}  // namespace norva::notebook_tools
