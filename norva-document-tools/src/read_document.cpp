/*
 * Answers a request for one document with the document itself or with its text. call finds the
 * selected notebook, asks the host about the document and chooses: an inline type goes out as a
 * document block when the provider takes one and the size allows it, and otherwise
 * truncate_document_text supplies the text. Where there is no text, the reply says so and names a
 * next step. A missing id, a missing selection and a missing text are all replies, not exceptions.
 */
#include "norva-document-tools/src/read_document.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "norva-document-tools/src/source_documents.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-notebook-tools/src/document_for_model.hpp"
#include "norva-notebooks/src/document_host.hpp"

namespace norva::document_tools {

namespace {

using notebook_tools::document_kind;
using notebook_tools::kInlineDocumentLimit;

// The last resort of call. An id for which the host gives neither information nor text ends here
// too.
constexpr std::string_view kNoTextText =
    "This document has no text to read yet. Process the notebook so its pages are read, or pick "
    "another document from list_documents.";

// The number of bytes that padded standard Base64 text stands for.
uint64_t decoded_size(std::string_view base64) {
  // Four characters stand for three bytes, less one for each "=" at the end: "TQ==" gives 3 - 2 =
  // 1. Only the length and the ending are looked at; nothing is decoded.
  uint64_t padding = 0;
  if (base64.ends_with("==")) {
    padding = 2;
  } else if (base64.ends_with('=')) {
    padding = 1;
  }
  // The division drops an incomplete last group. The min keeps the unsigned subtraction from
  // wrapping: "==" alone has no full group, so its padding of 2 is cut to 0 and the result is 0,
  // not a huge number.
  return base64.size() / 4 * 3 - std::min<uint64_t>(padding, base64.size() / 4 * 3);
}

// What a provider whose tool results are text alone is handed in place of the document: its
// text, saying where it comes from, or why there is none. It never claims an attachment.
chat::ToolOutput text_in_place_of(const notebooks::DocumentInfo& document,
                                  std::optional<std::string> text, uint64_t size) {
  // Text comes first whatever the size, so a document over the limit is still answered from its
  // text. The size only decides which reason is given when there is none.
  if (text) {
    return chat::ToolOutput::plain(notebook_tools::text_in_place_of(
        document.media_type, document.name, document.page_count, *text));
  }
  // The size is in decoded bytes and the division drops the fraction, so 25,900,000 bytes read as
  // 25 MB.
  if (size > kInlineDocumentLimit) {
    return chat::ToolOutput::plain(fmt::format(
        "\"{}\" is too large to read inline ({} MB) and has no OCR text. Process the notebook "
        "to OCR it, or split the document.",
        document.name, size / 1'000'000));
  }
  return chat::ToolOutput::plain(fmt::format(
      "\"{}\" has no text to read yet, and this model reads tool results as text, so the {} "
      "itself cannot be shown to it. Process the notebook so its pages are read, or pick another "
      "document from list_documents.",
      document.name, document_kind(document.media_type)));
}

// Taken by value so that the data, possibly many megabytes, moves into the block instead of being
// copied. Type and size are not checked here; the caller must have done so.
chat::ToolOutput inline_document(notebooks::DocumentInfo document) {
  const std::string lead = fmt::format("Sent the {} of \"{}\" inline for direct reading.",
                                       document_kind(document.media_type), document.name);
  std::string note = "The document \"" + document.name +
                     "\" is attached above; read it directly and cite its pages as you use them.";
  std::vector<inference::InferenceContentBlock> blocks;
  // Only the data is moved from. The media type and the name are copied, so the name can still be
  // read after the move.
  blocks.emplace_back(inference::DocumentBlock{
      {inference::Base64Tag::Base64, document.media_type, std::move(document.data)},
      document.name});
  // Has to follow the document block, since its wording says that the document is attached above.
  blocks.emplace_back(inference::TextBlock{std::move(note)});
  return chat::ToolOutput::rich(lead, std::move(blocks), std::nullopt);
}

class ReadDocument final : public chat::Tool {
 public:
  chat::ToolDefinition definition() const override {
    return {"read_document",
            "Reads one document of the selected source notebook: a PDF or image is shown to you "
            "whole, any other document as its text. Take the documentId from list_documents or "
            "search_documents.",
            json::parse(R"({"type":"object","properties":{"documentId":{"type":"string",)"
                        R"("description":"The id of the document, from list_documents."}},)"
                        R"("required":["documentId"]})")};
  }

  std::optional<chat::ToolShowcase> showcase() const override {
    return chat::ToolShowcase{"file-text", "teal", "Read and summarize a document",
                              "Read a document of the notebook and sum up what it says.",
                              "Summarize the key details in this document"};
  }

  chat::ToolOutput call(json::Value input, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    // Input that is no object, a missing documentId, one that is no string and one of blanks alone
    // all end as an empty id, so one check covers them. The id is a view into `input`, which must
    // stay unchanged while it is used.
    const json::Value* given = input.is_object() ? input.find("documentId") : nullptr;
    const std::string_view id = given != nullptr && given->is_string()
                                    ? json::trim_unicode(given->as_string()->view())
                                    : std::string_view();
    if (id.empty()) {
      return chat::ToolOutput::plain(
          "A documentId is required \u2014 call list_documents to find it.");
    }
    // The notebook comes from the chat's selection and not from the input, so the model can only
    // name a document within it.
    const std::optional<notebook_tools::SelectedNotebook> notebook =
        notebook_tools::read_selected_source_notebook(context, stop);
    if (!notebook) return chat::ToolOutput::plain(std::string(kNoNotebookSelectedText));

    std::optional<notebooks::DocumentInfo> document =
        context.service<notebooks::DocumentHost>().host_document_info(notebook->id, id, stop);
    // A document the host has no information on is no error at this point: like a type that isn't
    // shown inline, it goes on to the text read at the end.
    if (document && notebook_tools::is_inline_document_type(document->media_type)) {
      // The limit is on decoded bytes, not on the Base64 length: 20,000,000 bytes take about 26.7
      // million characters.
      const uint64_t size = decoded_size(document->data);
      // Tested before the size, so a provider that takes text alone gets no document block however
      // small the document is.
      if (!notebook_tools::model_takes_documents(context)) {
        return text_in_place_of(*document, truncate_document_text(context, notebook->id, id, stop),
                                size);
      }
      // A document of exactly the limit still goes inline. Moving it is fine because the function
      // returns here and nothing below reads the emptied value.
      if (size <= kInlineDocumentLimit) return inline_document(std::move(*document));
      if (std::optional<std::string> text =
              truncate_document_text(context, notebook->id, id, stop)) {
        return chat::ToolOutput::plain(std::move(*text));
      }
      return chat::ToolOutput::plain(fmt::format(
          "\"{}\" is too large to read inline ({} MB) and has no OCR text. Process the notebook "
          "to OCR it, or split the document.",
          document->name, size / 1'000'000));
    }
    std::optional<std::string> text = truncate_document_text(context, notebook->id, id, stop);
    return chat::ToolOutput::plain(text ? std::move(*text) : std::string(kNoTextText));
  }
};

}  // namespace

// Keeps "no text" (none) apart from text that exists, so each caller can word its own reply. An
// empty string from the host still counts as text.
std::optional<std::string> truncate_document_text(const chat::ChatContext& context,
                                                  std::string_view notebook_id,
                                                  std::string_view document_id,
                                                  std::stop_token stop) {
  std::optional<std::string> text =
      context.service<notebooks::DocumentHost>().host_read_document_text(notebook_id, document_id,
                                                                         std::move(stop));
  if (!text) return std::nullopt;
  return notebook_tools::cut_document_text(std::move(*text));
}

chat::ToolHandle make_read_document(chat::ToolVariant) { return std::make_shared<ReadDocument>(); }

}  // namespace norva::document_tools
