// Attaching a staged upload to a conversation (chat.attach): which uploads are accepted, how each
// will reach the model (a PDF inline or as page images, an image converted to a type the model's
// provider reads, or the plain file), the budget one episode may carry, and the attachment row
// and converted image that are stored.
//
// A refusal (a file over a limit, a HEIC photo, an image that cannot be read) is an answer, not
// an error: the upload is deleted and the result names the reason.
//
// Threads: the call pool. Page
// counting and rendering block the caller on the PDF engine's workers. Two attaches to one
// session are not serialised: each checks the budget against the rows stored when it reads them.
// Errors: sdk::SdkError WorkflowRun for a missing upload, an artifact that is not an upload and
// a PDF that could not be prepared (its text names the failure as callers see it,
// chat_errors.hpp); the session file's own errors, which the `chat` family maps to Store; the
// session's resolution errors unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "norva-chat/src/tools/common.hpp"
#include "norva-inference/src/provider_id.hpp"
#include "norva-json/src/record_fwd.hpp"
#include "norva-notebook-file/src/db.hpp"
#include "norva-notebooks/src/processing/page_image_render.hpp"
#include "norva-notebooks/src/processing/processing_handle.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/environment.hpp"
#include "norva-processing/src/attachment_image.hpp"
#include "norva-quarn/src/context.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::chat_service {

inline constexpr uint64_t kAttachFileMaxBytes = 20'971'520;
inline constexpr uint64_t kEpisodePageBudget = 150;
inline constexpr uint64_t kEpisodeByteBudget = 15'000'000;
inline constexpr uint64_t kPageImageCost = 90'000;
inline constexpr uint64_t kTabularCostCap = 150'000;
inline constexpr std::string_view kUploadedFileType = "uploaded-file";
inline constexpr std::string_view kAttachmentImageType = "attachment-image";

// chat.attach: the upload `file_id` staged in conversation `session_id`, for agent `agent_key`.
struct AttachParams {
  std::string session_id;
  std::string agent_key;
  std::string file_id;
};
const json::RecordDesc& record_desc(const AttachParams*);

// The reply of chat.attach, members in this order: {turn, fileId, fileName, mimeType,
// sizeBytes, pages, failed, expected, refusal, sentBytes}; turn, refusal and sentBytes null when
// absent.
struct AttachmentResult {
  std::optional<uint64_t> turn;
  std::string file_id;
  std::string file_name;
  std::string mime_type;
  uint64_t size_bytes = 0;
  uint64_t pages = 0;
  uint64_t failed = 0;
  bool expected = false;
  std::optional<std::string> refusal;
  std::optional<uint64_t> sent_bytes;
  bool operator==(const AttachmentResult&) const = default;
};
const json::RecordDesc& record_desc(const AttachmentResult*);

// The refusal answer: no turn, no pages, not expected, no converted size.
AttachmentResult refused_attachment(std::string text);

// The upload's first "name" reference; empty when it has none or the references do not read.
std::string upload_name(notebook_file::NotebookDb& session, std::string_view file_id);
// The upload's first "size_bytes" reference as an unsigned decimal ("+" allowed); 0 otherwise.
uint64_t upload_size(notebook_file::NotebookDb& session, std::string_view file_id);

// The refusal for a file over the 20 MB an assistant can take: it names the file and suggests a
// notebook instead.
std::string too_large_message(std::string_view file_name);

// Whether the upload is a HEIC or HEIF photo, by its type or its name (the shared tool layer's).
using chat::is_heic_upload;

// The image types the provider reads (none known: JPEG and PNG; "local": none).
std::vector<std::string> provider_image_types(
    std::optional<inference::InferenceProviderId> provider);

// The budget of the session's current episode with the new file's pages and bytes added: none
// when it fits, else the refusal text. Rows of the same file, rows before the last typed
// boundary, voice rows and rows marked unreadable do not count. The notebook file's own error
// when the rows do not read.
std::optional<std::string> attachment_budget_check(notebook_file::NotebookDb& session,
                                                   std::string_view session_id,
                                                   std::string_view file_id, uint64_t new_pages,
                                                   uint64_t new_bytes);

// A converted image as stored: its size, type and artifact id.
struct StoredImage {
  uint64_t bytes = 0;
  std::string mime_type;
  std::string artifact_id;
};
struct AttachmentRecord {
  std::string file_id;
  std::string file_name;
  std::string mime_type;
  uint64_t size_bytes = 0;
  uint64_t pages = 0;
  uint64_t failed_pages = 0;
  std::optional<StoredImage> image;
};
// Writes the attachment row under `turn`. Store on failure.
void record_attachment(notebook_file::NotebookDb& session, std::string_view session_id,
                       uint64_t turn, const AttachmentRecord& record, platform::Env& env);

// What reading an image upload for the provider gives.
struct NoConversion {};
struct UnreadableImage {
  std::string reason;
};
using ImageAttachment = std::variant<processing::PreparedImage, NoConversion, UnreadableImage>;
// Throws std::runtime_error "could not be read ({})" when the content cannot be loaded.
ImageAttachment read_image_attachment(notebooks::ProcessingHandle& session,
                                      std::string_view file_id, std::string_view mime_type,
                                      std::optional<inference::InferenceProviderId> provider);

// Stores the converted image as "{file id}:sent:{uuid}" under the upload and answers its id;
// nothing without an image. The notebook file's own error on failure.
std::optional<std::string> save_attachment_image(
    notebook_file::NotebookDb& session, std::string_view session_id, std::string_view file_id,
    const std::optional<processing::PreparedImage>& image, platform::Env& env);

// The PDF's page count; 0 without bytes or when the PDF engine cannot read them.
uint32_t count_attached_pdf_pages(std::optional<std::span<const uint8_t>> pdf,
                                  const quarn::Context& ctx);

// Renders the upload's missing page images; a renderer failure becomes WorkflowRun "page render
// failed: {}".
notebooks::PageImageRenderStats render_attachment_page(notebooks::ProcessingHandle& session,
                                                       std::string_view file_id,
                                                       const quarn::Context& ctx);

// What an attach reads besides the kit: the environment variables (the process's unless
// given) and the clocks (the kit's Env unless given).
struct AttachOptions {
  const platform::Environment* environment = &platform::process_environment();
  platform::Env* env = nullptr;
};

// The whole attach (see the header comment).
AttachmentResult attach_staged_file(sdk::NorvaKit& kit, const AttachParams& params,
                                    const AttachOptions& options = {});

}  // namespace norva::chat_service
