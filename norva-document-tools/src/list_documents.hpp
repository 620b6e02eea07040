// The chat tool `list_documents`: every document of the chat's source notebook, in the host's
// order, as a compact JSON array of {"documentType", "fileName", "id"} (null for what a document
// lacks), so that the model can pick one for read_document. Its input is not read.
//
// Errors: the selection's and the host's; no selection and no documents are replies.
#pragma once

#include "norva-chat/src/agent_profiles.hpp"

namespace norva::document_tools {

chat::ToolHandle make_list_documents(chat::ToolVariant variant);

}  // namespace norva::document_tools
