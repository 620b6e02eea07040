/*
 * Takes the id from the pinned source or else from the newest record, then puts either one through
 * the same scope check before the caller sees it.
 */
#include "norva-notebook-tools/src/selected_source.hpp"

#include "norva-json/src/error.hpp"
#include "norva-json/src/readers.hpp"

namespace norva::notebook_tools {

namespace {

// The selection a record's content names, or none.
std::optional<SelectedNotebook> read_record(std::string_view content) {
  json::Value record;
  try {
    record = json::parse(content);
  } catch (const json::Error&) {
    return std::nullopt;
  }
  // The object test comes before find, so content such as [] or 7 ends as no selection.
  const json::Value* id = record.is_object() ? record.find("notebookId") : nullptr;
  if (id == nullptr || !id->is_string()) return std::nullopt;
  SelectedNotebook selected{id->as_string()->str(), {}};
  if (const json::Value* name = record.find("notebookName"); name != nullptr && name->is_string()) {
    selected.name = name->as_string()->str();
  }
  return selected;
}

}  // namespace

std::optional<SelectedNotebook> read_selected_source_notebook(const chat::ChatContext& context,
                                                              std::stop_token stop) {
  std::optional<SelectedNotebook> selected;
  if (context.pinned_source) {
    selected = SelectedNotebook{*context.pinned_source, *context.pinned_source};
  } else {
    const std::optional<std::string> content =
        context.latest_artifact_text(kSourceRecordType, std::move(stop));
    if (!content) return std::nullopt;
    selected = read_record(*content);
    if (!selected) return std::nullopt;
  }
  // Runs for a pinned id as well as a recorded one, and comes last because it needs the id. With
  // nothing selected the function has already returned, so no scope is asked for.
  chat::check_notebook_scope(context.host->host_notebook_scope().get(), selected->id);
  return selected;
}

}  // namespace norva::notebook_tools
