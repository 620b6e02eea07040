// The capability gate of recipe runs: what a recipe needs, compared with what this installation
// grants to recipes. Enforcement is off in this version: the gate reports every shortfall in one
// operator line (sdk::operator_line_writer), and always lets the run go on (connectors check
// their own grants when they are called).
//
// Pure functions but for the one operator line; any thread; no lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-recipe-check/src/capability.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::recipe {

// The subject of a bundle's capability report: "recipe " and the bundle's name in double quotes
// with escapes.
std::string recipe_subject(std::string_view bundle_name);

// Whether `grants` covers `capability`: its own grant always; "connectors.web" only by its own
// grant; "connectors.browser" also by "browser"; any other connector also by "connectors".
bool capability_granted(const recipe_check::RecipeCapability& capability,
                        const recipe_check::CapabilitySet& grants);

// The report line for `subject` (without line feed), or none when every required capability is
// granted and no name is unknown: "[capabilities] {subject} requires {pieces}; allowed because
// enforcement is off." where the pieces are "the `a`, `b` capabilities, which this installation
// is not granted" and "\"x\", \"y\", which this version of Norva does not know", joined by
// ", and ".
std::optional<std::string> capability_report(const recipe_check::CapabilitySet& required,
                                             const std::vector<std::string>& unknown,
                                             const recipe_check::CapabilitySet& grants,
                                             std::string_view subject);

// Writes the report, when there is one, with a line feed to `lines` (the operator's warning
// lines by default). Never refuses.
void check_recipe_capabilities(const recipe_check::CapabilitySet& required,
                               const std::vector<std::string>& unknown,
                               const recipe_check::CapabilitySet& grants, std::string_view subject,
                               const sdk::OperatorLineWriter& lines = sdk::operator_line_writer());

// The gate of one call that needs `capability` (a connector call, say): when `grants` do not
// cover it, writes "[capabilities] {caller} requires `{name}`, which is not granted; allowed
// because enforcement is off.{suffix}" and a line feed to `lines`. Never refuses.
void check_capability_grant(const recipe_check::RecipeCapability& capability,
                            const recipe_check::CapabilitySet& grants, std::string_view caller,
                            std::string_view suffix = {},
                            const sdk::OperatorLineWriter& lines = sdk::operator_line_writer());

}  // namespace norva::recipe
