// The chat tools that turn a file attached to the conversation into a context source.
//
// `import_context_source` (typed chats only) imports the file through the host, as rows of a
// CSV file or worksheet ("structured") or kept whole ("blob"). A `role` the model passes is
// stripped before the import and the answer says so: only the user gives a source its recipe
// role, in the role form that a structured import draws (context_role.hpp). Refusals of the
// import and host failures are answers to the model.
//
// `preview_context_import` shows the file's sheets as the host previews them (columns, sample
// rows, row count, suggested key columns and header row, with steps applied), keeping five
// sample rows a sheet and 120 characters a cell, the whole answer cut to 200,000 bytes.
//
// Threads: any; a call blocks on the host. Errors: only an answer that cannot be written.
#pragma once

#include "norva-chat/src/agent_profiles.hpp"
#include "norva-chat/src/tool.hpp"

namespace norva::document_tools {

chat::ToolHandle make_import_context_source(chat::ToolVariant variant);
chat::ToolHandle make_preview_context_import(chat::ToolVariant variant);

}  // namespace norva::document_tools
