// A chat session with staged uploads and attachment rows, small Word documents made with libzip,
// and a one-line reading of assembled model messages, for the message and attachment tests.
#pragma once

#include <zip.h>

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "norva-chat-service/tests/session_fixture.hpp"
#include "norva-inference/src/records.hpp"

namespace norva::chat_service::testing {

// Builds the inputs of the message and attachment tests in memory and turns their results into
// comparable strings. zip_of makes archive bytes and docx_of wraps a body in the two entries it
// passes there. The session class then writes rows straight into the session file through db:
// stage puts in an upload, derived a row that names its parent by id, and attachment a message row
// that points at a file through its fileId reference. describe flattens a message into one line,
// so a test can compare whole conversations as lists of strings.
inline std::vector<uint8_t> bytes_of(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// A ZIP archive in memory holding the given entries (deflated).
inline std::vector<uint8_t> zip_of(
    const std::vector<std::pair<std::string, std::string>>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  // zip_close gives up the archive's hold on the source, so this extra reference keeps the buffer
  // alive for reading afterwards. The zip_source_free below releases it.
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  for (const auto& [name, content] : entries) {
    // The zero tells libzip not to free the data. It reads the bytes from `entries` only when the
    // archive is closed, so `entries` must stay alive until then.
    zip_source_t* data = zip_source_buffer_create(content.data(), content.size(), 0, &error);
    zip_file_add(archive, name.c_str(), data, ZIP_FL_OVERWRITE);
  }
  // libzip compresses the entries and writes them into the buffer here, so the size and the bytes
  // can be read only after this call. It also frees the archive handle.
  zip_close(archive);
  zip_source_open(buffer);
  // The position at the end is the archive's size. The second seek goes back to the start, without
  // which the read would begin after the last byte.
  zip_source_seek(buffer, 0, SEEK_END);
  const zip_int64_t size = zip_source_tell(buffer);
  zip_source_seek(buffer, 0, SEEK_SET);
  std::vector<uint8_t> out(static_cast<size_t>(size));
  zip_source_read(buffer, out.data(), static_cast<zip_uint64_t>(size));
  zip_source_close(buffer);
  zip_source_free(buffer);
  zip_error_fini(&error);
  return out;
}

// A .docx whose body is `body` (inside w:body).
inline std::vector<uint8_t> docx_of(const std::string& body) {
  // The body goes in unescaped, so callers pass finished XML such as "<w:p/>" and must escape any
  // text themselves.
  return zip_of(
      {{"[Content_Types].xml", "<Types/>"},
       {"word/document.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document "
        "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
            body + "</w:body></w:document>"}});
}

// One message as a line: "user: text", or "user: [t:text][d:media/type:title:bytes of data]".
inline std::string describe(const inference::InferenceMessage& message) {
  // A role other than User reads as "assistant: ". Content is either one string, which is answered
  // at once, or a list of blocks.
  std::string out = message.role == inference::InferenceRole::User ? "user: " : "assistant: ";
  if (const auto* text = std::get_if<std::string>(&message.content)) return out + *text;
  for (const inference::InferenceContentBlock& block :
       std::get<std::vector<inference::InferenceContentBlock>>(message.content)) {
    if (const auto* t = std::get_if<inference::TextBlock>(&block)) {
      out += "[t:" + t->text + "]";
    } else if (const auto* d = std::get_if<inference::DocumentBlock>(&block)) {
      // The last number is the length of the data string as it is held, so base64 text counts its
      // characters: an untitled JPEG block with the data "/9g=" reads "[d:image/jpeg:-:4]".
      out += fmt::format("[d:{}:{}:{}]", d->source.media_type, d->title.value_or("-"),
                         d->source.data.size());
    } else {
      // A block of another kind still leaves a mark, so a comparison notices its presence and its
      // place.
      out += "[?]";
    }
  }
  return out;
}

inline std::vector<std::string> describe_all(const std::vector<inference::InferenceMessage>& all) {
  std::vector<std::string> out;
  for (const auto& message : all) out.push_back(describe(message));
  return out;
}

class AttachmentSessionTest : public SessionTest {
 protected:
  // An "uploaded-file" artifact of the session with its name and size references.
  void stage(const std::string& id, const std::string& name, const std::string& mime,
             const std::vector<uint8_t>& content, std::optional<uint64_t> size = std::nullopt,
             const std::string& type = "uploaded-file") {
    notebook_file::NewArtifact artifact;
    artifact.row.id = id;
    artifact.row.notebook_id = session_id;
    artifact.row.provenance = "source";
    artifact.row.artifact_type = type;
    artifact.row.mime_type = mime;
    artifact.row.created_at = "2026-03-01T09:00:00.000Z";
    const std::vector<notebook_file::NewArtifactRef> refs = {
        {"name", name, "string"},
        {"size_bytes", std::to_string(size.value_or(content.size())), "string"}};
    artifact.refs = refs;
    // The span only borrows the bytes, so `content` must outlive the insert.
    artifact.content = std::span<const uint8_t>(content);
    db->insert_new_artifact(artifact, notebook_file::ExistingArtifact::Fail);
  }

  // A derived artifact of an upload ("{id}:optimized", a converted image, ...).
  void derived(const std::string& id, const std::string& parent, const std::string& type,
               const std::string& mime, const std::vector<uint8_t>& content) {
    notebook_file::NewArtifact artifact;
    artifact.row.id = id;
    artifact.row.notebook_id = session_id;
    artifact.row.provenance = "source";
    artifact.row.artifact_type = type;
    artifact.row.mime_type = mime;
    artifact.row.parent_id = parent;
    // One second later than the time stage writes, so a derived row sorts after its upload by
    // creation time.
    artifact.row.created_at = "2026-03-01T09:00:01.000Z";
    artifact.content = std::span<const uint8_t>(content);
    db->insert_new_artifact(artifact, notebook_file::ExistingArtifact::Fail);
  }

  // An attachment row of the file under `turn`.
  std::string attachment(const std::string& file_id, const std::string& name,
                         const std::string& mime, uint64_t size, int turn, Refs extra = {}) {
    Refs refs = {{"role", "user"},
                 {"turn", std::to_string(turn)},
                 {"kind", "attachment"},
                 {"fileId", file_id},
                 {"fileName", name},
                 {"attMime", mime},
                 {"sizeBytes", std::to_string(size)}};
    // Extra references are appended, not merged: a key that is already in the list appears twice.
    refs.insert(refs.end(), extra.begin(), extra.end());
    return raw_row(refs, "");
  }
};

}  // namespace norva::chat_service::testing
