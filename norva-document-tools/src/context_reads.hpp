// The chat tools that read the context store of the workspace (every context source, not only
// those of one conversation):
//
// - `query_context`: one read-only SQL query over the source views and the store's tables. The
//   text passes the read-only guard first (norva-notebook-tools/src/read_only_sql.hpp), but what
//   keeps the store safe is the host's query connection: read-only, with its authorizer and its
//   instruction budget. At most 200 rows (more is the store's refusal), answered as one compact
//   JSON array, or a notice of its size when that passes 200,000 bytes.
// - `read_context_blob`: a reference file's content as text, by the source's exact name, cut to
//   200,000 bytes at a character boundary with a note; a notice for content that is not UTF-8.
// - `list_context_sources`: every source (by name, at most 500) with the views queries read (at
//   most 500), as one compact JSON object; within 200,000 bytes, dropping the views' column
//   lists first and answering a notice of its size last.
//
// Threads: any; a call blocks on the host. Errors: a missing SQL text and the guard's refusals
// (notebook_tools::NotebookToolError), and the host's failures.
#pragma once

#include "norva-chat/src/agent_profiles.hpp"
#include "norva-chat/src/tool.hpp"

namespace norva::document_tools {

chat::ToolHandle make_query_context(chat::ToolVariant variant);
chat::ToolHandle make_read_context_blob(chat::ToolVariant variant);
chat::ToolHandle make_list_context_sources(chat::ToolVariant variant);

}  // namespace norva::document_tools
