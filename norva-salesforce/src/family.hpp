// The `salesforce` family: salesforce.listDocuments and salesforce.retrieveDocument. Every
// failure, a parameter that does not read included, reaches JavaScript as the call's message
// alone (never a kit error).
#pragma once

#include "norva-dispatch/src/family.hpp"

namespace norva::salesforce {

extern const dispatch::FamilyTable kSalesforceFamily;

}  // namespace norva::salesforce
