/*
 * Converts capability names to RecipeCapability values and back, so that a name that parses is
 * written again unchanged.
 */
#include "norva-recipe-check/src/capability.hpp"

#include <algorithm>

namespace norva::recipe_check {

namespace {

// The dot belongs to the prefix, so "connectors." leaves an empty connector name, which is
// refused.
constexpr std::string_view kConnectorPrefix = "connectors.";

bool is_connector_name(std::string_view name) {
  if (name.empty()) return false;
  // Plain ASCII ranges, independent of the locale; capitals and dots fail.
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

}  // namespace

std::optional<RecipeCapability> parse_recipe_capability(std::string_view name) {
  if (name == "browser") return RecipeCapability{CapabilityKind::Browser, {}};
  if (name == "connectors") return RecipeCapability{CapabilityKind::Connectors, {}};
  if (name == "recursion") return RecipeCapability{CapabilityKind::Recursion, {}};
  if (!name.starts_with(kConnectorPrefix)) return std::nullopt;
  const std::string_view connector = name.substr(kConnectorPrefix.size());
  if (!is_connector_name(connector)) return std::nullopt;
  return RecipeCapability{CapabilityKind::Connector, std::string(connector)};
}

std::string capability_name(const RecipeCapability& capability) {
  switch (capability.kind) {
    case CapabilityKind::Browser: return "browser";
    case CapabilityKind::Connectors: return "connectors";
    case CapabilityKind::Connector: return std::string(kConnectorPrefix) + capability.connector;
    case CapabilityKind::Recursion: return "recursion";
  }
  // Reached only by a kind outside the enumeration; the switch has no default, so compilers can
  // warn about a missing case.
  return {};
}

}  // namespace norva::recipe_check
