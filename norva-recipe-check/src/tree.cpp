#include "norva-recipe-check/src/tree.hpp"

#include <algorithm>

namespace norva::recipe_check::tree {

uint32_t line_at(std::string_view text, uint32_t offset) {
  const std::string_view before = text.substr(0, std::min<size_t>(offset, text.size()));
  return 1 + static_cast<uint32_t>(std::count(before.begin(), before.end(), '\n'));
}

}  // namespace norva::recipe_check::tree
