// Staged files: files put into a notebook that wait for, or have gone through, document
// processing. One staged file is one "uploaded-file" artifact: the file's bytes as content and
// its facts as references ("name", "hash" = SHA-256 in lowercase hex, "size_bytes",
// "pageCount", "processing_status", "processing_error"; "original_size_bytes" and
// "optimization_reduction_pct" are read when a caller wrote them). Its file profile
// ("{id}:profile") gives "dominant_content_type" and "pdf_producer". Everything derived from a
// staged file names it as parent, so deleting the file deletes all of it.
//
// A tabular upload (CSV, TSV or XLSX by MIME type or name) is exploded into its sheet artifacts
// when it is created or its content is replaced; a workbook that cannot be read is staged
// without them (warning "workbook not exploded: {}").
//
// Threads: any thread; each operation opens the notebook, works on it and closes it. The
// listing reads no file content unless a "size_bytes" reference is missing or unreadable.
//
// Errors: resolution's kit errors unchanged; store failures as the store's own errors
// (processing::ProcessingStoreError, or a bare NotebookDbError), which the stagedFiles family
// makes ProcessingStore ("processing store error: {}", errors.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norva-notebooks/src/handles.hpp"
#include "norva-notebooks/src/processing/processing_handle.hpp"
#include "norva-notebooks/src/processing/staged_listing.hpp"
#include "norva-notebooks/src/staged/records.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-processing/src/tabular.hpp"

namespace norva::notebooks {

// The largest file a staged file may hold.
inline constexpr uint64_t kMaxStagedFileBytes = 1'000'000'000;

// The notebook opened for processing work (resolution's errors unchanged).
ProcessingHandle open_processing_handle(const NotebookHandle& notebook);

// ---- on an open notebook (throw processing::ProcessingStoreError) -------------------------------

// Replaces the content, hash, size and page count (removed when none is given), deletes what
// was derived from the old content and resets the status to "pending" with an empty error.
// Separate statements; a file id without artifact is MissingStagedFile. A store failure is the
// store's NotebookDbError, or while the status is reset the ProcessingStoreError NorvaDb around
// it (set_processing_status); the stagedFiles family's table gives both as one kit error.
void replace_staged_content(ProcessingHandle& handle, std::string_view file_id,
                            std::span<const uint8_t> content, std::optional<uint32_t> page_count);

// ---- kit operations
// -------------------------------------------------------------------------------

std::vector<StagedFile> list_notebook_staged_files(const NotebookHandle& notebook);
std::optional<StagedFile> get_staged_file(const NotebookItemHandle& file);
// Stores a new staged file and, for a tabular file, its sheet artifacts, all in one
// transaction; answers its id.
std::string create_staged_file(const NotebookHandle& notebook, std::string_view file_name,
                               std::string_view mime_type, std::span<const uint8_t> content,
                               std::optional<uint32_t> page_count, platform::Env& env);
// stagedFiles.replaceContent: the new content replaces the old (replace_staged_content) and,
// when it is a readable tabular file, is exploded again under the same name and type.
void replace_staged_file_content(const NotebookItemHandle& file, std::span<const uint8_t> content,
                                 std::optional<uint32_t> page_count);
// Sets "processing_status" and "processing_error" (empty when none); an id without artifact
// writes nothing and succeeds.
void update_staged_file_status(const NotebookItemHandle& file, sdk::ProcessingStatus status,
                               std::optional<std::string_view> error);
// Deletes the file and everything below it in one transaction; an unknown id succeeds.
void delete_staged_file(const NotebookItemHandle& file);

// The sheets of a tabular upload, or none: not tabular, a workbook the reader refuses (logged
// as "workbook not exploded: {}"), or delimited text that does not read. Writes nothing.
// Delimited text's sheet holds no text: it is made from `content` while it is stored (its
// `streamed`), so `content` must outlive the sheets.
std::optional<std::vector<processing::SheetTable>> explode_staged_workbook(
    std::string_view mime_type, std::string_view file_name, std::span<const uint8_t> content);

}  // namespace norva::notebooks
