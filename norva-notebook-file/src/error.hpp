// The error of the notebook-file store: every operation on a notebook file (`.norvanb`) throws
// NotebookDbError. The SQLite or migration error it wraps stays its cause, so that
// sqlite::is_busy_or_locked() and find_in_chain() see through it.
#pragma once

#include <exception>
#include <string>

#include "norva-error/src/error.hpp"
#include "norva-sqlite/src/error.hpp"
#include "norva-sqlite/src/migrations.hpp"

namespace norva::notebook_file {

// Kinds in the order the kit's diagnostics number them.
enum class NotebookDbErrorKind {
  Sqlite,              // "storage error: {}"
  Migration,           // "migration error: {}"
  NotWritable,         // "cannot write to {} — the file or the folder holding it is read-only"
  WorkflowRunMissing,  // "workflow run {} not found"
  RawQueryParams,      // "raw query error: {}"
  InvalidArtifactUrl,  // "invalid artifact URL: {}"
  RawQueryLimit,       // "raw query error: {}" (a time, row or size limit of a raw query)
  InvalidText,         // the UTF-8 decoding error's text, of a document's stored text
};

class NotebookDbError : public norva::KindedError<NotebookDbErrorKind> {
 public:
  static NotebookDbError sqlite(const sqlite::SqliteError& error, std::exception_ptr cause);
  static NotebookDbError migration(const sqlite::MigrationError& error, std::exception_ptr cause);
  // `cause` is the migration error that found the file or its folder read-only.
  static NotebookDbError not_writable(const std::string& path, std::exception_ptr cause);
  static NotebookDbError workflow_run_missing(const std::string& run_id);
  static NotebookDbError raw_query_params(const std::string& message);
  static NotebookDbError invalid_artifact_url(const std::string& message);
  static NotebookDbError raw_query_limit(const std::string& message);
  static NotebookDbError invalid_text(const std::string& message);

  // The path (NotWritable), the run id (WorkflowRunMissing) or the message (the other kinds
  // that carry one); empty for Sqlite and Migration.
  const std::string& detail() const noexcept { return detail_; }
  std::string_view domain() const noexcept override { return "notebook-db"; }
  // `NotWritable { path: .., cause: Sqlite(..) }`, `WorkflowRunMissing("..")` and the other
  // kinds of one text alike; the wrapping kinds around their cause's own form.
  std::string debug_text(bool pretty = false) const override;

 private:
  NotebookDbError(NotebookDbErrorKind kind, const std::string& text, std::string detail,
                  std::exception_ptr cause = nullptr);
  std::string detail_;
};

// The display text, for callers that pass the error on as text.
std::string notebook_db_error_to_string(const NotebookDbError& error);

namespace detail {
// Runs a store operation, turning a SqliteError into the store's Sqlite kind.
template <class Body>
decltype(auto) notebook_storage(Body&& body) {
  return sqlite::rethrow_sqlite_as(
      [](const sqlite::SqliteError& error, std::exception_ptr cause) {
        return NotebookDbError::sqlite(error, std::move(cause));
      },
      std::forward<Body>(body));
}
}  // namespace detail

}  // namespace norva::notebook_file
