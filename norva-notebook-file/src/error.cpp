/*
 * Builds the store's errors, one factory for each kind, and writes their debug form. A factory
 * fixes the display text and, beside it, either the bare detail or the wrapped cause; debug_text
 * later picks between those two by kind. A new kind therefore needs a factory that fills what its
 * debug case reads.
 */
#include "norva-notebook-file/src/error.hpp"

#include <fmt/format.h>

#include "norva-error/src/debug_form.hpp"

namespace norva::notebook_file {

// `text` is the finished sentence and goes to the base class; `detail` keeps the raw value, so
// that detail() and debug_text need not cut it out of the sentence.
NotebookDbError::NotebookDbError(NotebookDbErrorKind kind, const std::string& text,
                                 std::string detail, std::exception_ptr cause)
    : KindedError(kind, text, std::move(cause)), detail_(std::move(detail)) {}

NotebookDbError NotebookDbError::sqlite(const sqlite::SqliteError& error,
                                        std::exception_ptr cause) {
  // The detail stays empty because debug_text writes this kind from its cause, which must
  // therefore be passed along.
  return {NotebookDbErrorKind::Sqlite,
          fmt::format("storage error: {}", error.what()),
          {},
          std::move(cause)};
}

NotebookDbError NotebookDbError::migration(const sqlite::MigrationError& error,
                                           std::exception_ptr cause) {
  return {NotebookDbErrorKind::Migration,
          fmt::format("migration error: {}", error.what()),
          {},
          std::move(cause)};
}

NotebookDbError NotebookDbError::not_writable(const std::string& path, std::exception_ptr cause) {
  // The one kind with both a detail and a cause: the path alone goes into the detail, without the
  // sentence around it.
  return {
      NotebookDbErrorKind::NotWritable,
      fmt::format("cannot write to {} \u2014 the file or the folder holding it is read-only", path),
      path, std::move(cause)};
}

NotebookDbError NotebookDbError::workflow_run_missing(const std::string& run_id) {
  return {NotebookDbErrorKind::WorkflowRunMissing, fmt::format("workflow run {} not found", run_id),
          run_id};
}

NotebookDbError NotebookDbError::raw_query_params(const std::string& message) {
  return {NotebookDbErrorKind::RawQueryParams, fmt::format("raw query error: {}", message),
          message};
}

NotebookDbError NotebookDbError::invalid_artifact_url(const std::string& message) {
  return {NotebookDbErrorKind::InvalidArtifactUrl, fmt::format("invalid artifact URL: {}", message),
          message};
}

// Displays with the same prefix as raw_query_params, so callers must tell the two apart by kind,
// not by text.
NotebookDbError NotebookDbError::raw_query_limit(const std::string& message) {
  return {NotebookDbErrorKind::RawQueryLimit, fmt::format("raw query error: {}", message), message};
}

NotebookDbError NotebookDbError::invalid_text(const std::string& message) {
  // The message is shown without a prefix, so display text and detail are equal.
  return {NotebookDbErrorKind::InvalidText, message, message};
}

std::string NotebookDbError::debug_text(bool pretty) const {
  // There is no default case, which lets a compiler warn when a new kind is not handled here.
  switch (kind()) {
    case NotebookDbErrorKind::Sqlite:
      return debug::tuple("Sqlite", debug::cause(cause(), pretty), pretty);
    case NotebookDbErrorKind::Migration:
      return debug::tuple("Migration", debug::cause(cause(), pretty), pretty);
    case NotebookDbErrorKind::NotWritable:
      return debug::fields(
          "NotWritable",
          {{"path", debug::quoted(detail_)}, {"cause", debug::cause(cause(), pretty)}}, pretty);
    case NotebookDbErrorKind::WorkflowRunMissing:
      return debug::tuple("WorkflowRunMissing", debug::quoted(detail_), pretty);
    case NotebookDbErrorKind::RawQueryParams:
      return debug::tuple("RawQueryParams", debug::quoted(detail_), pretty);
    case NotebookDbErrorKind::InvalidArtifactUrl:
      return debug::tuple("InvalidArtifactUrl", debug::quoted(detail_), pretty);
    case NotebookDbErrorKind::RawQueryLimit:
      return debug::tuple("RawQueryLimit", debug::quoted(detail_), pretty);
    case NotebookDbErrorKind::InvalidText:
      return debug::tuple("InvalidText", debug::quoted(detail_), pretty);
  }
  // Reached only if the kind holds a value outside the enumerators.
  return Error::debug_text(pretty);
}

std::string notebook_db_error_to_string(const NotebookDbError& error) { return error.what(); }

}  // namespace norva::notebook_file
