#include "norva-chat-service/src/attach/attach.hpp"

#include <fmt/format.h>

#include <exception>
#include <limits>
#include <stdexcept>
#include <utility>

#include "norva-chat-service/src/agents/model_choice.hpp"
#include "norva-chat-service/src/chat_errors.hpp"
#include "norva-chat-service/src/family.hpp"
#include "norva-chat-service/src/messages/turn_messages.hpp"
#include "norva-chat-service/src/outbox.hpp"
#include "norva-chat-service/src/session_settings.hpp"
#include "norva-chat-service/src/transcript.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-notebook-file/src/error.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-processing/src/quarn_jobs.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/log.hpp"
#include "norva-sdk/src/util.hpp"

namespace norva::chat_service {

namespace {

using inference::InferenceProviderId;
using sdk::SdkError;
using sdk::SdkErrorKind;

constexpr std::string_view kLogTarget = "norva_chat_service::attach";
constexpr std::string_view kPdfMime = "application/pdf";

SdkError workflow_error(std::string text) {
  return SdkError::with_text(SdkErrorKind::WorkflowRun, std::move(text));
}

// An unsigned 64-bit decimal with an optional leading "+".
std::optional<uint64_t> read_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// A signed 64-bit decimal with an optional sign; 0 when it does not read.
int64_t read_signed(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (limit - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  if (negative)
    return value == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min()
                                        : -static_cast<int64_t>(value);
  return static_cast<int64_t>(value);
}

const std::string* first_ref(const RowRefs& refs, std::string_view key) {
  const auto found = refs.find(key);
  if (found == refs.end() || found->second.empty()) return nullptr;
  return &found->second.front();
}

std::optional<uint64_t> unsigned_ref(const RowRefs& refs, std::string_view key) {
  const std::string* value = first_ref(refs, key);
  return value == nullptr ? std::nullopt : read_unsigned(*value);
}

bool ref_is(const RowRefs& refs, std::string_view key, std::string_view expected) {
  const std::string* value = first_ref(refs, key);
  return value != nullptr && *value == expected;
}

std::string megabytes(uint64_t bytes) {
  return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1'000'000.0);
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

uint64_t saturating_mul(uint64_t a, uint64_t b) {
  if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) {
    return std::numeric_limits<uint64_t>::max();
  }
  return a * b;
}

uint64_t plain_cost(uint64_t size, std::string_view mime_type, std::string_view file_name) {
  return is_spreadsheet_mime(mime_type, file_name) ? std::min(size, kTabularCostCap) : size;
}

// The facts of the upload read before anything is decided.
struct Upload {
  std::string id;
  std::string name;
  std::string mime_type;
  uint64_t size = 0;
};

AttachmentResult refusal_for(const Upload& upload, std::string text) {
  AttachmentResult result = refused_attachment(std::move(text));
  result.file_id = upload.id;
  result.file_name = upload.name;
  result.mime_type = upload.mime_type;
  result.size_bytes = upload.size;
  return result;
}

// How the file will be recorded: pages of a PDF, or a converted image, or neither.
struct Prepared {
  uint64_t pages = 0;
  uint64_t failed = 0;
  bool expected = false;
  std::optional<StoredImage> image;
};
// Either the file is prepared, or it is refused with a text.
using Outcome = std::variant<Prepared, std::string>;

class Attach {
 public:
  Attach(sdk::NorvaKit& kit, const AttachParams& params, const AttachOptions& options)
      : kit_(kit),
        params_(params),
        options_(options),
        env_(options.env != nullptr ? *options.env : kit.env()),
        ctx_{options.environment, env_} {}

  AttachmentResult run() {
    Upload upload = read_upload();
    const bool pdf = upload.mime_type == kPdfMime;
    if (upload.size > kAttachFileMaxBytes && !pdf) {
      return refuse(upload, too_large_message(upload.name));
    }
    Outcome outcome = Prepared{};
    try {
      outcome = prepare(upload);
    } catch (const std::exception&) {
      if (pdf) {
        delete_upload();
        throw workflow_error(fmt::format("Could not prepare \"{}\" — try attaching it again ({})",
                                         upload.name, chat_error_text(std::current_exception())));
      }
      outcome = Prepared{};
    }
    if (std::string* refusal = std::get_if<std::string>(&outcome)) {
      return refuse(upload, std::move(*refusal));
    }
    Prepared prepared = std::get<Prepared>(std::move(outcome));
    if (prepared.expected && prepared.pages == 0) {
      delete_upload();
      throw workflow_error(
          fmt::format("Could not prepare \"{}\" — none of its pages could be read", upload.name));
    }
    return store(upload, prepared);
  }

 private:
  notebook_file::NotebookDb open_session() {
    return notebooks::resolve_notebook_ref(kit_, params_.session_id);
  }

  Upload read_upload() {
    notebook_file::NotebookDb session = open_session();
    const std::optional<notebook_file::ArtifactRow> row = session.select_artifact(params_.file_id);
    if (!row) {
      throw workflow_error(fmt::format("staged file {} not found in chat session {}",
                                       params_.file_id, params_.session_id));
    }
    if (row->artifact_type != kUploadedFileType) {
      throw workflow_error(
          fmt::format("{} is a {} artifact, not a staged upload; only staged files can be attached",
                      params_.file_id, row->artifact_type));
    }
    return Upload{params_.file_id, upload_name(session, params_.file_id), row->mime_type,
                  upload_size(session, params_.file_id)};
  }

  AttachmentResult refuse(const Upload& upload, std::string text) {
    delete_upload();
    return refusal_for(upload, std::move(text));
  }

  void delete_upload() noexcept {
    delete_message_artifacts(kit_, params_.session_id, params_.file_id);
  }

  Outcome prepare(const Upload& upload) {
    bool setting = false;
    {
      sdk::probe_sdk_state_lock(kit_.state);
      setting = chat_pdf_page_images_setting(kit_);
    }
    const std::optional<InferenceProviderId> provider =
        resolve_turn_model(kit_, params_.agent_key).provider;
    const bool page_images = pdf_page_images_wanted(setting, provider, *options_.environment);

    notebooks::ProcessingHandle session{params_.session_id, open_session()};
    const std::optional<notebook_file::ArtifactRow> row =
        session.notebook.select_artifact(params_.file_id);
    if (row && row->mime_type == kPdfMime) return pdf_route(session, page_images);
    return plain_route(session, upload, provider);
  }

  Outcome pdf_route(notebooks::ProcessingHandle& session, bool page_images) {
    std::optional<std::vector<uint8_t>> content;
    try {
      content = notebooks::load_preferring_optimized(session, params_.file_id);
    } catch (const std::exception& error) {
      throw workflow_error(fmt::format("attachment read failed: {}", error.what()));
    }
    const uint64_t length = content ? content->size() : 0;
    if (!page_images && length <= kAttachFileMaxBytes) {
      if (auto refusal = budget(session, 0, length)) return std::move(*refusal);
      return Prepared{};
    }
    std::optional<std::span<const uint8_t>> bytes;
    if (content) bytes = std::span<const uint8_t>(*content);
    const uint64_t pages = count_attached_pdf_pages(bytes, ctx_);
    content.reset();
    if (auto refusal = budget(session, pages, saturating_mul(pages, kPageImageCost))) {
      return std::move(*refusal);
    }
    const notebooks::PageImageRenderStats stats =
        render_attachment_page(session, params_.file_id, ctx_);
    Prepared prepared;
    prepared.pages = stats.rendered + stats.reused;
    prepared.failed = stats.failed;
    prepared.expected = true;
    return prepared;
  }

  Outcome plain_route(notebooks::ProcessingHandle& session, const Upload& upload,
                      std::optional<InferenceProviderId> provider) {
    if (is_heic_upload(upload.mime_type, upload.name)) {
      return fmt::format(
          "\"{}\" is a HEIC photo, which the assistant can't read. Convert it to JPEG and attach "
          "it again.",
          upload.name);
    }
    std::optional<processing::PreparedImage> converted;
    if (upload.mime_type.starts_with("image/")) {
      try {
        ImageAttachment image =
            read_image_attachment(session, params_.file_id, upload.mime_type, provider);
        if (auto* unreadable = std::get_if<UnreadableImage>(&image)) {
          return fmt::format(
              "\"{}\" could not be read as an image ({}). Convert it to JPEG or PNG and attach it "
              "again.",
              upload.name, unreadable->reason);
        }
        if (auto* prepared = std::get_if<processing::PreparedImage>(&image)) {
          converted = std::move(*prepared);
        }
      } catch (const std::exception& error) {
        sdk::log_warn(kLogTarget, "image attachment not normalized: {}", error.what());
      }
    }
    const uint64_t cost = plain_cost(upload.size, upload.mime_type, upload.name);
    if (auto refusal = budget(session, 0, converted ? converted->bytes.size() : cost)) {
      return std::move(*refusal);
    }
    Prepared prepared;
    if (!converted) return prepared;
    try {
      const std::optional<std::string> id = save_attachment_image(
          session.notebook, params_.session_id, params_.file_id, converted, env_);
      prepared.image = StoredImage{converted->bytes.size(), converted->mime_type, id.value_or("")};
      return prepared;
    } catch (const std::exception&) {
      sdk::log_warn(kLogTarget, "normalized image not saved: {}",
                    chat_error_text(std::current_exception()));
    }
    if (auto refusal = budget(session, 0, cost)) return std::move(*refusal);
    return prepared;
  }

  std::optional<std::string> budget(notebooks::ProcessingHandle& session, uint64_t pages,
                                    uint64_t bytes) {
    return attachment_budget_check(session.notebook, params_.session_id, params_.file_id, pages,
                                   bytes);
  }

  AttachmentResult store(const Upload& upload, const Prepared& prepared) {
    notebook_file::NotebookDb session = open_session();
    AttachmentRecord record{upload.id,      upload.name,     upload.mime_type, upload.size,
                            prepared.pages, prepared.failed, prepared.image};
    // The turn number is taken in the transaction that writes the row, so that rows delivered
    // at the same time never share one.
    uint64_t turn = 0;
    with_chat_errors([&] {
      session.write([&](notebook_file::NotebookDb& scope) {
        turn = load_transcript(scope, params_.session_id).next_turn;
        record_attachment(scope, params_.session_id, turn, record, env_);
      });
    });
    AttachmentResult result;
    result.turn = turn;
    result.file_id = upload.id;
    result.file_name = upload.name;
    result.mime_type = upload.mime_type;
    result.size_bytes = upload.size;
    result.pages = prepared.pages;
    result.failed = prepared.failed;
    result.expected = prepared.expected;
    if (prepared.image) result.sent_bytes = prepared.image->bytes;
    return result;
  }

  sdk::NorvaKit& kit_;
  const AttachParams& params_;
  const AttachOptions& options_;
  platform::Env& env_;
  const quarn::Context ctx_;
};

}  // namespace

const json::RecordDesc& record_desc(const AttachParams*) {
  using T = AttachParams;
  static const NoDestructor<json::RecordDesc> d(json::record<T>(
      "AttachParams",
      {json::field<&T::session_id>("sessionId"), json::field<&T::agent_key>("agentKey"),
       json::field<&T::file_id>("fileId")}));
  return *d;
}

const json::RecordDesc& record_desc(const AttachmentResult*) {
  using T = AttachmentResult;
  static const NoDestructor<json::RecordDesc> d(json::record<T>(
      "AttachmentResult",
      {json::field<&T::turn>("turn", json::optional), json::field<&T::file_id>("fileId"),
       json::field<&T::file_name>("fileName"), json::field<&T::mime_type>("mimeType"),
       json::field<&T::size_bytes>("sizeBytes"), json::field<&T::pages>("pages"),
       json::field<&T::failed>("failed"), json::field<&T::expected>("expected"),
       json::field<&T::refusal>("refusal", json::optional),
       json::field<&T::sent_bytes>("sentBytes", json::optional)}));
  return *d;
}

AttachmentResult refused_attachment(std::string text) {
  AttachmentResult result;
  result.refusal = std::move(text);
  return result;
}

std::string upload_name(notebook_file::NotebookDb& session, std::string_view file_id) {
  try {
    const RowRefs refs = index_row_refs(session.select_artifact_refs(file_id));
    const std::string* name = first_ref(refs, "name");
    return name == nullptr ? std::string() : *name;
  } catch (const std::exception&) {
    return {};
  }
}

uint64_t upload_size(notebook_file::NotebookDb& session, std::string_view file_id) {
  try {
    const RowRefs refs = index_row_refs(session.select_artifact_refs(file_id));
    return unsigned_ref(refs, "size_bytes").value_or(0);
  } catch (const std::exception&) {
    return 0;
  }
}

std::string too_large_message(std::string_view file_name) {
  return fmt::format(
      "\"{}\" is larger than {} MB, the most an assistant can read. Add it to a notebook instead.",
      file_name, 20);
}

std::vector<std::string> provider_image_types(std::optional<InferenceProviderId> provider) {
  if (!provider) return {"image/jpeg", "image/png"};
  switch (*provider) {
    case InferenceProviderId::Anthropic:
    case InferenceProviderId::AzureFoundry:
      return {"image/jpeg", "image/png", "image/gif", "image/webp"};
    case InferenceProviderId::Local: return {};
    default: return {"image/jpeg", "image/png"};
  }
}

std::optional<std::string> attachment_budget_check(notebook_file::NotebookDb& session,
                                                   std::string_view session_id,
                                                   std::string_view file_id, uint64_t new_pages,
                                                   uint64_t new_bytes) {
  notebook_file::ArtifactFilter filter;
  filter.notebook_id = std::string(session_id);
  filter.artifact_type = std::string(kChatMessageType);
  const std::vector<notebook_file::ArtifactRow> rows = session.query_artifacts(filter);
  std::optional<int64_t> episode_start;
  std::vector<std::pair<int64_t, RowRefs>> attachments;
  for (const notebook_file::ArtifactRow& row : rows) {
    RowRefs refs = index_row_refs(session.select_artifact_refs(row.id));
    if (ref_is(refs, "mode", "voice")) continue;
    const std::string* turn_text = first_ref(refs, "turn");
    const int64_t turn = turn_text == nullptr ? 0 : read_signed(*turn_text);
    if (ref_is(refs, "kind", "boundary")) {
      episode_start = std::max(episode_start.value_or(turn), turn);
    } else if (ref_is(refs, "kind", "attachment")) {
      attachments.emplace_back(turn, std::move(refs));
    }
  }
  uint64_t pages_carried = 0;
  uint64_t bytes_carried = 0;
  for (const auto& [turn, refs] : attachments) {
    if (episode_start && turn <= *episode_start) continue;
    if (ref_is(refs, "fileId", file_id) || ref_is(refs, "unreadable", "true")) continue;
    const uint64_t pages = unsigned_ref(refs, "pages").value_or(0);
    pages_carried = saturating_add(pages_carried, pages);
    uint64_t cost = 0;
    if (pages > 0) {
      cost = saturating_mul(pages, kPageImageCost);
    } else if (const std::optional<uint64_t> sent = unsigned_ref(refs, "sentBytes")) {
      cost = *sent;
    } else {
      const std::string* mime = first_ref(refs, "attMime");
      const std::string* name = first_ref(refs, "fileName");
      cost = plain_cost(unsigned_ref(refs, "sizeBytes").value_or(0), mime ? *mime : "",
                        name ? *name : "");
    }
    bytes_carried = saturating_add(bytes_carried, cost);
  }
  if (new_pages > 0 && saturating_add(pages_carried, new_pages) > kEpisodePageBudget) {
    if (pages_carried > 0) {
      return fmt::format(
          "This chat is already carrying {} page(s); {} more would pass the {}-page limit. Start "
          "a new chat, or add the document to a notebook.",
          pages_carried, new_pages, kEpisodePageBudget);
    }
    return fmt::format(
        "This document is {} pages. A chat can carry {}, because every page is re-read on every "
        "turn — add it to a notebook to work through the whole thing.",
        new_pages, kEpisodePageBudget);
  }
  if (new_bytes > 0 && saturating_add(bytes_carried, new_bytes) > kEpisodeByteBudget) {
    if (bytes_carried > 0) {
      return fmt::format(
          "This chat is already carrying {} of attachments; another {} would pass the {} limit. "
          "Start a new chat, or add the document to a notebook.",
          megabytes(bytes_carried), megabytes(new_bytes), megabytes(kEpisodeByteBudget));
    }
    return fmt::format(
        "This document is {} and goes to the model in full on every turn. A chat can carry {} of "
        "attachments — add it to a notebook instead.",
        megabytes(new_bytes), megabytes(kEpisodeByteBudget));
  }
  return std::nullopt;
}

void record_attachment(notebook_file::NotebookDb& session, std::string_view session_id,
                       uint64_t turn, const AttachmentRecord& record, platform::Env& env) {
  NewRow row;
  row.role = "user";
  row.turn = turn;
  row.mime_type = "application/json";
  row.extra_refs = {{"kind", "attachment"},
                    {"fileId", record.file_id},
                    {"fileName", record.file_name},
                    {"attMime", record.mime_type},
                    {"sizeBytes", std::to_string(record.size_bytes)}};
  if (record.pages > 0) row.extra_refs.emplace_back("pages", std::to_string(record.pages));
  if (record.failed_pages > 0) {
    row.extra_refs.emplace_back("failedPages", std::to_string(record.failed_pages));
  }
  if (record.image) {
    row.extra_refs.emplace_back("sentBytes", std::to_string(record.image->bytes));
    row.extra_refs.emplace_back("sentMime", record.image->mime_type);
    row.extra_refs.emplace_back("sentId", record.image->artifact_id);
  }
  append_row_with_extras(session, session_id, row, env);
}

ImageAttachment read_image_attachment(notebooks::ProcessingHandle& session,
                                      std::string_view file_id, std::string_view mime_type,
                                      std::optional<InferenceProviderId> provider) {
  std::optional<std::vector<uint8_t>> content;
  try {
    content = notebooks::load_preferring_optimized(session, file_id);
  } catch (const std::exception& error) {
    throw std::runtime_error(fmt::format("could not be read ({})", error.what()));
  }
  if (!content) return NoConversion{};
  try {
    std::optional<processing::PreparedImage> prepared =
        processing::prepare_attachment_image(*content, mime_type, provider_image_types(provider));
    if (!prepared) return NoConversion{};
    return std::move(*prepared);
  } catch (const processing::AttachmentImageError& error) {
    return UnreadableImage{error.what()};
  }
}

std::optional<std::string> save_attachment_image(
    notebook_file::NotebookDb& session, std::string_view session_id, std::string_view file_id,
    const std::optional<processing::PreparedImage>& image, platform::Env& env) {
  if (!image) return std::nullopt;
  notebook_file::NewArtifact artifact;
  artifact.row.id = fmt::format("{}:sent:{}", file_id, env.new_uuid());
  artifact.row.notebook_id = std::string(session_id);
  artifact.row.provenance = "source";
  artifact.row.artifact_type = std::string(kAttachmentImageType);
  artifact.row.mime_type = image->mime_type;
  artifact.row.parent_id = std::string(file_id);
  artifact.row.inputs = notebooks::inputs_of(file_id);
  artifact.row.created_at = platform::format_utc_millis(env.now());
  artifact.content = std::span<const uint8_t>(image->bytes);
  const std::vector<notebook_file::NewArtifactRef> refs = {
      {"width_px", std::to_string(image->width), "string"},
      {"height_px", std::to_string(image->height), "string"},
      {"bytes", std::to_string(image->bytes.size()), "string"}};
  artifact.refs = refs;
  session.insert_new_artifact(artifact, notebook_file::ExistingArtifact::Fail);
  return artifact.row.id;
}

uint32_t count_attached_pdf_pages(std::optional<std::span<const uint8_t>> pdf,
                                  const quarn::Context& ctx) {
  if (!pdf) return 0;
  try {
    return processing::run_page_count(*pdf, ctx);
  } catch (const std::exception&) {
    return 0;
  }
}

notebooks::PageImageRenderStats render_attachment_page(notebooks::ProcessingHandle& session,
                                                       std::string_view file_id,
                                                       const quarn::Context& ctx) {
  try {
    return notebooks::render_page_images(session, std::vector<std::string>{std::string(file_id)},
                                         processing::page_render_options(), ctx);
  } catch (const std::exception& error) {
    throw workflow_error(fmt::format("page render failed: {}", error.what()));
  }
}

AttachmentResult attach_staged_file(sdk::NorvaKit& kit, const AttachParams& params,
                                    const AttachOptions& options) {
  return Attach(kit, params, options).run();
}

std::string chat_attach(dispatch::Call& call) {
  const auto params = json::parse_params<AttachParams>(call.params);
  return json::to_json(attach_staged_file(call.kit, params));
}

}  // namespace norva::chat_service
