// The `lending` family: the loan-origination setup and rate sheets, and a guide session's loan
// application with its review for sending. Names are matched whole and exactly; parameters are
// decoded before anything runs (a text that does not decode answers the JSON error). Every
// other failure reaches JavaScript as the kit's Lending error; kit errors pass unchanged.
#pragma once

#include "norva-dispatch/src/family.hpp"

namespace norva::lending {

extern const dispatch::FamilyTable kLendingFamily;

}  // namespace norva::lending
