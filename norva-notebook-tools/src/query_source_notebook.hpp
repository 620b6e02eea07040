// The chat tool `query_source_notebook`: one read query, written by the model, against the
// database of the chat's source notebook (selected_source.hpp), answered as the compact JSON of
// the host's result ({"columns": [...], "rows": [[...], ...]}).
//
// The SQL passes guard_read_only_sql (read_only_sql.hpp) first and then goes to the host as the
// model wrote it; the host runs it on the notebook store's guarded read-only runner. "params",
// when an array, are bound in order; any other value is ignored.
//
// Offered to the agents of the read-only SQL and briefing profiles. Errors: NotebookToolError
// ("sql is required", the guard's refusal, "Select a source notebook before querying it."), the
// selection's and the host's errors.
#pragma once

#include "norva-chat/src/agent_profiles.hpp"

namespace norva::notebook_tools {

chat::ToolHandle make_query_source_notebook(chat::ToolVariant variant);

}  // namespace norva::notebook_tools
