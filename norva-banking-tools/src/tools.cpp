#include "norva-banking-tools/src/tools.hpp"

namespace norva::banking_tools {

chat::ToolList banking_tools() noexcept { return {}; }

}  // namespace norva::banking_tools
