// The capability gate as a Dalvo run uses it: the set check for what a bundle requires and what
// a script reaches, and the single check for one capability at its use. The gate itself is the
// recipe runner's (norva-recipe/src/run_gate.hpp); it reports each shortfall in one write to
// standard error and never refuses.
#pragma once

#include "norva-recipe-check/src/capability.hpp"
#include "norva-recipe/src/run_gate.hpp"

namespace norva::dalvo {

using recipe::capability_granted;
using recipe::capability_report;
using recipe::check_capability_grant;
using recipe::check_recipe_capabilities;
using recipe::recipe_subject;
using recipe_check::capability_name;
using recipe_check::CapabilityKind;
using recipe_check::CapabilitySet;
using recipe_check::parse_recipe_capability;
using recipe_check::RecipeCapability;

// The capabilities a reach report found, as the set the gate takes (the report already keeps
// them as a sorted set, so this is a copy).
inline CapabilitySet map_keys_set(const CapabilitySet& reached) { return reached; }

}  // namespace norva::dalvo
