// memberclose_upload_documents: up to ten of the chat's files sent to an order, in two calls. The
// preview finds every file (a file attached to the chat by id, or a PDF or image output of the
// chat by title), checks its name, type and size, parks the list with each file's size and
// SHA-256 and shows it; the confirm call, after the user answered in the chat, hands over to the
// gate's upload step, which reads the files again and sends them only when they are still the
// bytes the preview showed.
#include <fmt/format.h>

#include "norva-chat/src/tools/common.hpp"
#include "norva-chat/src/tools/preview_reply.hpp"
#include "norva-closing-tools/src/memberclose_common.hpp"
#include "norva-closing-tools/src/tools.hpp"
#include "norva-connectors/src/closing/memberclose/documents.hpp"
#include "norva-crypto/src/encoding.hpp"
#include "norva-crypto/src/error.hpp"
#include "norva-crypto/src/hash.hpp"
#include "norva-error/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-notebooks/src/document_host.hpp"
#include "norva-platform/src/ascii_case.hpp"

namespace norva::closing_tools {

namespace {

using json::Value;

constexpr std::string_view kName = "memberclose_upload_documents";
constexpr std::string_view kOperation = "upload_documents";
constexpr size_t kMostFiles = 10;
// 75 * 1024 * 1024 bytes, the 75 MB named in the message below.
constexpr uint64_t kLargestFile = 78643200;
// 100 * 1024 * 1024 bytes for the files of one upload together.
constexpr uint64_t kLargestTotal = 104857600;

// The schema sets no limit on the number of files and requires nothing, so the preview checks both
// the order number and the file count itself.
constexpr std::string_view kSchema = R"({"type":"object","additionalProperties":false,
"properties":{
"order_id":{"type":"string","description":"The MemberClose order number."},
"files":{"type":"array","items":{"type":"object","additionalProperties":false,"properties":{
"file_id":{"type":"string","description":"The id of a file attached to this chat."},
"output_title":{"type":"string","description":"The title of a PDF or image made in this chat; used only without file_id."},
"document_type":{"type":"string","description":"The MemberClose document type to file it under."},
"description":{"type":"string"}}}},
"confirm":{"type":"boolean","description":"true only after the person said yes to the preview: uploads the previewed files."}}})";

constexpr std::string_view kNeitherIdNorTitle =
    "Error: each file needs the file_id of an attached file or an output's output_title.";

// The extension an output of this content type is sent with; none when MemberClose takes no such
// output.
std::optional<std::string_view> output_extension(std::string_view content_type) {
  // Types are compared exactly, so one with parameters after it, such as "application/pdf;
  // version=1", has no extension here. Both XML types lead to the same one.
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"application/pdf", "pdf"}, {"application/xml", "xml"}, {"text/xml", "xml"},
      {"image/png", "png"},       {"image/jpeg", "jpg"},      {"image/tiff", "tif"},
  };
  for (const auto& [type, extension] : kTypes) {
    if (type == content_type) return extension;
  }
  return std::nullopt;
}

// A file of the preview: where it comes from, what it is sent as, and the fingerprint of its
// bytes that the confirmation checks.
struct ResolvedFile {
  // Either "attachment" or "output". It says which kind of id the next member holds and is parked
  // with it.
  std::string source;
  std::string id;
  std::string filename;
  // Size in bytes of the file itself. Together with the hash it goes into the parked entry.
  uint64_t size = 0;
  std::string sha256;
};

std::string sha256_of(std::span<const uint8_t> bytes) { return crypto::sha256_hex(bytes); }

// The attachment `file_id` of the chat, or the answer that ends the preview.
std::variant<ResolvedFile, std::string> attachment(const chat::ChatContext& context,
                                                   const std::string& file_id,
                                                   std::stop_token stop) {
  // One answer serves a file that is not there, a host that fails and data that cannot be decoded.
  const std::string missing = fmt::format("No file {} is attached in this chat.", file_id);
  try {
    std::optional<notebooks::StagedFileData> staged =
        context.service<notebooks::DocumentHost>().host_read_staged_file(context.session_id(),
                                                                         file_id, stop);
    if (!staged) return missing;
    // The host hands the file over as base64. Size and hash are taken from the decoded bytes,
    // because four characters of base64 stand for up to three bytes and would give a wrong size.
    const std::vector<uint8_t> bytes = crypto::base64_decode(staged->data);
    return ResolvedFile{"attachment", file_id, std::move(staged->file_name), bytes.size(),
                        sha256_of(bytes)};
  } catch (const chat::HostError&) {
    return missing;
  } catch (const crypto::Base64Error&) {
    return missing;
  }
}

// The newest "report" output titled `title` (ASCII case aside), or the answer that ends the
// preview.
std::variant<ResolvedFile, std::string> output(const chat::ChatContext& context,
                                               const std::string& title, std::stop_token stop) {
  // Declared outside the try block because `found` points into it until the end of the function.
  // Changing the vector after the search would leave that pointer dangling.
  std::vector<chat::ArtifactEntry> artifacts;
  try {
    artifacts = context.find_artifacts(stop);
  } catch (const chat::HostError& e) {
    return "Error: this chat's outputs could not be read: " + chain_text(e);
  }
  const chat::ArtifactEntry* found = nullptr;
  // Walks from the last entry to the first and stops at the first match, so of two outputs with
  // the same title the later entry is taken.
  for (auto it = artifacts.rbegin(); it != artifacts.rend() && found == nullptr; ++it) {
    // Entries without a name are skipped here, which is what allows the name to be dereferenced
    // further down.
    if (it->artifact_type == "report" && it->name && platform::ascii_iequal(*it->name, title)) {
      found = &*it;
    }
  }
  if (found == nullptr) return fmt::format("No PDF titled \"{}\" was made in this chat.", title);
  std::optional<chat::ArtifactContent> content;
  try {
    content = context.get_artifact(found->id, stop);
  } catch (const chat::HostError&) {
    // A host error is treated like missing content, so both give the same answer below.
    content.reset();
  }
  if (!content) return fmt::format("\"{}\" could not be read.", title);
  const std::optional<std::string_view> extension = output_extension(content->mime_type);
  if (!extension) {
    return fmt::format("\"{}\" is a {} file, which MemberClose does not take. Make it a PDF first.",
                       title, content->mime_type);
  }
  // The name gets the ending of its content type unless it already has it, case aside: a PDF
  // titled "Deed" is sent as "Deed.pdf", and "Scan.PDF" stays as it is.
  const std::string ending = fmt::format(".{}", *extension);
  const std::string& name = *found->name;
  const bool has_ending =
      name.size() >= ending.size() &&
      platform::ascii_iequal(std::string_view(name).substr(name.size() - ending.size()), ending);
  // Parks the output's id and not its title, so a later output with the same title does not take
  // its place.
  return ResolvedFile{"output", found->id, has_ending ? name : name + ending,
                      content->content.size(), sha256_of(content->content)};
}

// Rounds down: 1535 bytes show as 1 KB, and a file under 1024 bytes shows as 0 KB. The limits are
// checked on the exact size, not on this text.
std::string kilobytes(uint64_t size) { return fmt::format("{} KB", size / 1024); }

// An absent text becomes a JSON null, so the parked entries have the same members whether or not a
// type or description was given.
Value text_or_null(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

// Holds just the gate, by reference, so the gate must outlive the tool. The list of files passes
// from the preview to the confirmation through it.
class UploadDocuments final : public chat::Tool {
 public:
  explicit UploadDocuments(chat::PreviewGate& gate) : gate_(gate) {}

  const chat::ToolRequirement& requirements() const override { return memberclose_requirement(); }
  chat::ToolDefinition definition() const override {
    return {std::string(kName),
            "Uploads one to ten of this chat's files (attached files by id, or PDFs and images "
            "made in the chat by title) to a MemberClose order. Call it first without `confirm` "
            "to preview the files and show them to the person; only after they say yes, call it "
            "again with just confirm: true to upload exactly the previewed files.",
            json::parse(kSchema)};
  }

  chat::ToolOutput call(json::Value arguments, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    // The gate's upload step gets the sending function as an argument, so its requests go through
    // call_memberclose like the other calls here. The text it returns is the whole answer.
    if (is_confirm_call(arguments)) {
      return chat::ToolOutput::plain(document_tools::gate_upload_documents(
          context,
          [](const chat::ChatContext& c, std::string_view operation, const Value& parameters,
             std::stop_token token) { return call_memberclose(c, operation, parameters, token); },
          gate_, stop));
    }
    // Comes before the checks, so even a preview that fails leaves no earlier list of files to
    // confirm.
    const bool cancelled = gate_.drop(kMemberCloseProvider, context.session_id());
    const std::optional<std::string> order = order_number_arg(arguments, "order_id");
    if (!order) return chat::ToolOutput::plain("Error: give the MemberClose order number.");
    const Value* files = arguments.find("files");
    // The kind is tested before the array is dereferenced. An empty list is refused, and 10 files
    // are still accepted.
    if (files == nullptr || !files->is_array() || files->as_array()->empty() ||
        files->as_array()->size() > kMostFiles) {
      return chat::ToolOutput::plain(fmt::format("Error: give 1 to {} files.", kMostFiles));
    }
    // Asked before a file is read, so a credential that may not upload ends the call without
    // loading anything.
    auto ability = check_memberclose_ability(context, "documents:write", "upload documents", stop);
    if (auto* refusal = std::get_if<std::string>(&ability)) {
      return chat::ToolOutput::plain(std::move(*refusal));
    }

    std::vector<std::string> lines = {
        fmt::format("PREVIEW \u2014 upload to MemberClose order #{}. Not sent yet.", *order)};
    // Text lines, card rows and parked entries are filled together in the loop, one of each per
    // file, so what is shown matches what is parked.
    std::vector<chat::RecordCardRow> items;
    Value::Array parked;
    uint64_t total = 0;
    // The first file that fails ends the whole preview. Parking comes after the loop, so a list
    // that passed in part is not parked.
    for (const Value& element : *files->as_array()) {
      auto resolved = resolve(context, element, stop);
      if (auto* error = std::get_if<std::string>(&resolved)) {
        return chat::ToolOutput::plain(std::move(*error));
      }
      ResolvedFile& file = std::get<ResolvedFile>(resolved);
      // Tests the name the file will be sent under, which for an output already includes the added
      // ending.
      if (!connectors::memberclose_accepts_document_name(file.filename)) {
        return chat::ToolOutput::plain(
            fmt::format("MemberClose does not accept {}. Allowed types: {}.", file.filename,
                        fmt::join(connectors::kMemberCloseDocumentTypes, ", ")));
      }
      if (file.size == 0) return chat::ToolOutput::plain(file.filename + " is empty.");
      // A file of exactly the limit passes.
      if (file.size > kLargestFile) {
        return chat::ToolOutput::plain(file.filename + " is over MemberClose's 75 MB limit.");
      }
      // The sum cannot overflow: a single file adds at most 75 MB, and the loop ends as soon as
      // the sum passes 100 MB. Two files of 60 MB stop at the second.
      total += file.size;
      if (total > kLargestTotal) {
        return chat::ToolOutput::plain(
            "These files are over 100 MB together. Upload them in smaller groups.");
      }
      // Type and description come from the request's element, not from the file found, so they
      // work alike for attachments and outputs.
      const std::optional<std::string> type = chat::arg_text(element, "document_type");
      const std::optional<std::string> description = chat::arg_text(element, "description");
      lines.push_back(fmt::format(
          "- {} ({}){}{}", file.filename, kilobytes(file.size),
          type ? fmt::format(", as {}", *type) : std::string(),
          description ? fmt::format(", described as \"{}\"", *description) : std::string()));
      std::optional<std::string> detail;
      // With both given, the row reads type, dot, description; with one given, that one alone.
      // With neither, the detail stays unset instead of becoming empty text.
      if (type || description) {
        detail = type && description ? *type + " \u00b7 " + *description
                                     : type.value_or(description.value_or(""));
      }
      items.push_back(chat::RecordCardRow{file.filename, kilobytes(file.size), std::move(detail)});
      Value entry = Value::object();
      // The entry holds where to find the file and its fingerprint, but not its bytes. The source
      // and id are what is left to find the file again at the confirmation.
      entry["source"] = file.source;
      entry["id"] = file.id;
      entry["filename"] = file.filename;
      entry["document_type"] = text_or_null(type);
      entry["description"] = text_or_null(description);
      entry["size"] = file.size;
      // Moved out last, when nothing below reads the hash again.
      entry["sha256"] = std::move(file.sha256);
      parked.push_back(std::move(entry));
    }

    Value parameters = Value::object();
    parameters["order_id"] = *order;
    parameters["files"] = Value(std::move(parked));
    // A refusal here ends the call before the preview is shown, so the person is not asked about
    // an upload that was not parked.
    if (auto refusal =
            stash_memberclose_write(gate_, context, kOperation, std::move(parameters), stop)) {
      return chat::ToolOutput::plain(std::move(*refusal));
    }
    if (cancelled) lines.emplace_back(kPreviewCancelledNote);
    lines.push_back(chat::preview_instructions(kName));
    return chat::ToolOutput::rich(
        fmt::format("Upload preview for order #{}. Not sent yet.", *order),
        {inference::TextBlock{fmt::format("{}", fmt::join(lines, "\n"))}},
        chat::preview_reply_rows("Upload preview", fmt::format("Order #{}", *order), {}, "Files",
                                 std::move(items)));
  }

 private:
  // The file one element of `files` names, or the answer that ends the preview.
  static std::variant<ResolvedFile, std::string> resolve(const chat::ChatContext& context,
                                                         const Value& element,
                                                         std::stop_token stop) {
    // An element that is not an object gets the same answer as one that names no file.
    if (!element.is_object()) return std::string(kNeitherIdNorTitle);
    // The file_id wins when both are given; the title is then not looked at, even if the id leads
    // to no file.
    if (const std::optional<std::string> id = chat::arg_text(element, "file_id")) {
      return attachment(context, *id, stop);
    }
    if (const std::optional<std::string> title = chat::arg_text(element, "output_title")) {
      return output(context, *title, stop);
    }
    return std::string(kNeitherIdNorTitle);
  }

  chat::PreviewGate& gate_;
};

}  // namespace

chat::ToolHandle make_upload_documents(chat::ToolVariant) {
  // Shares the process-wide gate, so the preview and the confirmation may come through different
  // handles.
  return std::make_shared<UploadDocuments>(chat::preview_gate());
}
chat::ToolHandle make_upload_documents_on(chat::PreviewGate& gate) {
  // The handle keeps a reference to the caller's gate, which therefore has to live longer than the
  // handle.
  return std::make_shared<UploadDocuments>(gate);
}

}  // namespace norva::closing_tools
