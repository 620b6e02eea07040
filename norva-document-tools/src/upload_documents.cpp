/*
 * Turns a confirmed upload preview into one connector call. The gate yields the stashed payload,
 * then each file in it is read again by id, compared with its parked size and hash, and encoded
 * into the request. The first file that fails either check ends the step with a reply, before the
 * connector is called, so an order never gets part of a batch. The connector's answer is then
 * worded as done, not done or unknown.
 */
#include "norva-document-tools/src/upload_documents.hpp"

#include <fmt/format.h>

#include <optional>
#include <span>
#include <vector>

#include "norva-chat/src/tools/common.hpp"
#include "norva-crypto/src/encoding.hpp"
#include "norva-crypto/src/error.hpp"
#include "norva-crypto/src/hash.hpp"
#include "norva-notebooks/src/document_host.hpp"

namespace norva::document_tools {

namespace {

using json::Value;

// Scope and action together select the stashed preview, so they must match what the preview was
// stashed under. The action is also sent as the connector's operation name.
constexpr std::string_view kScope = "memberclose";
constexpr std::string_view kAction = "upload_documents";

// The file's bytes, or none when it cannot be read any more.
std::optional<std::vector<uint8_t>> file_bytes(const chat::ChatContext& context, const Value& file,
                                               std::stop_token stop) {
  // An entry without an id or a source is treated like a file that has gone: the caller names it
  // and stops.
  const std::optional<std::string> id = chat::arg_text(file, "id");
  const std::optional<std::string> source = chat::arg_text(file, "source");
  if (!id || !source) return std::nullopt;
  try {
    if (*source == "output") {
      std::optional<chat::ArtifactContent> artifact = context.get_artifact(*id, stop);
      if (!artifact) return std::nullopt;
      return std::move(artifact->content);
    }
    if (*source == "attachment") {
      std::optional<notebooks::StagedFileData> staged =
          context.service<notebooks::DocumentHost>().host_read_staged_file(context.session_id(),
                                                                           *id, stop);
      if (!staged) return std::nullopt;
      // Staged data arrives as base64 text, unlike an artifact's content; text that does not
      // decode ends in the handler below as unreadable.
      return crypto::base64_decode(staged->data);
    }
  } catch (const chat::HostError&) {
    return std::nullopt;
  } catch (const crypto::Base64Error&) {
    return std::nullopt;
  }
  // Reached when the source is neither "output" nor "attachment".
  return std::nullopt;
}

// Whether the bytes are the ones the preview was made from: its parked size and SHA-256. A
// parked file without them counts as changed.
bool as_previewed(const Value& file, std::span<const uint8_t> bytes) {
  const Value* size = file.find("size");
  const Value* sha256 = file.find("sha256");
  if (size == nullptr || sha256 == nullptr || !sha256->is_string()) return false;
  // The size is compared first, so bytes of another length are turned down without being hashed.
  // The hash is compared as text, so its letter case matters.
  return size->as_u64() == bytes.size() && sha256->as_string()->view() == crypto::sha256_hex(bytes);
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

}  // namespace

std::string gate_upload_documents(const chat::ChatContext& context,
                                  const MembercloseCaller& call_memberclose,
                                  chat::PreviewGate& gate, std::stop_token stop) {
  // This must come before the file reads: the gate decides whether the user agreed, and its
  // payload says which files to read.
  std::variant<Value, chat::PreviewRefusal> confirmed =
      gate.confirm(context, kScope, kAction, stop);
  if (const auto* refusal = std::get_if<chat::PreviewRefusal>(&confirmed)) {
    return chat::closing_service_refusal(*refusal);
  }
  const Value& payload = std::get<Value>(confirmed);
  const std::string order = chat::arg_text(payload, "order_id").value_or("");

  Value::Array documents;
  std::vector<std::string> names;
  if (const Value* files = payload.find("files"); files && files->is_array()) {
    // Every file passes through this loop before anything is sent. If the third of three has
    // changed, the two already encoded are dropped with the request.
    for (const Value& file : *files->as_array()) {
      const std::optional<std::string> name = chat::arg_text(file, "filename");
      const std::optional<std::vector<uint8_t>> bytes = file_bytes(context, file, stop);
      if (!bytes) {
        return fmt::format("Nothing was uploaded: {} could no longer be read. Preview again.",
                           name.value_or(""));
      }
      if (!as_previewed(file, *bytes)) {
        return fmt::format("Nothing was uploaded: {} changed since the preview. Preview again.",
                           name.value_or(""));
      }
      Value document = Value::object();
      const Value* filename = file.find("filename");
      document["filename"] = filename ? *filename : Value();
      // Encodes the same bytes that were just checked; reading the file again here could pick up
      // different content.
      document["content_base64"] = crypto::base64_encode(*bytes);
      // The optional fields are left out of the request when absent, not sent empty.
      if (auto type = chat::arg_text(file, "document_type")) document["document_type"] = *type;
      if (auto description = chat::arg_text(file, "description")) {
        document["description"] = *description;
      }
      documents.push_back(std::move(document));
      if (name) names.push_back(*name);
    }
  }

  Value request = Value::object();
  request["order_id"] = order;
  request["files"] = Value(std::move(documents));
  const auto sent = call_memberclose(context, kAction, request, stop);
  if (const auto* failure = std::get_if<MembercloseFailure>(&sent)) {
    // The unknown outcome has to be tested before the general failure: "Nothing was uploaded"
    // would invite a second upload of files that may already be on the order.
    if (failure->text.find(kOutcomeUnknownMarker) != std::string::npos) {
      return fmt::format(
          "The upload to MemberClose order #{} may or may not have gone through; check the "
          "order's documents before uploading again ({})",
          order, failure->text);
    }
    return "Nothing was uploaded. " + failure->text;
  }
  return fmt::format("Uploaded to MemberClose order #{}: {}.", order, joined(names));
}

}  // namespace norva::document_tools
