/*
 * Holds the store operations shared by the processing steps: building rows for derived artifacts,
 * storing them, and reading back content, profiles and segments. Derived artifacts are found by id
 * alone, the source id plus a fixed suffix, so writers and readers here must agree on the suffix.
 * Access to the store goes through processing_db_step, which gives callers one error type for
 * store failures, while content that does not parse is reported as Json. New artifacts are stored
 * so that an existing id wins, which makes repeating a write harmless to what is there; status,
 * references and segment content are changed by separate replace or update calls.
 */
#include "norva-notebooks/src/processing/processing_handle.hpp"

#include <fmt/format.h>

#include "norva-json/src/error.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-notebooks/src/processing/staged_segments.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-processing/src/error.hpp"

namespace norva::notebooks {

void store_new_artifact(ProcessingHandle& handle, const notebook_file::ArtifactRow& row,
                        std::span<const uint8_t> content,
                        std::span<const notebook_file::NewArtifactRef> refs) {
  // A span over this one local artifact makes it a batch of one, so single and batch storing share
  // the same transaction and the same treatment of existing ids.
  const notebook_file::NewArtifact artifact{row, content, refs};
  store_new_artifacts(handle, std::span(&artifact, 1));
}

void store_new_artifacts(ProcessingHandle& handle,
                         std::span<const notebook_file::NewArtifact> artifacts) {
  processing_db_step([&] {
    handle.notebook.insert_new_artifacts(artifacts, notebook_file::ExistingArtifact::Keep);
  });
}

// Goes through the JSON writer rather than plain joining, so quotes or backslashes in an id are
// escaped; the id f1 gives ["f1"].
std::string inputs_of(std::string_view id) {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  w.string_value(id);
  w.end_array();
  return out;
}

std::vector<notebook_file::ArtifactRow> artifacts_of_type(ProcessingHandle& handle,
                                                          std::string_view type) {
  // Both fields narrow the query, so artifacts written under another notebook id are not returned
  // even when their type matches.
  notebook_file::ArtifactFilter filter;
  filter.notebook_id = handle.notebook_id;
  filter.artifact_type = std::string(type);
  return processing_db_step([&] { return handle.notebook.query_artifacts(filter); });
}

namespace {

std::string_view text_of(const std::vector<uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

template <class T>
T read_json_content(const std::vector<uint8_t>& content) {
  try {
    // The parser reads a view of the stored bytes without copying them, so the bytes have to
    // outlive this call.
    return json::parse_params<T>(text_of(content));
  } catch (const json::Error&) {
    throw processing::ProcessingStoreError::json(std::current_exception());
  }
}

}  // namespace

SegmentContent read_segment_content(const std::vector<uint8_t>& stored) {
  return read_json_content<SegmentContent>(stored);
}

notebook_file::ArtifactRow derived_artifact_row(ProcessingHandle& handle, std::string id,
                                                std::string_view parent,
                                                std::string_view provenance, std::string_view type,
                                                std::string_view mime_type, platform::Env& env) {
  notebook_file::ArtifactRow row;
  row.id = std::move(id);
  row.notebook_id = handle.notebook_id;
  row.provenance = std::string(provenance);
  row.artifact_type = std::string(type);
  row.mime_type = std::string(mime_type);
  row.parent_id = std::string(parent);
  // The parent is recorded twice, as the parent id and as the only entry of the inputs list; both
  // come from the same argument and so agree.
  row.inputs = inputs_of(parent);
  row.created_at = platform::format_utc_millis(env.now());
  return row;
}

std::optional<std::vector<uint8_t>> load_preferring_optimized(ProcessingHandle& handle,
                                                              std::string_view staged_id) {
  return processing_db_step([&] {
    std::optional<std::vector<uint8_t>> optimized =
        handle.notebook.read_artifact_content(fmt::format("{}:optimized", staged_id));
    // The test is whether content is present, not whether it has any bytes, so an empty optimised
    // variant would still be chosen over the staged file.
    if (optimized) return optimized;
    return handle.notebook.read_artifact_content(staged_id);
  });
}

std::optional<processing::FileProfile> read_file_profile(ProcessingHandle& handle,
                                                         std::string_view staged_id) {
  std::optional<std::vector<uint8_t>> content = processing_db_step(
      [&] { return handle.notebook.read_artifact_content(fmt::format("{}:profile", staged_id)); });
  // Missing content is an ordinary answer, which callers use to tell that the file has not been
  // profiled; only content that is present can fail to parse.
  if (!content) return std::nullopt;
  return read_json_content<processing::FileProfile>(*content);
}

void write_optimized_pdf_artifact(ProcessingHandle& handle, std::string_view source_id,
                                  std::string_view mime_type, std::span<const uint8_t> optimized,
                                  int32_t reduction_pct, platform::Env& env) {
  const notebook_file::ArtifactRow row =
      derived_artifact_row(handle, fmt::format("{}:optimized", source_id), source_id, "derived",
                           "optimized-pdf", mime_type, env);
  const notebook_file::NewArtifactRef refs[] = {
      {"optimization_reduction_pct", std::to_string(reduction_pct), "int"}};
  // The percentage stays that of the first stored variant, because a later write under the same id
  // changes neither content nor references.
  store_new_artifact(handle, row, optimized, refs);
}

void write_data_input_artifact(ProcessingHandle& handle, const StagedFileIdentity& staged,
                               std::span<const uint8_t> content, platform::Env& env) {
  const notebook_file::ArtifactRow row =
      derived_artifact_row(handle, fmt::format("{}:data-input", staged.id), staged.id, "source",
                           "data-input", staged.mime_type, env);
  const notebook_file::NewArtifactRef refs[] = {{"name", staged.file_name, "string"}};
  store_new_artifact(handle, row, content, refs);
}

void set_processing_status(ProcessingHandle& handle, std::string_view artifact_id,
                           std::string_view status, std::optional<std::string_view> error) {
  processing_db_step([&] {
    // Checked first so that no references are written for an id that has no artifact.
    if (!handle.notebook.select_artifact(artifact_id)) return;
    const std::string status_value[] = {std::string(status)};
    // The status goes first and the error text second. If the second write fails, the new status
    // stands beside the earlier error text, so a reader should not take the two as one atomic
    // change.
    handle.notebook.replace_artifact_refs(artifact_id, "processing_status", status_value, "string");
    // A cleared error is stored as the empty text, never as a missing key.
    const std::string error_value[] = {std::string(error.value_or(std::string_view{}))};
    handle.notebook.replace_artifact_refs(artifact_id, "processing_error", error_value, "string");
  });
}

void clear_segment_outputs(ProcessingHandle& handle) {
  processing_db_step([&] {
    for (std::string_view type : {"ocr-document", "ocr-text", "staged-pdf"}) {
      // The rows are fetched anew for each type, after the deletions for the type before it, so
      // artifacts already removed as part of a subtree are not listed again.
      for (const notebook_file::ArtifactRow& row : artifacts_of_type(handle, type)) {
        handle.notebook.delete_artifact_subtree(row.id);
      }
    }
  });
}

void confirm_all_segments(ProcessingHandle& handle) {
  processing_db_step([&] {
    // No write scope surrounds the loop, and each segment is rewritten by its own call. Running it
    // again after a failure is cheap, since segments already confirmed are passed over.
    for (const notebook_file::ArtifactRow& row : artifacts_of_type(handle, "staged-segment")) {
      std::optional<std::vector<uint8_t>> content = handle.notebook.read_artifact_content(row.id);
      if (!content) continue;
      SegmentContent segment = read_segment_content(*content);
      if (segment.confirmed) continue;
      segment.confirmed = true;
      // The whole segment is written back from its parsed form, so the stored text is replaced and
      // not patched in place.
      const std::string text = json::to_json(segment);
      const std::vector<uint8_t> bytes(text.begin(), text.end());
      handle.notebook.update_artifact_content(row.id, bytes);
    }
  });
}

}  // namespace norva::notebooks
