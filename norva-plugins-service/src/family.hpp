// The `plugins` family: plugins.list, get, install, installFromCatalog, remove and catalog over
// the plugins service (service.hpp). Refusals carry their text alone.
#pragma once

#include "norva-dispatch/src/family.hpp"

namespace norva::plugins_service {

extern const dispatch::FamilyTable kPluginsFamily;

}  // namespace norva::plugins_service
