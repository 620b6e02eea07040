#include "norva-closing-tools/src/tools.hpp"

#include <array>

namespace norva::closing_tools {

chat::ToolList closing_tools() noexcept {
  static constexpr std::array<chat::ToolEntry, 2> kTools = {{
      {"memberclose_find_orders", make_find_orders},
      {"memberclose_get_order", make_get_order},
  }};
  return kTools;
}

}  // namespace norva::closing_tools
