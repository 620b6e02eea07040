/*
 * Looks a member up, checks its type and trims it; the object check comes first, so null or array
 * arguments give none instead of reaching the lookup.
 */
#include "norva-connectors/src/lib/args.hpp"

#include "norva-json/src/text.hpp"

namespace norva::connectors {

std::optional<std::string> connector_text_arg(const json::Value& args, std::string_view key) {
  const json::Value* value = args.is_object() ? args.find(key) : nullptr;
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const std::string_view trimmed = json::trim_unicode(value->as_string()->view());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace norva::connectors
