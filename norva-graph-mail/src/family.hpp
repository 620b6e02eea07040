// The `graph` family: graph.listMessages and graph.getMessage, served by the mailbox reader.
// Every failure, a parameter that does not read included, reaches JavaScript as the call's
// message alone (never a kit error).
#pragma once

#include "norva-dispatch/src/family.hpp"

namespace norva::graph_mail {

extern const dispatch::FamilyTable kGraphFamily;

}  // namespace norva::graph_mail
