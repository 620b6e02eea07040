/*
 * Joins an exception's message with its causes', outermost first, skipping repeats of the previous
 * text: "a", "a", "b" gives "a: b".
 */
#include "norva-recipe-tools/src/tool_error.hpp"

namespace norva::recipe_tools {

std::string message_chain(const std::exception& e) {
  std::string out;
  std::string_view previous;
  for (const std::exception* cur = &e; cur != nullptr; cur = next_cause(*cur)) {
    const std::string_view text = cur->what();
    if (cur != &e && text == previous) continue;
    if (!out.empty()) out += ": ";
    out += text;
    previous = text;
  }
  return out;
}

}  // namespace norva::recipe_tools
