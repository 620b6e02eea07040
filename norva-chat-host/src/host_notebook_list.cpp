// The host's notebook listing as a conversation sees it, and read-only SQL over one notebook's
// database (notebooks::NotebookListHost).
#include <algorithm>

#include "norva-chat-host/src/artifacts_notebook.hpp"
#include "norva-chat-host/src/host_internal.hpp"
#include "norva-chat-host/src/host_parts.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-notebook-file/src/raw_query.hpp"
#include "norva-notebooks/src/notebook_list_host.hpp"
#include "norva-notebooks/src/service.hpp"
#include "norva-notebooks/src/status.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::chat_host {

namespace {

using notebook_file::NotebookDb;

// The listing asks scope_allows about each notebook itself, whereas the SQL call hands the scope
// and the notebook id to on_notebook along with its work. Neither method looks at its stop token.
class KitNotebookListHost final : public notebooks::NotebookListHost, HostPart {
 public:
  using HostPart::HostPart;

  std::vector<notebooks::NotebookListEntry> host_list_notebooks(std::stop_token stop) override;
  json::Value host_notebook_sql(std::string_view notebook_id, std::string_view sql,
                                std::vector<json::Value> params, std::stop_token stop) override;
};

}  // namespace

json::Value KitNotebookListHost::host_notebook_sql(std::string_view notebook_id,
                                                   std::string_view sql,
                                                   std::vector<json::Value> params,
                                                   std::stop_token) {
  // The callback uses the database it is given only for its path; the runner below gets that path
  // instead of the handle.
  return on_notebook(*kit_, scope_.get(), notebook_id, [&](NotebookDb& db) {
    // The runner takes its parameters as JSON text, so the writer fills this string with one array
    // in the order given: 5 and "a" become [5,"a"], and no parameters become []. The array must be
    // closed before the text is passed on.
    std::string params_text;
    json::Writer writer(params_text);
    writer.begin_array();
    for (const json::Value& value : params) writer.value(value);
    writer.end_array();
    // The model's SQL runs only on the store's guarded read-only runner, never on `db`.
    return json::parse(notebook_file::raw_query_json(db.path(), sql, params_text, kit_->env()));
  });
}

std::vector<notebooks::NotebookListEntry> KitNotebookListHost::host_list_notebooks(
    std::stop_token) {
  return dispatch::with_translated_errors(translate_notebook_host_errors, [&] {
    notebooks::NotebooksService service(*kit_);
    const std::vector<notebooks::NotebookSummary> listed = service.list();
    // Stays empty when the kit has no notebook index. The listing still succeeds then, with every
    // entry marked as not trashed.
    std::vector<std::string> trashed;
    if (kit_->stores().notebook_index) {
      for (const auto& preference : service.list_trashed())
        trashed.push_back(preference.notebook_id);
    }
    std::vector<notebooks::NotebookListEntry> entries;
    for (const notebooks::NotebookSummary& summary : listed) {
      // Checked before an entry is built, so a notebook outside the scope leaves no trace in the
      // answer, not even its name or counts.
      if (!scope_allows(scope_.get(), summary.id)) continue;
      notebooks::NotebookListEntry entry;
      entry.id = summary.id;
      entry.name = summary.name;
      entry.status = std::string(to_text(summary.status));
      entry.created_at = summary.created_at;
      entry.updated_at = summary.updated_at;
      // The summary's counts are signed: 7 stays 7, but a negative one is raised to 0 first, since
      // the cast would turn it into a huge number.
      entry.document_count = static_cast<uint64_t>(std::max<int64_t>(summary.document_count, 0));
      entry.file_count = static_cast<uint64_t>(std::max<int64_t>(summary.file_count, 0));
      // A trashed notebook that the service lists is flagged, not left out, so callers have to
      // look at this field.
      entry.trashed = std::find(trashed.begin(), trashed.end(), summary.id) != trashed.end();
      // Looked up with find because the key may be absent; a missing key and any value other than
      // "feature" both give false.
      const auto visibility = summary.metadata.find("norva.visibility");
      entry.feature = visibility != summary.metadata.end() && visibility->second == "feature";
      entries.push_back(std::move(entry));
    }
    return entries;
  });
}

// Registers the file-local class under its interface, which is how the host gets at it.
void serve_notebook_list(KitChatHost& host) {
  host.provide<notebooks::NotebookListHost>(std::make_shared<KitNotebookListHost>(host));
}

}  // namespace norva::chat_host
