// memberclose_download_document: looks a document up in the order's document list, fetches it and
// saves it in the chat as a "report" artifact (shown under Outputs). When it is a PDF or a usual
// image format and no bigger than 20,000,000 bytes, the model gets the file itself in the answer,
// or its text if the model's tool results can hold only text (document_for_model.hpp). A read: no
// preview.
#include <fmt/format.h>

#include "norva-chat/src/tools/common.hpp"
#include "norva-closing-tools/src/memberclose_common.hpp"
#include "norva-closing-tools/src/tools.hpp"
#include "norva-connectors/src/closing/memberclose/documents.hpp"
#include "norva-crypto/src/encoding.hpp"
#include "norva-error/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-notebook-tools/src/document_for_model.hpp"

namespace norva::closing_tools {

namespace {

using json::Value;

// Both ids are marked required here, yet call() tests them again and answers with a plain error
// text when either does not read. The two property names must stay equal to the keys that call()
// reads.
constexpr std::string_view kSchema = R"({"type":"object","additionalProperties":false,
"properties":{
"order_id":{"type":"string","description":"The MemberClose order number."},
"document_id":{"type":"string","description":"The document's id, as memberclose_get_order lists it."}},
"required":["order_id","document_id"]})";

// The types for which the order's list is believed when the download itself reports nothing better
// than application/octet-stream. A type added here also needs a row in extension_of, or its
// fallback name ends in ".bin".
constexpr std::string_view kOfficeTypes[] = {
    "application/msword", "application/vnd.ms-excel",
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document"};

// Takes the array by reference so that N is deduced and the loop covers the whole table. The match
// is exact, including case.
template <size_t N>
bool one_of(std::string_view text, const std::string_view (&list)[N]) {
  for (std::string_view entry : list) {
    if (entry == text) return true;
  }
  return false;
}

// Picks the extension for a made-up file name, so it matters when the listed name is unusable. The
// comparison is exact: "image/jpeg" gives "jpg", while "image/jpeg; q=1" or an empty type falls
// through to "bin".
std::string_view extension_of(std::string_view content_type) {
  static constexpr std::pair<std::string_view, std::string_view> kExtensions[] = {
      {"image/png", "png"},
      {"image/jpeg", "jpg"},
      {"image/tiff", "tif"},
      {"application/pdf", "pdf"},
      {"application/xml", "xml"},
      {"application/msword", "doc"},
      {"application/vnd.ms-excel", "xls"},
      {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"},
      {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
  };
  for (const auto& [type, extension] : kExtensions) {
    if (type == content_type) return extension;
  }
  return "bin";
}

// The listed file name as it may name an artifact: the part after the last "/" or "\", without
// control or invisible characters; none when that is not a name MemberClose accepts with an
// extension.
std::optional<std::string> safe_listed_name(const std::optional<std::string>& listed) {
  // For example "C:\scans\deed.pdf" becomes "deed.pdf". "scans/deed" has no dot and "scans/"
  // leaves an empty base, so both give none and the caller builds a name instead.
  if (!listed) return std::nullopt;
  std::string_view base = *listed;
  if (const size_t slash = base.find_last_of("/\\"); slash != std::string_view::npos) {
    base.remove_prefix(slash + 1);
  }
  std::string visible;
  size_t pos = 0;
  while (pos < base.size()) {
    const size_t start = pos;
    // next_code_point moves pos past one whole character, and the bytes from start to pos are
    // copied unchanged. The test must look at code points, not bytes: the second UTF-8 byte of "É"
    // is 137, which a byte test for 127 to 159 would drop, leaving a broken character.
    const uint32_t c = json::next_code_point(base, pos);
    if (c > 31 && (c < 127 || c > 159)) visible.append(base.substr(start, pos - start));
  }
  std::string name = chat::strip_invisible_chars(visible);
  // The check runs on the cleaned text, so the name that is accepted is exactly the name that is
  // returned.
  if (name.find('.') == std::string::npos || !connectors::memberclose_accepts_document_name(name)) {
    return std::nullopt;
  }
  return name;
}

class DownloadDocument final : public chat::Tool {
 public:
  const chat::ToolRequirement& requirements() const override { return memberclose_requirement(); }
  chat::ToolDefinition definition() const override {
    return {"memberclose_download_document",
            "Downloads one document of a MemberClose order (take its id from "
            "memberclose_get_order) into the chat's Outputs; a PDF or an image is also shown to "
            "you to read.",
            json::parse(kSchema)};
  }

  // Works in a fixed order: find the document in the order's list, download it, settle its type
  // and name, save the artifact, and then choose how the model gets to read it. Each failure up to
  // the save ends the call with a plain text, so the model sees no content of a document that was
  // not saved.
  chat::ToolOutput call(json::Value arguments, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    const std::optional<std::string> order = order_number_arg(arguments, "order_id");
    const std::optional<std::string> document = order_number_arg(arguments, "document_id");
    if (!order || !document) {
      return chat::ToolOutput::plain(
          "Error: give the order number and the document id (from memberclose_get_order).");
    }
    Value list_parameters = Value::object();
    list_parameters["order_id"] = *order;
    MemberCloseAnswer listed = call_memberclose(context, "list_documents", list_parameters, stop);
    if (auto* failure = std::get_if<MemberCloseFailure>(&listed)) {
      return chat::ToolOutput::plain(std::move(failure->text));
    }
    // Points into the value held by listed, so listed must stay alive and unchanged until the type
    // and file name have been read from the entry below.
    const Value* entry = nullptr;
    if (const Value::Array* documents = std::get<Value>(listed).as_array()) {
      for (const Value& candidate : *documents) {
        // An entry without a readable id compares unequal and is passed over. The first match
        // wins.
        if (chat::arg_text(candidate, "id") == *document) {
          entry = &candidate;
          break;
        }
      }
    }
    if (entry == nullptr) {
      return chat::ToolOutput::plain(
          fmt::format("Order #{} has no document {}.", *order, *document));
    }

    // The download request carries just the document id. The lookup above is therefore what ties
    // the document to the order named in the answer.
    Value download_parameters = Value::object();
    download_parameters["document_id"] = *document;
    MemberCloseAnswer downloaded =
        call_memberclose(context, "download_document", download_parameters, stop);
    if (auto* failure = std::get_if<MemberCloseFailure>(&downloaded)) {
      return chat::ToolOutput::plain(std::move(failure->text));
    }
    const Value& download = std::get<Value>(downloaded);
    std::vector<uint8_t> bytes;
    try {
      const std::optional<std::string> text = chat::arg_text(download, "content_base64");
      // Thrown into the handler below, so that missing content and content that fails to decode
      // end in the same answer.
      if (!text) throw std::invalid_argument("no content");
      bytes = crypto::base64_decode(*text);
    } catch (const std::exception&) {
      return chat::ToolOutput::plain(
          "Error: MemberClose returned the document in a form Norva could not read.");
    }

    std::string content_type = "application/octet-stream";
    const std::optional<std::string> reported = chat::arg_text(download, "mime_type");
    const std::optional<std::string> listed_type = chat::arg_text(*entry, "mime_type");
    // A specific type from the download wins. With a generic or absent one, a listed
    // "application/msword" is taken over, but a listed "application/pdf" is not: the type stays
    // application/octet-stream.
    if (reported && *reported != "application/octet-stream") {
      content_type = *reported;
    } else if (listed_type && one_of(*listed_type, kOfficeTypes)) {
      content_type = *listed_type;
    }
    // The list's own file name comes first. Without a usable one, document 42 of type
    // application/pdf is called "document-42.pdf".
    const std::string name =
        safe_listed_name(chat::arg_text(*entry, "filename"))
            .value_or(fmt::format("document-{}.{}", *document, extension_of(content_type)));
    // Tells whether the file may be put before the model at all, by type and size; a file of
    // exactly the limit still passes. Whether this model can take it as a file is decided
    // separately by inline_block.
    const bool attached = notebook_tools::is_inline_document_type(content_type) &&
                          bytes.size() <= notebook_tools::kInlineDocumentLimit;
    // Whole kilobytes, rounded down: 2,500 bytes show as 2 and anything under 1,024 as 0.
    const size_t kb = bytes.size() / 1024;

    const bool inline_block = attached && notebook_tools::model_takes_documents(context);
    // Encoded just for a model that receives the file block; in the other cases data stays empty
    // and is not used.
    std::string data = inline_block ? crypto::base64_encode(bytes) : std::string();
    try {
      // The artifact gets its own copy of the bytes, because file_text_in_place_of may still need
      // them afterwards.
      context.save_artifact(chat::NewArtifact{"report",
                                              content_type,
                                              chat::Bytes(bytes.begin(), bytes.end()),
                                              {{"label", name},
                                               {"name", name},
                                               {"title", name},
                                               {"source", "memberclose"},
                                               {"orderId", *order}}},
                            stop);
    } catch (const chat::HostError& e) {
      return chat::ToolOutput::plain(
          fmt::format("Error: {} was downloaded but could not be saved: {}", name, e.what()));
    }
    // The file is already in Outputs at this point, so the answer reports a success and tells the
    // model that the content cannot be read here.
    if (!attached) {
      return chat::ToolOutput::plain(fmt::format(
          "Saved {} ({} KB) from order #{} to Outputs. It is a {} file, which can't be read here; "
          "open it from Outputs.",
          name, kb, *order, content_type));
    }
    const std::string summary =
        fmt::format("Downloaded {} ({} KB) from order #{}; saved to Outputs.", name, kb, *order);
    if (!inline_block) {
      // A model that reads tool results as text gets the document's text in its place, never
      // the claim of an attachment it does not receive.
      if (std::optional<std::string> text =
              notebook_tools::file_text_in_place_of(context, bytes, content_type, name, stop)) {
        return chat::ToolOutput::plain(
            fmt::format("{} {}\n\n{}", summary, memberclose_reply_note(), *text));
      }
      return chat::ToolOutput::plain(fmt::format(
          "{} It has no text that can be read, and this model reads tool results as text, so the "
          "{} itself cannot be shown to it; open it from Outputs.",
          summary, notebook_tools::document_kind(content_type)));
    }
    // The document block must come before the text block, whose wording says that the file is
    // "attached above".
    std::vector<inference::InferenceContentBlock> blocks;
    blocks.emplace_back(
        inference::DocumentBlock{inference::InferenceDocumentSource{inference::Base64Tag::Base64,
                                                                    content_type, std::move(data)},
                                 name});
    blocks.emplace_back(
        inference::TextBlock{fmt::format("\"{}\" from MemberClose order #{} is attached above. {}",
                                         name, *order, memberclose_reply_note())});
    // The last argument is the widget slot, left empty: this tool shows no card.
    return chat::ToolOutput::rich(summary, std::move(blocks), std::nullopt);
  }
};

}  // namespace

chat::ToolHandle make_download_document(chat::ToolVariant) {
  return std::make_shared<DownloadDocument>();
}

}  // namespace norva::closing_tools
