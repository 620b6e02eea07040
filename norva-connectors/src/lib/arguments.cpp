/*
 * Turns a member of `args` into a trimmed string of its own, folding the absent, wrongly typed and
 * blank cases into one result for callers.
 */
#include "norva-connectors/src/lib/arguments.hpp"

#include "norva-json/src/text.hpp"
#include "norva-json/src/value.hpp"

namespace norva::connectors {

std::optional<std::string> text_argument(const json::Value& args, std::string_view key) {
  const json::Value* value = args.find(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const std::string_view text = json::trim_unicode(value->as_string()->view());
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

}  // namespace norva::connectors
