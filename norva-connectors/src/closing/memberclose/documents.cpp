/*
 * Uploads files to a MemberClose order and downloads single documents, with the file bytes carried
 * as base64 inside JSON in both directions. An upload is checked and encoded in memory, file by
 * file, and its one POST is made only after the last file has passed, so a single refused file
 * means that none is uploaded. Uploads are judged by the extension of the file name, while the
 * type of a download is told from its leading bytes. Nothing is kept between calls; sign-in and
 * sending are left to the client.
 */
#include "norva-connectors/src/closing/memberclose/documents.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <string>
#include <vector>

#include "norva-connectors/src/closing/memberclose/client.hpp"
#include "norva-connectors/src/closing/memberclose/operations.hpp"
#include "norva-connectors/src/lib/arguments.hpp"
#include "norva-connectors/src/spec/error.hpp"
#include "norva-crypto/src/encoding.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/value.hpp"

namespace norva::connectors {

namespace {

constexpr size_t kMostFiles = 10;
// Both size limits count decoded bytes, and a size exactly at the limit passes: 75 * 1'048'576 is
// 78,643,200 and 100 * 1'048'576 is 104,857,600. The request body is larger, since base64 writes
// four characters for every three bytes.
constexpr size_t kLargestFile = 75 * 1'048'576;
constexpr size_t kLargestUpload = 100 * 1'048'576;

[[noreturn]] void refuse(const std::string& message) { throw MessageError(message); }

// The size test comes first because std::equal takes its length from the prefix alone and would
// read past the end of shorter input. The cast makes the comparison one of byte values, whether
// char is signed or not.
bool starts_with(std::span<const uint8_t> bytes, std::string_view prefix) noexcept {
  return bytes.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), bytes.begin(),
                    [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
}

}  // namespace

bool memberclose_accepts_document_name(std::string_view name) noexcept {
  // Only the text after the last dot counts: "deed.v2.PDF" gives "PDF", which is lower-cased and
  // accepted, while "deed.pdf.zip" gives "zip" and is not.
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return true;
  std::string extension(name.substr(dot + 1));
  if (extension.empty()) return false;
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return std::find(std::begin(kMemberCloseDocumentTypes), std::end(kMemberCloseDocumentTypes),
                   extension) != std::end(kMemberCloseDocumentTypes);
}

std::string_view memberclose_content_type(std::span<const uint8_t> bytes) noexcept {
  // The outer test covers every index up to bytes[3] below. Three bytes are still enough for the
  // JPEG mark FF D8 FF, so that length has its own branch; anything shorter falls through to the
  // general type.
  if (bytes.size() >= 4) {
    if (starts_with(bytes, "%PDF")) return "application/pdf";
    if (bytes[0] == 0x89 && starts_with(bytes.subspan(1), "PNG")) return "image/png";
    if (bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) return "image/jpeg";
    // TIFF has two byte orders: "II" is followed by 2A 00 and "MM" by 00 2A, where '*' is 2A.
    if ((starts_with(bytes, "II*") && bytes[3] == 0x00) ||
        (starts_with(bytes, "MM") && bytes[2] == 0x00 && bytes[3] == '*')) {
      return "image/tiff";
    }
    // The declaration must start at the first byte, so XML that begins with a space, a byte order
    // mark or directly with its root element is reported as application/octet-stream.
    if (bytes.size() >= 5 && starts_with(bytes, "<?xml")) return "application/xml";
  } else if (bytes.size() == 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
    return "image/jpeg";
  }
  return "application/octet-stream";
}

json::Value memberclose_upload_documents(ConnectorHost& host, const ConnectorContext& context,
                                         const json::Value& args, std::stop_token stop) {
  const std::optional<std::string> order = memberclose_numeric_arg(args, "order_id");
  if (!order) refuse("upload_documents: provide a numeric `order_id`.");
  const json::Value* files = args.is_object() ? args.find("files") : nullptr;
  if (files == nullptr || !files->is_array() || files->as_array()->empty()) {
    refuse("upload_documents: provide `files`, a list of 1 to 10 files.");
  }
  if (files->as_array()->size() > kMostFiles) {
    refuse(fmt::format("upload_documents: at most {} files per upload.", kMostFiles));
  }
  json::Value::Array sent;
  size_t total = 0;
  size_t position = 0;
  // `position` counts from 0 and serves only the refusal for a missing name, where the second
  // entry is called "file 1". Later refusals use the file's own name.
  for (const json::Value& entry : *files->as_array()) {
    const std::optional<std::string> name = text_argument(entry, "filename");
    if (!name) refuse(fmt::format("upload_documents: file {} has no `filename`.", position));
    if (!memberclose_accepts_document_name(*name)) {
      refuse(fmt::format("upload_documents: MemberClose does not accept {}. Allowed types: {}.",
                         *name, fmt::join(kMemberCloseDocumentTypes, ", ")));
    }
    std::vector<uint8_t> bytes;
    // When an entry gives both sources, `content_base64` wins and `artifact` is not looked at.
    if (const std::optional<std::string> encoded = text_argument(entry, "content_base64")) {
      try {
        bytes = crypto::base64_decode(*encoded);
      } catch (const std::exception& e) {
        refuse(fmt::format("upload_documents: {} is not valid base64: {}", *name, e.what()));
      }
    } else if (const std::optional<std::string> artifact = text_argument(entry, "artifact")) {
      // `stop` is passed as a copy here, because later files and the final POST still need it.
      std::optional<ConnectorArtifact> content = run_artifact(host, context, *artifact, stop);
      if (!content) {
        refuse(fmt::format("upload_documents: artifact `{}` not found in this run.", *artifact));
      }
      bytes = std::move(content->bytes);
    } else {
      refuse(
          fmt::format("upload_documents: give {} as `content_base64` or an `artifact` id.", *name));
    }
    if (bytes.empty()) refuse(fmt::format("upload_documents: {} is empty.", *name));
    if (bytes.size() > kLargestFile) {
      refuse(fmt::format("upload_documents: {} is over MemberClose's 75 MB limit.", *name));
    }
    // The sum cannot overflow: before each addition the total is at most 100 MB and the new file
    // at most 75 MB.
    total += bytes.size();
    if (total > kLargestUpload) {
      refuse(
          "upload_documents: the files are over 100 MB together; upload them in smaller groups.");
    }
    json::Value::Object file;
    file.insert_or_assign("content", json::Value(crypto::base64_encode(bytes)));
    if (std::optional<std::string> description = text_argument(entry, "description")) {
      file.insert_or_assign("description", json::Value(std::move(*description)));
    }
    if (std::optional<std::string> type = text_argument(entry, "document_type")) {
      file.insert_or_assign("document_type", json::Value(std::move(*type)));
    }
    file.insert_or_assign("filename", json::Value(*name));
    file.insert_or_assign("source_type", json::Value("base64"));
    sent.emplace_back(json::Value(std::move(file)));
    ++position;
  }
  json::Value::Object body;
  body.insert_or_assign("files", json::Value(std::move(sent)));
  return memberclose_post(host, context, "upload", fmt::format("/orders/{}/documents", *order),
                          json::Value(std::move(body)), std::move(stop));
}

json::Value memberclose_download_document(ConnectorHost& host, const ConnectorContext& context,
                                          const json::Value& args, std::stop_token stop) {
  const std::optional<std::string> id = memberclose_numeric_arg(args, "document_id");
  if (!id) refuse("download_document: provide a numeric `document_id`.");
  // The body is the file itself, not JSON, so this calls memberclose_request instead of
  // memberclose_get and has to check the status on its own.
  const MemberCloseAnswer answer =
      memberclose_request(host, context, "GET", fmt::format("/documents/{}/download", *id), nullptr,
                          MemberCloseSchedule::Read, std::move(stop));
  if (answer.status < 200 || answer.status > 299) {
    throw memberclose_error_text(fmt::format("document {}", *id), answer.status, answer.body);
  }
  // This is a view into answer.body, so `answer` must stay alive and unchanged until the last use
  // of `bytes`.
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(answer.body.data()),
                                       answer.body.size());
  json::Value::Object result;
  result.insert_or_assign("content_base64", json::Value(crypto::base64_encode(bytes)));
  result.insert_or_assign("document_id", json::Value(*id));
  result.insert_or_assign("mime_type", json::Value(memberclose_content_type(bytes)));
  // The size is that of the file, not of its base64 text: a file of 9 bytes has size 9 and 12
  // characters of content.
  result.insert_or_assign("size", json::Value(static_cast<uint64_t>(bytes.size())));
  return json::Value(std::move(result));
}

}  // namespace norva::connectors
