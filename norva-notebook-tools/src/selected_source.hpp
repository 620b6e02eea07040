// The chat's source notebook: the one notebook of the library, besides the chat's own, whose
// documents, artifacts and database the chat's tools read without being told which.
//
// The selection is the source-notebook record, i.e. the latest "cel-source" artifact of the
// chat's own notebook: one compact JSON object {"documentCount", "documents", "notebookId",
// "notebookName"} that `select_source_notebook` writes (source_notebooks.hpp). A context that
// carries a pinned source notebook overrides the record.
//
// Every tool that reads the source notebook calls read_selected_source_notebook first and words
// its own reply for "nothing selected". The reader never writes.
//
// Threads: any; the call blocks on the host. Errors: the host's (chat::HostError), among them
// the conversation's notebook scope refusing the selected notebook.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "norva-chat/src/context/chat_context.hpp"

namespace norva::notebook_tools {

inline constexpr std::string_view kSourceRecordType = "cel-source";

struct SelectedNotebook {
  std::string id;
  std::string name;  // the empty text when the record names none
  bool operator==(const SelectedNotebook&) const = default;
};

// The pinned source (its id serving as its name too), else the newest record's "notebookId"
// (a text) with its "notebookName" (a text, else empty). None when there is no record, or its
// content is not a JSON object with a text "notebookId". A selection outside the conversation's
// notebook scope fails with HostError OutOfScope ('Notebook "{id}" is not available in this
// conversation.'); a record that is not UTF-8 and a failed read fail with the host's error.
std::optional<SelectedNotebook> read_selected_source_notebook(const chat::ChatContext& context,
                                                              std::stop_token stop = {});

}  // namespace norva::notebook_tools
