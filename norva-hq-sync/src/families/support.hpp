// The `support` family: support.ticketContext, support.submitTicket, support.inspectRecipe,
// support.savedRecipe and support.submitRecipe. Refusals and filing failures are the kit's
// support error, whose message the user reads unchanged.
#pragma once

#include <optional>
#include <string>

#include "norva-dispatch/src/family.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::hq_sync {

// What a ticket carries of the workstation, from the HQ sync status; all absent when the status
// cannot be read.
struct SupportFacts {
  std::optional<std::string> institution_id;  // non-empty when present
  std::optional<std::string> config_version;  // non-empty when present
  bool withdrawn = false;                     // deauthorizedAt is set
};
SupportFacts support_ticket_context(sdk::NorvaKit& kit) noexcept;

extern const dispatch::FamilyTable kSupportFamily;

}  // namespace norva::hq_sync
