/*
 * Compares the capabilities a recipe needs with those the installation grants and words the
 * difference for the operator. Both checks rest on capability_granted and hand their text to a
 * line writer; neither throws over a missing capability, so the caller carries on. One covers a
 * whole bundle, the other a single capability.
 */
#include "norva-recipe/src/run_gate.hpp"

#include <fmt/format.h>

#include "norva-json/src/text.hpp"

namespace norva::recipe {

using recipe_check::CapabilityKind;
using recipe_check::RecipeCapability;

std::string recipe_subject(std::string_view bundle_name) {
  return "recipe " + json::debug_quoted(bundle_name);
}

bool capability_granted(const RecipeCapability& capability,
                        const recipe_check::CapabilitySet& grants) {
  // An exact grant is enough for any capability, including the "web" and "browser" connectors
  // treated apart below.
  if (grants.contains(capability)) return true;
  if (capability.kind != CapabilityKind::Connector) return false;
  // The broad grants do not cover "web", so only the exact grant above admits it.
  if (capability.connector == "web") return false;
  if (capability.connector == "browser") {
    // The "browser" connector follows the Browser grant. With only Connectors granted, "browser"
    // is refused while a connector named "calendar" passes on the last line.
    return grants.contains(RecipeCapability{CapabilityKind::Browser, {}});
  }
  return grants.contains(RecipeCapability{CapabilityKind::Connectors, {}});
}

std::optional<std::string> capability_report(const recipe_check::CapabilitySet& required,
                                             const std::vector<std::string>& unknown,
                                             const recipe_check::CapabilitySet& grants,
                                             std::string_view subject) {
  std::vector<std::string> missing;
  for (const RecipeCapability& capability : required) {
    if (!capability_granted(capability, grants)) {
      missing.push_back(recipe_check::capability_name(capability));
    }
  }
  // No value means there is nothing to report, which is what keeps the check silent.
  if (missing.empty() && unknown.empty()) return std::nullopt;
  std::vector<std::string> pieces;
  if (!missing.empty()) {
    // The separator closes and reopens the backticks, so "a" and "b" come out as `a`, `b` inside
    // the outer pair.
    pieces.push_back(fmt::format("the `{}` {}, which this installation is not granted",
                                 fmt::join(missing, "`, `"),
                                 missing.size() == 1 ? "capability" : "capabilities"));
  }
  if (!unknown.empty()) {
    std::vector<std::string> quoted;
    quoted.reserve(unknown.size());
    for (const std::string& name : unknown) quoted.push_back(json::debug_quoted(name));
    pieces.push_back(
        fmt::format("{}, which this version of Norva does not know", fmt::join(quoted, ", ")));
  }
  return fmt::format("[capabilities] {} requires {}; allowed because enforcement is off.", subject,
                     fmt::join(pieces, ", and "));
}

void check_recipe_capabilities(const recipe_check::CapabilitySet& required,
                               const std::vector<std::string>& unknown,
                               const recipe_check::CapabilitySet& grants, std::string_view subject,
                               const sdk::OperatorLineWriter& lines) {
  if (std::optional<std::string> report = capability_report(required, unknown, grants, subject)) {
    // The report has no line end of its own, so it is added here.
    lines(*report + "\n");
  }
}

void check_capability_grant(const RecipeCapability& capability,
                            const recipe_check::CapabilitySet& grants, std::string_view caller,
                            std::string_view suffix, const sdk::OperatorLineWriter& lines) {
  if (capability_granted(capability, grants)) return;
  // The suffix follows the full stop directly, so a caller that passes one has to begin it with a
  // space.
  lines(fmt::format(
      "[capabilities] {} requires `{}`, which is not granted; allowed because enforcement is "
      "off.{}\n",
      caller, recipe_check::capability_name(capability), suffix));
}

}  // namespace norva::recipe
