#include "norva-recipe-check/src/tree.hpp"

#include <algorithm>

namespace norva::recipe_check::tree {

LineIndex::LineIndex(std::string_view text) {
  for (size_t i = text.find('\n'); i != std::string_view::npos; i = text.find('\n', i + 1)) {
    feeds_.push_back(static_cast<uint32_t>(i));
  }
}

uint32_t LineIndex::line_at(uint32_t offset) const {
  return 1 + static_cast<uint32_t>(std::lower_bound(feeds_.begin(), feeds_.end(), offset) -
                                   feeds_.begin());
}

}  // namespace norva::recipe_check::tree
