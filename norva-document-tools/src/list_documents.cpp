/*
 * Turns the documents of the chat's selected source notebook into a JSON array for the model. A
 * call first resolves the selection, then asks the document host for that notebook's documents by
 * id, and maps each summary through recipe::host_document before writing it. A missing selection
 * or an empty notebook ends the call early with a sentence instead of an array.
 */
#include "norva-document-tools/src/list_documents.hpp"

#include <fmt/format.h>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-document-tools/src/source_documents.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-notebooks/src/document_host.hpp"
#include "norva-recipe/src/doc_type/doc_type.hpp"

namespace norva::document_tools {

namespace {

// Keeps an absent value apart from an empty one: no value becomes null, while an empty string is
// still written as a string. The caller must have written the key first.
void text_or_null(json::Writer& w, const std::optional<std::string>& text) {
  if (text) {
    w.string_value(*text);
  } else {
    w.null_value();
  }
}

class ListDocuments final : public chat::Tool {
 public:
  chat::ToolDefinition definition() const override {
    return {"list_documents",
            "Lists the documents of the selected source notebook with their ids, file names and "
            "document types. Read one with read_document.",
            json::parse(R"({"type":"object","properties":{},"required":[]})")};
  }

  std::optional<chat::ToolShowcase> showcase() const override {
    return chat::ToolShowcase{"folders", "slate", "See the documents in a notebook",
                              "See every document in the pinned notebook.",
                              "What documents are in this notebook?"};
  }

  chat::ToolOutput call(json::Value, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    // `stop` is needed again for the listing below, so it isn't moved here.
    const std::optional<notebook_tools::SelectedNotebook> notebook =
        notebook_tools::read_selected_source_notebook(context, stop);
    if (!notebook) return chat::ToolOutput::plain(std::string(kNoNotebookSelectedText));
    const std::vector<notebooks::DocumentSummary> documents =
        context.service<notebooks::DocumentHost>().host_list_documents(notebook->id, stop);
    if (documents.empty()) {
      return chat::ToolOutput::plain(
          fmt::format("\"{}\" has no classified documents yet.", notebook->name));
    }
    std::string out;
    json::Writer w(out);
    w.begin_array();
    for (const notebooks::DocumentSummary& summary : documents) {
      const recipe::HostDocument document = recipe::host_document(summary);
      w.begin_object();
      w.key("documentType");
      text_or_null(w, document.document_type);
      w.key("fileName");
      text_or_null(w, document.file_name);
      w.key("id");
      text_or_null(w, document.id);
      w.end_object();
    }
    w.end_array();
    // The writer was built over `out`, so the string is handed on only once the array is closed.
    return chat::ToolOutput::plain(std::move(out));
  }
};

}  // namespace

chat::ToolHandle make_list_documents(chat::ToolVariant) {
  return std::make_shared<ListDocuments>();
}

}  // namespace norva::document_tools
