// The processing view of one open notebook: the notebook reference text as the caller gave it
// (written as the notebook id of every artifact the processing steps create, and used as the
// notebook filter of their queries) and the open notebook file.
//
// A handle is made for one call and dropped, closing the notebook, when the call returns. It
// is used by one thread at a time and takes no lock of its own; the notebook file store
// serialises its callers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "norva-notebook-file/src/db.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-processing/src/error.hpp"
#include "norva-processing/src/file_profile.hpp"

namespace norva::notebooks {

struct ProcessingHandle {
  std::string notebook_id;
  notebook_file::NotebookDb notebook;
};

// Stores a new artifact with its content (always, empty included) and references in one
// transaction. An artifact that already has the id is left untouched, and that is a success.
// Throws processing::ProcessingStoreError NorvaDb around the store's error; nothing is written
// then.
void store_new_artifact(ProcessingHandle& handle, const notebook_file::ArtifactRow& row,
                        std::span<const uint8_t> content,
                        std::span<const notebook_file::NewArtifactRef> refs);
// The same for several artifacts in one transaction: all of them are written (those whose id
// exists excepted) or, on a failure, none.
void store_new_artifacts(ProcessingHandle& handle,
                         std::span<const notebook_file::NewArtifact> artifacts);

// A compact JSON array holding the one text (the inputs of a derived artifact).
std::string inputs_of(std::string_view id);

// The row of an artifact derived from `parent`: the handle's notebook id, parent `parent`,
// inputs [parent], created now.
notebook_file::ArtifactRow derived_artifact_row(ProcessingHandle& handle, std::string id,
                                                std::string_view parent,
                                                std::string_view provenance, std::string_view type,
                                                std::string_view mime_type, platform::Env& env);

// The artifacts of the handle's notebook with this type, by creation time then insertion order.
std::vector<notebook_file::ArtifactRow> artifacts_of_type(ProcessingHandle& handle,
                                                          std::string_view type);

// ---- Staged files ------------------------------------------------------------------------------
// Derived artifacts of a staged file take its id with a suffix: "{id}:optimized" (the optimised
// PDF), "{id}:profile" (the file profile), "{id}:data-input". All operations below run on the
// caller's thread and throw processing::ProcessingStoreError.

// The content of "{id}:optimized" when it has one, else the staged file's own, else none.
std::optional<std::vector<uint8_t>> load_preferring_optimized(ProcessingHandle& handle,
                                                              std::string_view staged_id);
// The file profile stored in "{id}:profile"; none when that artifact has no content. Content
// that does not read as a profile is Json.
std::optional<processing::FileProfile> read_file_profile(ProcessingHandle& handle,
                                                         std::string_view staged_id);

// Stores "{source_id}:optimized" (derived, "optimized-pdf", with the reference
// optimization_reduction_pct); an existing one is kept.
void write_optimized_pdf_artifact(ProcessingHandle& handle, std::string_view source_id,
                                  std::string_view mime_type, std::span<const uint8_t> optimized,
                                  int32_t reduction_pct, platform::Env& env);

// What the data-input artifact needs to know of its staged file.
struct StagedFileIdentity {
  std::string id;
  std::string file_name;
  std::string mime_type;
};
// Stores "{id}:data-input" (source, "data-input", with the reference name); an existing one is
// kept.
void write_data_input_artifact(ProcessingHandle& handle, const StagedFileIdentity& staged,
                               std::span<const uint8_t> content, platform::Env& env);

// Sets processing_status to `status` (one of "pending", "processing", "ready", "error") and
// processing_error to `error` (the empty text when none), each its own transaction. An id
// without artifact writes nothing and succeeds.
void set_processing_status(ProcessingHandle& handle, std::string_view artifact_id,
                           std::string_view status, std::optional<std::string_view> error);

// Deletes what an earlier split wrote: every "ocr-document", "ocr-text" and "staged-pdf"
// artifact with everything below it, in that order. What was deleted before a failure stays
// deleted.
void clear_segment_outputs(ProcessingHandle& handle);

// Marks every staged segment confirmed, rewriting only those that were not; a segment without
// content is skipped. A segment whose content does not read ends the call with Json.
void confirm_all_segments(ProcessingHandle& handle);

// Runs an operation's work on the notebook store; a store failure becomes
// processing::ProcessingStoreError NorvaDb around it. Applied once around an operation whose
// callers outside routed calls (the chat host, the importers) expect that error; an operation
// that only a routed family reaches leaves the store error to the family's table instead.
template <class Body>
decltype(auto) processing_db_step(Body&& body) {
  try {
    return body();
  } catch (const notebook_file::NotebookDbError&) {
    throw processing::ProcessingStoreError::norva_db(std::current_exception());
  }
}

}  // namespace norva::notebooks
