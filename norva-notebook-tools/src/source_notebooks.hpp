// The two chat tools that choose a chat's source notebook (selected_source.hpp):
// - `list_source_notebooks`: the selectable notebooks (the library's, inside the conversation's
//   notebook scope, without trashed and feature notebooks) as a compact JSON array of
//   {"documentCount", "fileCount", "id", "name"};
// - `select_source_notebook`: chooses one by id, else by its name (whole name before part of it,
//   both compared lower-cased), sums its documents up by type and stores the choice as the
//   chat's source-notebook record. The chat service runs it too, to pin a notebook
//   (chat.setNotebookScope).
//
// The record is written over the newest "cel-source" artifact of the chat (the one readers
// take), or as a new artifact when there is none or the rewrite fails; when neither write
// succeeds the reply says so, since later tools would not see the choice.
//
// Tools are immutable and shared; a call blocks on the host. Errors: NotebookToolError for the
// refusals below, the host's errors for failed listings.
#pragma once

#include <string>
#include <vector>

#include "norva-chat/src/agent_profiles.hpp"
#include "norva-notebooks/src/document_host.hpp"

namespace norva::notebook_tools {

chat::ToolHandle make_list_source_notebooks(chat::ToolVariant variant);
chat::ToolHandle make_select_source_notebook(chat::ToolVariant variant);

// "No classified documents." without documents; else "{n} documents: {type} ({count}), ..."
// with the types in ascending byte order and "Unclassified" for documents without one.
std::string document_summary_line(const std::vector<notebooks::DocumentSummary>& documents);

}  // namespace norva::notebook_tools
