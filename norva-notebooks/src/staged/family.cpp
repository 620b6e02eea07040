/*
 * Serves the stagedFiles and processing method families. A handler parses its parameters, binds a
 * notebook or item handle, calls the function that does the work and returns the reply as text.
 * Content for a staged file arrives as a path, as base64 or as raw payload bytes; all three are
 * brought to one byte span and stored through create_and_reply. The tables at the end tie method
 * names to handlers, and the two FamilyTable objects add the function that translates errors
 * escaping from them.
 */
#include "norva-notebooks/src/staged/family.hpp"

#include <fmt/format.h>

#include <cerrno>

#include "norva-crypto/src/error.hpp"
#include "norva-dispatch/src/facade_reply.hpp"
#include "norva-dispatch/src/replies.hpp"
#include "norva-dispatch/src/runtime.hpp"
#include "norva-json/src/record.hpp"
#include "norva-notebooks/src/artifacts/facade.hpp"
#include "norva-notebooks/src/errors.hpp"
#include "norva-notebooks/src/processing/auto_process.hpp"
#include "norva-notebooks/src/processing/document_methods.hpp"
#include "norva-notebooks/src/processing/segment_methods.hpp"
#include "norva-notebooks/src/records.hpp"
#include "norva-notebooks/src/staged/processing_methods.hpp"
#include "norva-notebooks/src/staged/staged_files.hpp"
#include "norva-platform/src/files.hpp"

namespace norva::notebooks {

namespace {

using dispatch::Call;
using dispatch::CallFailure;
using dispatch::reply;
using dispatch::reply_null;
using json::parse_params;

// Shared by the handlers so that ids from the parameters are bound to the call's kit in one way;
// file() adds the item id to the same kind of handle.
NotebookHandle notebook(Call& call, const std::string& notebook_id) {
  return bind_notebook_handle(call.kit, notebook_id);
}
NotebookItemHandle file(Call& call, const std::string& notebook_id, const std::string& file_id) {
  return item_handle(bind_notebook_handle(call.kit, notebook_id), file_id);
}

// A failure of stagedFiles.create's content, before any notebook is opened.
sdk::SdkError create_failure(std::string text) {
  // Used for an unreadable path, bad base64 and missing content alike, so a caller sees one error
  // kind and tells the cases apart by the text.
  return sdk::SdkError::with_text(sdk::SdkErrorKind::WorkflowRun, std::move(text));
}

// The file at `path`, read whole on the blocking pool: only a regular file, its size checked
// before anything is read. Every failure, of the reader or of its blocking task, is
// "stagedFiles.create: could not read {path}: {reason}".
std::string read_content_file(const std::string& path) {
  platform::FileRead read;
  // Covers only a failure of the blocking task itself. A file that cannot be read does not throw
  // here; it comes back as a failure inside `read` and is worded below.
  try {
    read = dispatch::run_blocking([&] {
      return platform::read_regular_file(path, static_cast<size_t>(kMaxStagedFileBytes));
    });
  } catch (const dispatch::BlockingTaskError& error) {
    throw create_failure(
        fmt::format("stagedFiles.create: could not read {}: {}", path, error.what()));
  }
  if (!read.ok()) {
    std::string reason;
    // A directory may be noticed by the reader's own check or only by the system call, which then
    // reports EISDIR. Both get the same reason, so the text does not depend on which came first.
    if (read.failure == platform::FileReadFailure::NotRegular ||
        (read.failure == platform::FileReadFailure::System && read.error == EISDIR)) {
      reason = "not a regular file";
    } else if (read.failure == platform::FileReadFailure::TooLarge) {
      reason = "larger than a staged file may be";
    } else {
      reason = read.failure_text();
    }
    throw create_failure(fmt::format("stagedFiles.create: could not read {}: {}", path, reason));
  }
  // A member is not moved implicitly on return; without std::move the whole file content would be
  // copied.
  return std::move(read.bytes);
}

// The common end of both create handlers. The reply is read back from the notebook by the new id
// rather than put together from the parameters, so it shows the record as it was stored.
std::string create_and_reply(Call& call, const CreateStagedFileParams& p,
                             std::span<const uint8_t> content) {
  const NotebookHandle handle = notebook(call, p.notebook_id);
  std::string id =
      create_staged_file(handle, p.file_name, p.mime_type, content, p.page_count, call.kit.env());
  return reply(get_staged_file(item_handle(handle, std::move(id))));
}

std::string list(Call& call) {
  auto p = parse_params<NotebookIdParams>(call.params);
  return reply(list_notebook_staged_files(notebook(call, p.notebook_id)));
}

std::string get(Call& call) {
  auto p = parse_params<StagedFileIdParams>(call.params);
  return reply(get_staged_file(file(call, p.notebook_id, p.file_id)));
}

// Takes the content from contentPath or contentBase64. When both are given the path wins and the
// base64 text is not decoded. Presence decides, not length: an empty contentBase64 still counts as
// given, while leaving out both is an error.
std::string create(Call& call) {
  auto p = parse_params<CreateStagedFileParams>(call.params);
  // `content` only views bytes held by one of these two buffers, so they are declared outside the
  // branches and must stay unchanged until create_and_reply returns.
  std::string file_bytes;
  std::vector<uint8_t> decoded;
  std::span<const uint8_t> content;
  if (p.content_path) {
    file_bytes = read_content_file(*p.content_path);
    content = {reinterpret_cast<const uint8_t*>(file_bytes.data()), file_bytes.size()};
  } else if (p.content_base64) {
    try {
      // Only a Base64Error is reworded as a create failure; any other exception of the decoder
      // passes through as it is.
      decoded = decode_content_base64("stagedFiles.create", *p.content_base64);
      content = decoded;
    } catch (const crypto::Base64Error& error) {
      throw create_failure(
          fmt::format("stagedFiles.create: base64 decode failed: {}", error.what()));
    }
  } else {
    throw create_failure("stagedFiles.create: contentPath or contentBase64 is required");
  }
  return create_and_reply(call, p, content);
}

// The variant for calls that carry raw bytes. Content comes from the payload alone, so a
// contentPath or contentBase64 in the parameters is ignored. Without a payload the span is empty
// and the size is 0.
std::string create_from_buffer(Call& call) {
  auto p = parse_params<CreateStagedFileParams>(call.params);
  // The caller's bytes, read in place.
  const std::span<const uint8_t> content =
      call.payload != nullptr ? call.payload->bytes() : std::span<const uint8_t>();
  // Neither read_content_file nor the base64 decoder runs on this route, so the size is checked
  // here, before any notebook is bound.
  check_artifact_content_size("stagedFiles.create", content.size());
  return create_and_reply(call, p, content);
}

std::string delete_file(Call& call) {
  auto p = parse_params<StagedFileIdParams>(call.params);
  delete_staged_file(file(call, p.notebook_id, p.file_id));
  return reply_null();
}

std::string update_status(Call& call) {
  auto p = parse_params<UpdateStagedFileStatusParams>(call.params);
  // The view points into `p`, which lives until the handler returns. A missing error is passed as
  // nullopt, distinct from an empty text.
  update_staged_file_status(file(call, p.notebook_id, p.file_id), p.status,
                            p.error ? std::optional<std::string_view>(*p.error) : std::nullopt);
  return reply_null();
}

std::string replace_content(Call& call) {
  auto p = parse_params<ReplaceContentParams>(call.params);
  std::vector<uint8_t> content;
  try {
    content = decode_content_base64("stagedFiles.replaceContent", p.content_base64);
  } catch (const crypto::Base64Error& error) {
    // Bad base64 is reported here as invalid parameters, unlike in create, where it becomes a
    // WorkflowRun error. Decoding comes before the handle is made, so such a call does not reach
    // the notebook.
    throw CallFailure::invalid_params(
        fmt::format("stagedFiles.replaceContent: base64 decode failed: {}", error.what()));
  }
  replace_staged_file_content(file(call, p.notebook_id, p.file_id), content, p.page_count);
  return reply_null();
}

// ---- processing.* ----------------------------------------------------------------------------

std::string confirm_all_segments(Call& call) {
  // The call below has the same name as this handler but does not recurse: its ProcessingHandle
  // argument selects the function that does the work.
  auto p = parse_params<NotebookIdParams>(call.params);
  ProcessingHandle handle = open_processing_handle(notebook(call, p.notebook_id));
  confirm_all_segments(handle);
  return reply_null();
}

// Handlers share one signature, a Call& in and the reply text out, so a new method needs a handler
// of that form and a row here.
constexpr dispatch::Method kMethods[] = {
    {"stagedFiles.list", list},
    {"stagedFiles.get", get},
    {"stagedFiles.create", create},
    {"stagedFiles.delete", delete_file},
    {"stagedFiles.updateStatus", update_status},
    {"stagedFiles.replaceContent", replace_content},
};

// stagedFiles.create is listed here as well as in kMethods: same name and parameters, but this
// handler takes its content from the payload.
constexpr dispatch::Method kWithBytesMethods[] = {
    {"stagedFiles.create", create_from_buffer},
};

constexpr dispatch::Method kProcessingMethods[] = {
    {"processing.confirmAllSegments", confirm_all_segments},
    {"processing.preparePendingFiles", processing_prepare_pending_files},
    {"processing.pdfPageCount", processing_pdf_page_count},
    {"processing.prepareSegmentDetection", prepare_segment_detection_method},
    {"processing.finalizeSegmentDetection", finalize_segment_detection_method},
    {"processing.detectSegments", detect_segments_method},
    {"processing.splitAndStoreSegments", split_and_store_segments_method},
    {"processing.processNotebook", process_notebook_method},
    {"processing.isIngesting", is_ingesting_method},
};

// Kept apart from kProcessingMethods because the family table has a separate member for stream
// handlers.
constexpr dispatch::Method kProcessingStream[] = {
    {"processing.autoProcess", auto_process_stream},
};

}  // namespace

// The method arrays have static storage, so the table can refer to them for the whole run of the
// program. The handlers above mostly let component errors escape; `translate` is the family's one
// place for turning them into what the caller sees.
const dispatch::FamilyTable kProcessingFamily{.name = "processing",
                                              .json = kProcessingMethods,
                                              .stream = kProcessingStream,
                                              .translate = translate_processing_errors};
// Has its own translate function, so a staged-file error can be worded differently from one raised
// in the processing family.
const dispatch::FamilyTable kStagedFilesFamily{.name = "stagedFiles",
                                               .json = kMethods,
                                               .with_bytes = kWithBytesMethods,
                                               .translate = translate_staged_errors};

}  // namespace norva::notebooks
