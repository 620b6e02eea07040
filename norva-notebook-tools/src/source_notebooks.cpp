/*
 * Lets the model see the library's notebooks and make one of them the chat's source. Both tools
 * draw on the same filtered list, so a notebook left out of the listing cannot be selected either.
 * A selection is resolved to one notebook, its documents are fetched, and a record of them is
 * stored as an artifact of the chat, where read_selected_source_notebook finds it later. Input
 * that names no single notebook ends in an exception, as does a pinned source, whereas a record
 * that cannot be stored only adds a warning to the answer.
 */
#include "norva-notebook-tools/src/source_notebooks.hpp"

#include <fmt/format.h>

#include <map>
#include <optional>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-error/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-notebook-tools/src/error.hpp"
#include "norva-notebook-tools/src/selected_source.hpp"
#include "norva-notebooks/src/document_host.hpp"
#include "norva-notebooks/src/notebook_list_host.hpp"
#include "norva-platform/src/unicode_text.hpp"

namespace norva::notebook_tools {

namespace {

// Used both when the input gives nothing to search by and when the search finds nothing.
constexpr std::string_view kNoMatchText =
    "No matching notebook. Provide a valid notebookId or notebookName.";

// Leaves out trashed and feature notebooks and keeps the host's order for the rest. The entries
// are moved out of the host's answer, which is a temporary.
std::vector<notebooks::NotebookListEntry> selectable_notebooks(const chat::ChatContext& context,
                                                               std::stop_token stop) {
  std::vector<notebooks::NotebookListEntry> selectable;
  for (notebooks::NotebookListEntry& entry :
       context.service<notebooks::NotebookListHost>().host_list_notebooks(std::move(stop))) {
    if (!entry.trashed && !entry.feature) selectable.push_back(std::move(entry));
  }
  return selectable;
}

// Answers a JSON array with one object for each selectable notebook, or [] when there are none, so
// the model gets the same shape in either case.
class ListSourceNotebooks final : public chat::Tool {
 public:
  chat::ToolDefinition definition() const override {
    return {"list_source_notebooks",
            "Lists the notebooks of the library that this chat can read as its source notebook: "
            "their ids, names and how many documents and files each holds. Choose one with "
            "select_source_notebook.",
            json::parse(R"({"type":"object","properties":{},"required":[]})")};
  }

  chat::ToolOutput call(json::Value, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    std::string out;
    json::Writer w(out);
    w.begin_array();
    for (const notebooks::NotebookListEntry& entry :
         selectable_notebooks(context, std::move(stop))) {
      w.begin_object();
      w.key("documentCount");
      w.u64_value(entry.document_count);
      w.key("fileCount");
      w.u64_value(entry.file_count);
      w.key("id");
      w.string_value(entry.id);
      w.key("name");
      w.string_value(entry.name);
      w.end_object();
    }
    w.end_array();
    return chat::ToolOutput::plain(std::move(out));
  }
};

// Input that is not an object, and a member that is not a string, both count as not given. The
// text is passed on as it stands, without trimming.
std::optional<std::string> string_member(const json::Value& input, std::string_view key) {
  const json::Value* member = input.is_object() ? input.find(key) : nullptr;
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return member->as_string()->str();
}

// The notebook the input names (see the header), or a refusal.
const notebooks::NotebookListEntry& choose_notebook(
    const std::vector<notebooks::NotebookListEntry>& books, const std::optional<std::string>& id,
    const std::optional<std::string>& name) {
  // An id that matches wins over any name. An id that matches nothing is no refusal yet: the name
  // is tried next, if there is one.
  if (id) {
    for (const notebooks::NotebookListEntry& entry : books) {
      // The answer refers to an element of books, so the caller must keep that vector alive and
      // unchanged while it uses the notebook.
      if (entry.id == *id) return entry;
    }
  }
  if (!name) throw NotebookToolError(NotebookToolErrorKind::NoMatch, std::string(kNoMatchText));
  // Both sides are lowered with the same Unicode function, so case does not matter in either kind
  // of match.
  const std::string wanted = platform::unicode_lower(*name);
  std::vector<const notebooks::NotebookListEntry*> exact;
  std::vector<const notebooks::NotebookListEntry*> partial;
  for (const notebooks::NotebookListEntry& entry : books) {
    const std::string lower = platform::unicode_lower(entry.name);
    // A whole match also lands in partial, which does no harm because exact is judged first. With
    // notebooks "Audit" and "Audit 2024", "audit" picks the first, "2024" picks the second, and
    // "aud" is ambiguous.
    if (lower == wanted) exact.push_back(&entry);
    if (lower.find(wanted) != std::string::npos) partial.push_back(&entry);
  }
  if (exact.size() == 1) return *exact.front();
  // Equal names cannot be told apart by name, so the model is sent back for the id; the first one
  // found is not taken silently.
  if (exact.size() > 1) {
    throw NotebookToolError(
        NotebookToolErrorKind::Ambiguous,
        fmt::format("Multiple notebooks are named \"{}\"; specify notebookId.", *name));
  }
  if (partial.size() == 1) return *partial.front();
  if (partial.size() > 1) {
    throw NotebookToolError(
        NotebookToolErrorKind::Ambiguous,
        fmt::format("Multiple notebooks match \"{}\"; specify notebookId.", *name));
  }
  throw NotebookToolError(NotebookToolErrorKind::NoMatch, std::string(kNoMatchText));
}

// Writes an empty text as null, so the record tells a document without a type or name by null and
// not by "".
void optional_text(json::Writer& w, std::string_view text) {
  if (text.empty()) {
    w.null_value();
  } else {
    w.string_value(text);
  }
}

// The record's compact JSON content, keys in ascending byte order.
std::string record_content(const notebooks::NotebookListEntry& notebook,
                           const std::vector<notebooks::DocumentSummary>& documents) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  // The keys are written in the order of these calls, which has to stay ascending: "documentCount"
  // precedes "documents" because an upper-case C sorts before a lower-case s.
  w.key("documentCount");
  // Counts the documents fetched for this record, not the entry's own document_count, so the
  // number agrees with the array that follows.
  w.u64_value(documents.size());
  w.key("documents");
  w.begin_array();
  for (const notebooks::DocumentSummary& document : documents) {
    w.begin_object();
    w.key("documentType");
    optional_text(w, document.doc_type);
    w.key("fileName");
    optional_text(w, document.name);
    w.end_object();
  }
  w.end_array();
  w.key("notebookId");
  w.string_value(notebook.id);
  w.key("notebookName");
  w.string_value(notebook.name);
  w.end_object();
  return out;
}

chat::Bytes bytes_of(const std::string& text) { return chat::Bytes(text.begin(), text.end()); }

// Writes the record over the newest "cel-source" artifact, else as a new one. Answers the
// failure of the last write tried, or none once one succeeded.
std::optional<std::string> store_record(const chat::ChatContext& context,
                                        const std::string& content, const chat::ArtifactRefs& refs,
                                        std::stop_token stop) {
  std::optional<std::string> newest;
  try {
    for (const chat::ArtifactEntry& entry : context.find_artifacts(stop)) {
      // Each match overwrites the one before, so the last in the listing remains. That is the
      // newest as long as find_artifacts lists oldest first.
      if (entry.artifact_type == kSourceRecordType) newest = entry.id;
    }
  } catch (const std::exception&) {
    newest.reset();  // an unreadable listing counts as no record: a new one is written
  }
  if (newest) {
    try {
      // Success ends here, which keeps the chat at one record for repeated selections; the refs
      // are handed over along with the content, so they name the new notebook too.
      context.replace_artifact_content(*newest, bytes_of(content), refs, stop);
      return std::nullopt;
    } catch (const std::exception&) {
      // A record that cannot be rewritten is replaced by a newer one, which readers take.
    }
  }
  try {
    context.save_artifact(chat::NewArtifact{std::string(kSourceRecordType), "application/json",
                                            bytes_of(content), refs},
                          stop);
    return std::nullopt;
  } catch (const std::exception& e) {
    return exception_text(e);
  }
}

// Resolves the notebook, fetches its documents and then stores the record, in that order. A
// failure in either of the first two steps throws before anything is written, so the earlier
// selection stays in force.
class SelectSourceNotebook final : public chat::Tool {
 public:
  chat::ToolDefinition definition() const override {
    return {"select_source_notebook",
            "Chooses the notebook this chat reads its documents from. Give the notebookId from "
            "list_source_notebooks, or the notebook's name (a whole name first, else a part of "
            "one). Answers the notebook's documents counted by type.",
            json::parse(R"({"type":"object","properties":{)"
                        R"("notebookId":{"type":"string","description":)"
                        R"("The id of the notebook, as list_source_notebooks gives it."},)"
                        R"("notebookName":{"type":"string","description":)"
                        R"("The notebook's name, or a part of it, when the id is not known."}},)"
                        R"("required":[]})")};
  }

  chat::ToolOutput call(json::Value input, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    const std::optional<std::string> id = string_member(input, "notebookId");
    const std::optional<std::string> name = string_member(input, "notebookName");
    // Must outlive chosen, which refers to one of its elements.
    const std::vector<notebooks::NotebookListEntry> books = selectable_notebooks(context, stop);
    const notebooks::NotebookListEntry& chosen = choose_notebook(books, id, name);
    // Tested after the choice because the message names the chosen notebook. A name that matches
    // nothing is thus reported as such even in a pinned conversation.
    if (context.pinned_source) {
      throw NotebookToolError(
          NotebookToolErrorKind::Pinned,
          fmt::format("This conversation reads its pinned source notebook, so \"{}\" cannot be "
                      "selected here.",
                      chosen.name));
    }
    const std::vector<notebooks::DocumentSummary> documents =
        context.service<notebooks::DocumentHost>().host_list_documents(chosen.id, stop);
    const std::string summary = document_summary_line(documents);
    // The summary and the record are built from the same document list, so the answer and the
    // stored selection agree.
    const std::optional<std::string> failure =
        store_record(context, record_content(chosen, documents), {{"notebookId", chosen.id}}, stop);
    std::string reply =
        fmt::format("Selected source notebook \"{}\" ({}).\n{}", chosen.name, chosen.id, summary);
    // A failed write does not fail the call: the summary is still given, with a note that tells
    // the model the selection will not reach the other tools.
    if (failure) {
      reply += fmt::format(
          "\nThe selection could not be saved ({}), so the other tools will not see it; select "
          "the notebook again.",
          *failure);
    }
    return chat::ToolOutput::plain(std::move(reply));
  }
};

}  // namespace

std::string document_summary_line(const std::vector<notebooks::DocumentSummary>& documents) {
  if (documents.empty()) return "No classified documents.";
  // An ordered map lists the types by name, so the line does not depend on the order of the
  // documents.
  std::map<std::string, size_t> counts;
  for (const notebooks::DocumentSummary& document : documents) {
    // Documents without a type are counted together under a label. Types "Report", "" and "Report"
    // give "3 documents: Report (2), Unclassified (1)".
    ++counts[document.doc_type.empty() ? std::string("Unclassified") : document.doc_type];
  }
  std::string types;
  for (const auto& [type, count] : counts) {
    if (!types.empty()) types += ", ";
    types += fmt::format("{} ({})", type, count);
  }
  return fmt::format("{} documents: {}", documents.size(), types);
}

// The variant is ignored here and in the factory below, so each tool is the same for all of them.
chat::ToolHandle make_list_source_notebooks(chat::ToolVariant) {
  return std::make_shared<ListSourceNotebooks>();
}

chat::ToolHandle make_select_source_notebook(chat::ToolVariant) {
  return std::make_shared<SelectSourceNotebook>();
}

}  // namespace norva::notebook_tools
