// The capability vocabulary of recipe bundles: what a bundle's `requires` names and what an
// installation grants to recipes.
//
// Four capabilities, ordered as sets keep them: "browser" (the recipe drives a browser),
// "connectors" (any connector at all), "connectors.{name}" (just that connector; a non-empty
// name of a-z, 0-9, "_" and "-") and "recursion" (its functions call
// themselves or each other in a cycle). Names match exactly and case-sensitively.
//
// Plain values and pure functions; any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace norva::recipe_check {

enum class CapabilityKind : uint8_t { Browser, Connectors, Connector, Recursion };

struct RecipeCapability {
  CapabilityKind kind = CapabilityKind::Browser;
  std::string connector;  // the connector's name for Connector; empty otherwise

  friend bool operator==(const RecipeCapability&, const RecipeCapability&) = default;
  friend std::strong_ordering operator<=>(const RecipeCapability&,
                                          const RecipeCapability&) = default;
};

// The recognised capabilities of a bundle or a grant list, each once, in vocabulary order.
using CapabilitySet = std::set<RecipeCapability>;

// The capability `name` names, or none.
std::optional<RecipeCapability> parse_recipe_capability(std::string_view name);
// The name of `capability` as JSON writes it ("connectors." and the name for one connector).
std::string capability_name(const RecipeCapability& capability);

}  // namespace norva::recipe_check
