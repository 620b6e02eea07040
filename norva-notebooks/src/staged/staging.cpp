/*
 * Stages one upload, reusing a file of the notebook that already has the same name and content. A
 * workbook is checked against the reader's limits first, then the content is hashed and compared
 * with the listing; only without a match is a new file created. Failures of these steps, hashing
 * aside, leave as a StagingError whose kind names the step and which carries the causing
 * exception.
 */
#include "norva-notebooks/src/staged/staging.hpp"

#include <fmt/format.h>

#include "norva-crypto/src/hash.hpp"
#include "norva-notebooks/src/errors.hpp"
#include "norva-notebooks/src/staged/staged_files.hpp"
#include "norva-processing/src/tabular.hpp"

namespace norva::notebooks {

namespace {

// Name and content must both agree: the same bytes under another name, or new bytes under the same
// name, count as a different file. The MIME type is not compared.
bool same_file(const StagedFile& file, const StagingItem& item, const std::string& hash) {
  return file.file_name == item.file_name && file.content_hash == hash;
}

}  // namespace

StagingOutcome stage_files(const NotebookHandle& notebook, const StagingItem& item) {
  // create_staged_file would stage an unreadable workbook without its sheets and only log a
  // warning, so the limits are checked here, before anything is written.
  if (processing::is_workbook_upload(item.mime_type, item.file_name)) {
    try {
      processing::check_workbook_limits(item.content);
    } catch (const processing::WorkbookReadError& error) {
      throw StagingError(
          StagingErrorKind::Unreadable,
          fmt::format(
              "{} cannot be read as a whole ({}); split it into smaller sheets and upload again",
              item.file_name, error.what()),
          std::current_exception());
    }
  }
  const std::string hash = crypto::sha256_hex(item.content);

  std::vector<StagedFile> staged;
  try {
    staged = list_notebook_staged_files(notebook);
  } catch (...) {
    throw StagingError(
        StagingErrorKind::ListFailed,
        fmt::format("staged file list failed: {}", staged_failure(std::current_exception()).what()),
        std::current_exception());
  }
  for (const StagedFile& file : staged) {
    if (!same_file(file, item, hash)) continue;
    // Only a file in error is set back to pending; with any other status the match is returned
    // untouched.
    if (file.processing_status == sdk::ProcessingStatus::Error) {
      try {
        update_staged_file_status(item_handle(notebook, file.id), sdk::ProcessingStatus::Pending,
                                  std::nullopt);
      } catch (...) {
        throw StagingError(StagingErrorKind::RequeueFailed,
                           fmt::format("re-queueing {} failed: {}", item.file_name,
                                       staged_failure(std::current_exception()).what()),
                           std::current_exception());
      }
    }
    // The page count is the one stored with the existing file, not the item's; the final true
    // marks a reused file, where a new one gives false.
    return StagingOutcome{file.id,         item.file_name,      item.mime_type,
                          file.page_count, item.content.size(), true};
  }

  try {
    std::string id = create_staged_file(notebook, item.file_name, item.mime_type, item.content,
                                        item.page_count, notebook.kit->env());
    return StagingOutcome{std::move(id),   item.file_name,      item.mime_type,
                          item.page_count, item.content.size(), false};
  } catch (...) {
    // The text is taken before the cleanup, whose own handlers deal with other exceptions.
    const sdk::SdkError error = staged_failure(std::current_exception());
    // Leave no staged file of this name and content behind; the cleanup's own failures are
    // not reported (the creation's error is).
    try {
      for (const StagedFile& file : list_notebook_staged_files(notebook)) {
        if (same_file(file, item, hash)) {
          try {
            delete_staged_file(item_handle(notebook, file.id));
          } catch (...) {
            staged_failure(std::current_exception());
          }
        }
      }
    } catch (...) {
      staged_failure(std::current_exception());
    }
    // The inner handlers have ended by now, so current_exception is the creation's failure again.
    throw StagingError(StagingErrorKind::StagingFailed,
                       fmt::format("staging {} failed: {}", item.file_name, error.what()),
                       std::current_exception());
  }
}

}  // namespace norva::notebooks
