// The results that recipe runs left in the chat's source notebook, as the model reads them:
// `list_source_notebook_artifacts` (grouped by run, newest run first, the internal kinds left
// out) and `read_source_notebook_artifact` (one result by id: text paged into the answer, PDFs
// and four image types handed over as files up to 20,000,000 bytes, other files refused with
// an explanation). Both find the notebook with read_selected_source_notebook and never write.
//
// A model whose tool results carry text alone (document_for_model.hpp) is handed such a file's
// text in its place (the host reads it as a document without stored text), or told that it has
// none; never told of an attachment.
//
// Failures of the context (the scope refusing the notebook among them) fail the call; every
// other outcome is an answer.
#pragma once

#include <string_view>

#include "norva-chat/src/agent_profiles.hpp"

namespace norva::notebook_tools {

// Whether an artifact type is one of the notebook's own records, which the listing leaves out.
bool is_internal_artifact_type(std::string_view type) noexcept;

chat::ToolHandle make_list_source_notebook_artifacts(chat::ToolVariant variant);
chat::ToolHandle make_read_source_notebook_artifact(chat::ToolVariant variant);

}  // namespace norva::notebook_tools
