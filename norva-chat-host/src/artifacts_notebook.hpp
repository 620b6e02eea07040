// How the host's artifact, notebook-database and staged-file operations reach one notebook: the
// conversation's scope first, then the kit's notebook resolution, then the work on the open
// file, which is closed when the work ends on every path.
//
// Errors: as translate_notebook_host_errors gives them (host_errors.hpp): whatever fails on the
// way becomes a HostError whose text is the failure's own display text (a kit error's, a notebook
// store's, a processing store's), with the failure as cause.
#pragma once

#include <algorithm>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norva-chat-host/src/host_errors.hpp"
#include "norva-chat/src/context/chat_host.hpp"
#include "norva-notebook-file/src/db.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::chat_host {

// Checks `notebook_id` against `scope`, opens the notebook and runs `body` with the open file.
template <class Body>
decltype(auto) on_notebook(sdk::NorvaKit& kit, const chat::ConversationScope* scope,
                           std::string_view notebook_id, Body&& body) {
  chat::check_notebook_scope(scope, notebook_id);
  return dispatch::with_translated_errors(translate_notebook_host_errors, [&]() -> decltype(auto) {
    notebook_file::NotebookDb db = notebooks::resolve_notebook_ref(kit, notebook_id);
    return body(db);
  });
}

// The same, on the file that `hold` keeps open for the call when there is a hold (the file is
// opened through it the first time).
template <class Body>
decltype(auto) on_notebook(sdk::NorvaKit& kit, const chat::ConversationScope* scope,
                           notebooks::NotebookCallHold* hold, std::string_view notebook_id,
                           Body&& body) {
  if (hold == nullptr) return on_notebook(kit, scope, notebook_id, std::forward<Body>(body));
  chat::check_notebook_scope(scope, notebook_id);
  return dispatch::with_translated_errors(translate_notebook_host_errors, [&]() -> decltype(auto) {
    return body(hold->resolve(notebook_id));
  });
}

// The artifacts of the notebook that `filter` selects, oldest first; equal times keep the
// store's order (insertion order). The one listing order of the host's artifact operations.
inline std::vector<notebook_file::ArtifactRow> artifacts_by_time(
    notebook_file::NotebookDb& db, const notebook_file::ArtifactFilter& filter) {
  std::vector<notebook_file::ArtifactRow> rows = db.query_artifacts(filter);
  std::stable_sort(rows.begin(), rows.end(),
                   [](const notebook_file::ArtifactRow& a, const notebook_file::ArtifactRow& b) {
                     return a.created_at < b.created_at;
                   });
  return rows;
}

}  // namespace norva::chat_host
