// The addon's one list of method families: every family the kit's calls can reach.
#pragma once

#include "norva-dispatch/src/family.hpp"

namespace norva::node {

dispatch::FamilyList addon_families() noexcept;

}  // namespace norva::node
