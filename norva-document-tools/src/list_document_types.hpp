// The chat tool `list_document_types`: the document types of the workstation's catalog (the
// terms of its "document_type" taxonomy) for agents that write recipes, grouped by category
// ("uncategorized" for terms without one) in ascending byte order, each group's terms by sort
// order and then label, each with the aliases that resolve to it. A label that an earlier term
// already claims says which term a recipe reaches by it. Its input is not read.
//
// Offered to agents with the "starlark-recipe-authoring" skill. Errors: the host's (among them
// "catalog is disabled").
#pragma once

#include "norva-chat/src/agent_profiles.hpp"

namespace norva::document_tools {

chat::ToolHandle make_list_document_types(chat::ToolVariant variant);

}  // namespace norva::document_tools
