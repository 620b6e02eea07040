// The notebook-file store: one notebook (or chat-session) SQLite file, `.norvanb`, with its
// artifacts (with their references and contents), its metadata row, and what was recorded of
// the workflow runs and model calls done for it.
//
// Ownership: a NotebookDb owns one read-write connection on the file (30 s busy timeout, DELETE
// journal mode), opened by open_notebook_file_db after the file was created or migrated on a
// connection of its own. Destroying the handle closes the connection. The handle holds no
// transaction between calls; other handles and other processes may use the same file, and
// SQLite's file locks serialise them.
//
// Threads: any thread may call any operation. The handle serialises its callers with its own
// mutex, held for the whole operation. write() holds it across a group of operations and hands
// its body a scope: the operations called on the scope join the write's transaction. Calling
// the handle itself from inside its own write scope is a programming error; it throws
// std::logic_error instead of waiting on the lock it holds.
//
// Transactions: every operation that writes more than one statement runs in one write
// transaction ("BEGIN IMMEDIATE": the write lock is taken first, waiting up to the busy timeout
// for another writer), and called on a write scope it becomes a savepoint of the enclosing one.
// A failure rolls the whole operation back: nothing of it stays written. A new artifact is
// written whole by insert_new_artifacts: its row, content and references, or none of them.
//
// Errors: every operation throws NotebookDbError (error.hpp). A SQLite failure is its Sqlite
// kind with the SqliteError as cause (a file busy past the timeout, a read-only file, a
// constraint such as a duplicate id). Step, message and model-call operations on a run that
// does not exist throw WorkflowRunMissing and write nothing. A missing row is no error: reads
// answer none, an empty list or 0, deletes and updates change nothing.
//
// Values: ids, times, statuses and reference texts are stored as the callers give them and
// checked by no one here; times are compared as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norva-json/src/value_fwd.hpp"
#include "norva-notebook-file/src/error.hpp"
#include "norva-notebook-file/src/migrations.hpp"
#include "norva-notebook-file/src/records.hpp"

namespace norva::notebook_file {

struct NotebookDbOptions {
  // How long the handle's and the migration's connections wait for a lock held elsewhere.
  int busy_timeout_ms = 30000;
  // Whether a missing file is created. Off, a missing file fails the open (Sqlite kind, SQLite's
  // "unable to open database file") instead of leaving an empty database behind.
  bool create_missing = true;
};

// What the caller of a token-recording operation logs (as a warning) when the file has no meta
// row, so its lifetime counters could not be raised. The store itself logs nothing.
inline constexpr std::string_view kNoMetaRowWarning =
    "notebook has no meta row; lifetime token counters not incremented";

// The id of a step's row: "{run}:{step}:1".
std::string workflow_run_step_row_id(std::string_view run_id, std::string_view step_id);

// Content made piece by piece instead of held whole: `size` bytes in all, handed to the sink
// in order by `write`.
struct StreamedContent {
  uint64_t size = 0;
  std::function<void(const std::function<void(std::span<const uint8_t> piece)>& sink)> write;
};

// A new artifact to write as one unit. The spans are the caller's and must outlive the call.
struct NewArtifact {
  ArtifactRow row;
  // None: no content row is written. Empty bytes are a content row like any other.
  std::optional<std::span<const uint8_t>> content;
  std::span<const NewArtifactRef> refs;
  // Instead of `content`: the content made while it is written (the caller's, outliving the
  // call), so that it is never held whole.
  const StreamedContent* streamed = nullptr;
};

// What insert_new_artifacts does with an artifact whose id is already stored.
enum class ExistingArtifact {
  Fail,  // the whole write fails with the constraint error and writes nothing
  Keep,  // the stored artifact stays as it is; the new one's content and references are dropped
  // The stored row stays as it is; the new one's content replaces the stored content (or is
  // added when there is none) and its references replace the stored ones when it has any. In
  // this mode a new artifact's content also replaces content already filed under its id. Held
  // content only: a streamed one is refused (std::invalid_argument) before anything is written.
  Update,
};

class NotebookDb {
 public:
  // Opens the file at `path` (created when missing), migrating it first when its schema is not
  // current (the steps recorded are stamped with `env`'s time). A current file is not written by
  // opening, so a current read-only file opens (its first write fails). Throws NotebookDbError:
  // Sqlite for a failure to open, or a file held busy or locked elsewhere past the busy timeout;
  // NotWritable when migrations are due but the file or its folder is read-only; Migration for any
  // other failed migration (a file that is not a SQLite database among them).
  static NotebookDb open(const std::filesystem::path& path, platform::Env& env,
                         const NotebookDbOptions& options = {});

  NotebookDb(NotebookDb&&) noexcept;
  NotebookDb& operator=(NotebookDb&&) noexcept;
  ~NotebookDb();

  // The path as given to open.
  const std::filesystem::path& path() const noexcept;
  MigrationOutcome migration_outcome() const noexcept;
  // Write transactions committed on this handle's connection so far (a single writing
  // statement outside a transaction counts as one; a rolled-back one does not).
  uint64_t commit_count() const noexcept;
  // Whether the file this handle opened is no longer the one under its path: deleted, or
  // replaced by another file, since the open. True also when the check cannot be made. (SQLite
  // refuses to write to such a file: a caller that means the file now under the path opens it
  // again.)
  bool file_moved();
  // Whether the file's schema is current, as open checks it before it migrates: for a handle
  // kept open while other connections may have written the file. A busy or locked file fails
  // (Sqlite); any other failure answers false.
  bool schema_current();
  // SQLite's data version of the file on this handle's connection: it moves when another
  // connection (of this process or another) commits to the file, never for this handle's own
  // commits. Read it inside a transaction to learn the state that transaction sees.
  uint64_t data_version();

  // Runs `body` in one write transaction (committed when it returns, rolled back when it
  // throws; the exception passes unchanged), with the handle's lock held throughout. `body`
  // gets the write scope: the operations it calls on the scope join the transaction (a write()
  // on the scope is a savepoint inside it). The scope is valid only inside `body`.
  void write(const std::function<void(NotebookDb& scope)>& body);
  // Runs `body` in one read transaction ("BEGIN"), with the handle's lock held throughout: the
  // reads it calls on the scope see one snapshot of the file and share one file lock; a write
  // transaction cannot be nested in it (SQLite's misuse error). The scope is valid only inside
  // `body`.
  void read(const std::function<void(NotebookDb& scope)>& body);

  // Writes a compacted copy of the whole database to `target` ("VACUUM INTO"). SQLite writes
  // only to a missing or empty file; any other target fails (Sqlite) and is left as it was. The
  // path is passed on absolute, so that a text beginning "file:" is never read as a URI.
  void vacuum_into(const std::filesystem::path& target);

  // ---- Artifacts ------------------------------------------------------------------------------
  std::optional<ArtifactRow> select_artifact(std::string_view id);
  // The artifacts that match every present field, by created_at, then insertion order.
  std::vector<ArtifactRow> query_artifacts(const ArtifactFilter& filter);
  // A duplicate id fails with the constraint error. Only the row: a new artifact with its
  // content and references is written by insert_new_artifacts.
  void insert_artifact(const ArtifactRow& row);
  // Writes the artifacts in order, each with its row, its content (when it has one) and its
  // references, all in one write transaction: every one of them or nothing. References already
  // filed under a new artifact's id are replaced by its own when it has any, and left as they
  // are when it has none. An id that is already stored (or given twice) is handled as
  // `existing` says. Answers how many artifacts were written.
  std::size_t insert_new_artifacts(std::span<const NewArtifact> artifacts,
                                   ExistingArtifact existing);
  // One artifact; answers whether it was written (false: kept the stored one).
  bool insert_new_artifact(const NewArtifact& artifact, ExistingArtifact existing);
  // Deletes the artifact, all its descendants (children by parent_id, any depth; a cycle of
  // parent links ends the walk) and their references and contents, each artifact after its
  // descendants. The id need not exist.
  void delete_artifact_subtree(std::string_view id);
  // Inserts the row, its content and its references (the caller's "revision" references
  // replaced by one holding expected + 1, placed last) when `expected` is the current revision
  // of the row's notebook and type: the greatest "revision" reference of those artifacts that
  // is a canonical decimal of 1 to 18 digits, 0 when none is. Otherwise writes nothing and
  // answers Conflict with the current revision (always for expected >= 10^18 - 1).
  RevisionInsertOutcome insert_artifact_at_next_revision(const ArtifactRow& row,
                                                         std::span<const uint8_t> content,
                                                         std::vector<NewArtifactRef> refs,
                                                         uint64_t expected);

  // ---- References -----------------------------------------------------------------------------
  // In insertion order.
  std::vector<ArtifactRefRow> select_artifact_refs(std::string_view artifact_id);
  // The references of every artifact of the file, by artifact id, then insertion order.
  std::vector<ArtifactRefRow> select_all_artifact_refs();
  // One element per artifact of notebook `notebook_id` and type `artifact_type` (in no set
  // order): the value of its first reference of `key` by insertion order, or none when it has no
  // such reference.
  std::vector<std::optional<std::string>> select_first_ref_values(std::string_view notebook_id,
                                                                  std::string_view artifact_type,
                                                                  std::string_view key);
  // The references of every artifact of notebook `notebook_id` and type `artifact_type`, an
  // artifact's together in insertion order, the artifacts in theirs (the order the indexes give,
  // with no sort): select_artifact_refs of each, in one query.
  std::vector<ArtifactRefRow> select_refs_of_artifacts(std::string_view notebook_id,
                                                       std::string_view artifact_type);
  void append_artifact_ref(std::string_view artifact_id, std::string_view key,
                           std::string_view value, std::string_view type);
  // Replaces the references of one key by `values` (in order), in one transaction.
  void replace_artifact_refs(std::string_view artifact_id, std::string_view key,
                             std::span<const std::string> values, std::string_view type);
  // Replaces all references of the artifact, statement by statement; call it on a write scope
  // (or use rewrite_artifact_refs) when it must be all or nothing.
  void replace_all_artifact_refs(std::string_view artifact_id,
                                 std::span<const NewArtifactRef> refs);
  // replace_all_artifact_refs in one transaction.
  void rewrite_artifact_refs(std::string_view artifact_id, std::span<const NewArtifactRef> refs);
  void delete_artifact_refs(std::string_view artifact_id);

  // ---- Content --------------------------------------------------------------------------------
  std::optional<std::vector<uint8_t>> read_artifact_content(std::string_view artifact_id);
  std::optional<std::vector<uint8_t>> load_artifact_content(std::string_view artifact_id) {
    return read_artifact_content(artifact_id);
  }
  // The contents of the artifacts of notebook `notebook_id` and type `artifact_type` that have
  // one, each paired with its artifact id (in no set order): read_artifact_content of each, in
  // one query.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> read_contents_of_artifacts(
      std::string_view notebook_id, std::string_view artifact_type);
  // The size of the content in bytes, without reading it; none when the artifact has none.
  std::optional<uint64_t> artifact_content_size(std::string_view artifact_id);
  // A second content for the same artifact fails with the constraint error.
  void insert_artifact_content(std::string_view artifact_id, std::span<const uint8_t> content);
  // The same with content made while it is written; pieces that do not add up to its size fail
  // the write (SqliteError SQLITE_MISUSE) and leave no content row.
  void insert_artifact_content(std::string_view artifact_id, const StreamedContent& content);
  // Answers the rows changed: 0 when the artifact has no content (none is created).
  int64_t update_artifact_content(std::string_view artifact_id, std::span<const uint8_t> content);
  // Replaces the content and makes `refs` (in order) the artifact's whole reference list, in one
  // transaction. Answers false, changing nothing, when the artifact has no content.
  bool replace_artifact_content_and_refs(std::string_view artifact_id,
                                         std::span<const uint8_t> content,
                                         std::span<const NewArtifactRef> refs);
  void delete_artifact_content(std::string_view artifact_id);

  // ---- Document views -------------------------------------------------------------------------
  // The document d gathered from its artifacts; none when d + ":pdf" does not exist ("not
  // found"). Missing text, OCR text or references leave their defaults. Text or OCR text that
  // is not UTF-8 fails the call with InvalidText.
  std::optional<DocumentView> load_document_with_pages(std::string_view document_id);
  // The PDF of document d; none when d + ":pdf" or its content does not exist.
  std::optional<PdfView> load_document_pdf(std::string_view document_id);

  // ---- Notebook metadata ----------------------------------------------------------------------
  // The first row (by rowid); none when the table is empty.
  std::optional<NotebookMetaRow> select_notebook_meta();
  std::optional<NotebookMetaRow> load_notebook_meta() { return select_notebook_meta(); }
  // Inserts the row, or updates every column but created_at, metadata and the lifetime counters
  // of an existing row of that notebook.
  void insert_notebook_meta(const NewNotebookMeta& meta);
  // Answers whether a row changed.
  bool update_notebook_meta_name(std::string_view name, std::string_view updated_at);
  // Empty when there is no row or the stored text is not a JSON object of texts.
  NotebookMetadata select_notebook_meta_metadata();
  // Writes the map as compact JSON (keys in byte order); answers the rows changed.
  int64_t update_notebook_meta_metadata(const NotebookMetadata& metadata,
                                        std::string_view updated_at);
  // Without processed_pages that column keeps its value.
  void update_notebook_meta_status(std::string_view status, std::optional<int64_t> processed_pages,
                                   std::string_view updated_at);
  // Adds to the four lifetime counters. Answers false when the file has no meta row (nothing
  // changes then; the caller logs kNoMetaRowWarning).
  bool add_notebook_lifetime_tokens(const TokenTotals& tokens);
  std::optional<TokenTotals> select_notebook_lifetime_tokens();
  UploadedFileCounts count_uploaded_files();
  int64_t count_staged_pdfs();
  // Artifact groups of derived artifacts, runs and model usage, read in one snapshot.
  NotebookStats notebook_stats();
  // The meta row, the counts, whether a run is active and the statistics, as the calls above
  // read them, in one statement; none without meta row.
  std::optional<NotebookListingRead> read_listing_summary();
  UnattributedUsage workflow_run_usage_totals();

  // ---- Workflow runs --------------------------------------------------------------------------
  // Stores the run "pending", without step, error or result, totals 0, both times the creation
  // time; a duplicate id fails with the constraint error. Answers the run as stored.
  WorkflowRun insert_workflow_run(const NewWorkflowRun& run);
  // Sets the fields present in `update` and updated_at = now, in one statement. An unknown id
  // changes nothing.
  void update_workflow_run(std::string_view run_id, const WorkflowRunUpdate& update,
                           std::string_view now);
  std::optional<WorkflowRun> select_workflow_run(std::string_view run_id);
  std::optional<WorkflowRun> load_workflow_run(std::string_view run_id) {
    return select_workflow_run(run_id);
  }
  // Newest created_at first.
  std::vector<WorkflowRun> select_workflow_runs();
  std::vector<WorkflowRun> load_workflow_runs() { return select_workflow_runs(); }
  // Adds to the run's four totals and sets updated_at = now. An unknown id changes nothing.
  void add_workflow_run_tokens(std::string_view run_id, const TokenTotals& tokens,
                               std::string_view now);
  // Whether any run is "pending" or "running".
  bool has_active_workflow_run();

  // ---- Workflow run steps ---------------------------------------------------------------------
  // The step row `step_row_id` with its notebook, created on first use ("pending", the run's
  // next sequence index, both times `now`); none when the row is new and the run does not exist.
  std::optional<EnsuredStep> ensure_workflow_run_step(std::string_view run_id,
                                                      std::string_view step_id,
                                                      std::string_view step_row_id,
                                                      std::string_view now);
  // "running": error and completed_at cleared, started_at set only the first time.
  void start_workflow_run_step(std::string_view run_id, std::string_view step_id,
                               std::string_view now);
  void complete_workflow_run_step(std::string_view run_id, std::string_view step_id,
                                  std::string_view now);
  void fail_workflow_run_step(std::string_view run_id, std::string_view step_id,
                              std::string_view error, std::string_view now);
  // Adds to the step's totals, counts one model call and sets updated_at, in one statement.
  void add_workflow_run_step_tokens(std::string_view step_row_id, const TokenTotals& tokens,
                                    std::string_view time_of_change);
  std::optional<WorkflowRunStep> select_workflow_run_step(std::string_view step_row_id);

  // ---- Step messages --------------------------------------------------------------------------
  // Stores the message under its run's step (created on first use), whose updated_at becomes
  // the message's created_at; the message's step row and notebook are filled in. Answers it.
  WorkflowRunStepMessage append_workflow_run_step_message(const WorkflowRunStepMessage& message);
  // Stores the message with the given step row and notebook, as it is.
  WorkflowRunStepMessage insert_workflow_run_step_message(const WorkflowRunStepMessage& message,
                                                          std::string_view step_row_id,
                                                          std::string_view notebook_id);
  // Oldest first; only those of `step_id` when given.
  std::vector<WorkflowRunStepMessage> select_workflow_run_step_messages(
      std::string_view run_id, std::optional<std::string_view> step_id);
  std::optional<WorkflowRunStepMessage> select_workflow_run_step_message(std::string_view id);

  // ---- Model calls ----------------------------------------------------------------------------
  // Records a call of a workflow step and adds its tokens to the step (with one more call), the
  // run and the notebook's lifetime counters, all or nothing. The call's run, step row and
  // notebook ids are filled in from `run_id`, `step_id` and the run; the step is created on
  // first use. Times of change: completed_at, else created_at. Answers whether the lifetime
  // counters were raised (false without a meta row: the caller logs kNoMetaRowWarning).
  bool record_workflow_llm_call(std::string_view run_id, std::string_view step_id,
                                WorkflowRunStepLlmCall call);
  // Records a call made outside any workflow (its three workflow ids stored NULL) and adds its
  // tokens to the lifetime counters, all or nothing; answers as record_workflow_llm_call.
  bool record_notebook_llm_call(WorkflowRunStepLlmCall call);
  // Inserts the row as it is.
  void insert_llm_call(const WorkflowRunStepLlmCall& call);
  // By started_at, then created_at.
  std::vector<WorkflowRunStepLlmCall> select_llm_calls_of_run(std::string_view run_id);
  std::vector<WorkflowRunStepLlmCall> select_llm_calls_of_notebook(std::string_view notebook_id);
  // Over every call row of the file.
  TokenTotals sum_llm_call_tokens();
  // The lifetime counters when the meta row exists, else sum_llm_call_tokens().
  TokenTotals load_notebook_token_totals();

 private:
  struct Impl;
  struct ScopeOfLockHeld {};
  explicit NotebookDb(std::unique_ptr<Impl> impl) noexcept;
  // A scope: a view of `impl` for code that already holds its lock.
  NotebookDb(Impl* impl, ScopeOfLockHeld) noexcept;
  // Runs `body` with the handle's mutex held, a SqliteError turned into the Sqlite kind
  // (db_internal.hpp).
  template <class Body>
  decltype(auto) run(Body&& body);

  std::unique_ptr<Impl> owned_;  // empty in a scope
  Impl* impl_ = nullptr;
  bool lock_held_ = false;  // a scope: the lock is held by whoever made it
};

// The store's opener, as the kit calls it.
inline NotebookDb open_notebook_file_db(const std::filesystem::path& path, platform::Env& env,
                                        const NotebookDbOptions& options = {}) {
  return NotebookDb::open(path, env, options);
}

// A JSON value as a reference value: null gives none; true/false "1"/"0" ("bool"); a number
// with a non-zero fraction its shortest text ("float"); other numbers as our JSON writer prints
// them, so 3.0 stays "3.0" and 1e3 becomes "1000.0" ("int"); a string itself
// ("string"); an array or object its compact JSON text ("json").
std::optional<RefValue> json_to_ref_value(const json::Value& value);

// The document id of a document's PDF artifact: its id without a final ":pdf" when the id is
// longer than three characters (":pdf" alone names the document ""), else the id unchanged.
std::string document_id_of_pdf(std::string_view pdf_artifact_id);

}  // namespace norva::notebook_file
