// The operations on one notebook that the `notebook` and `notebookDb` families run: its metadata
// object and status, the meta row, the name, the chat scope of a conversation, a snapshot of the
// whole file, an exported copy, the model usage recorded in it, and SQL over its database.
//
// Every operation names its notebook by a NotebookHandle and resolves it (handles.hpp) under the
// kit's state-lock check only, works on the opened file and closes it before it returns; export
// alone holds the kit's registry lock for its whole copy, as creation and deletion do.
//
// Threads: any thread.
//
// Errors: resolution's kit errors unchanged (NotebookLifecycle, NotebookNotWritable,
// NotebookAlreadyOpen, Store, PoisonedLock); the reserved scope key is the kit error
// NotebookScope; a store step's failure is the store's own NotebookDbError and export's the
// registry's NotebookLifecycleError, which the notebook families make Store ("notebook store
// error: {}") and NotebookLifecycle (errors.hpp). snapshot_notebook never fails.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-notebook-file/src/db.hpp"
#include "norva-notebooks/src/artifacts/records.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-notebooks/src/processing/staged_segments.hpp"
#include "norva-notebooks/src/records.hpp"
#include "norva-notebooks/src/staged/staged_files.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::notebooks {

// The metadata key that holds a conversation's notebook scope; only set_notebook_scope writes it.
inline constexpr std::string_view kNotebookScopeKey = "norva.chat.notebookScope";

// ---- metadata, status, meta row
// ------------------------------------------------------------------

std::map<std::string, std::string> notebook_metadata(const NotebookHandle& notebook);
// The three writers refuse the scope key (NotebookScope, "{key} is set with
// chat.setNotebookScope") before the notebook is resolved. Each rewrites the whole metadata
// object and stamps updated_at now.
void set_notebook_metadata(const NotebookHandle& notebook, std::string_view key,
                           std::string_view value, platform::Env& env);
// All entries in one write (an empty map still rewrites the object and updated_at).
void set_notebook_metadata_entries(const NotebookHandle& notebook,
                                   const std::map<std::string, std::string>& entries,
                                   platform::Env& env);
// Sets `entries` into an open notebook file's metadata in one write, stamped `env`'s now. For a
// component's own keys: the scope key is not refused here.
void merge_notebook_metadata(notebook_file::NotebookDb& db,
                             const std::map<std::string, std::string>& entries, platform::Env& env);
// Whether the key was there; an absent key writes nothing.
bool remove_notebook_metadata(const NotebookHandle& notebook, std::string_view key,
                              platform::Env& env);
void update_notebook_status(const NotebookHandle& notebook, const NotebookStatusUpdate& update,
                            platform::Env& env);
// Inserts the meta row, or updates an existing one (which keeps its created_at, metadata and
// lifetime counters). The notebook id is the handle's.
void save_notebook_meta(const NotebookHandle& notebook, const SaveNotebookMetaInput& input,
                        platform::Env& env);
// Sets the name in the meta row only (the file keeps its name). A file without meta row fails
// with NotebookNotFound ("no notebook matched "{}"") and nothing is written.
void rename_notebook(const NotebookHandle& notebook, std::string_view name, platform::Env& env);

// Stores the conversation's notebook scope ({"notebookIds":[...]} as compact JSON, the ids as
// given) in its metadata, or removes it when `notebook_ids` is none. `conversation` is the open
// conversation file.
void set_notebook_scope(notebook_file::NotebookDb& conversation,
                        const std::optional<std::vector<std::string>>& notebook_ids,
                        platform::Env& env);

// ---- snapshot
// ------------------------------------------------------------------------------------

// An artifact with its references (key to values in insertion order).
struct ArtifactWithRefs {
  ArtifactRecord artifact;
  std::map<std::string, std::vector<std::string>> refs;
};
const json::RecordDesc& record_desc(const ArtifactWithRefs*);

// One overview of a notebook file (notebook.snapshot). A section that could not be read is an
// empty list with its failure's text in `errors` under the section's name.
struct NotebookDbOverview {
  std::optional<NotebookSummary> meta;
  std::vector<StagedFile> staged_files;
  std::vector<StagedSegment> segments;
  std::vector<NotebookDocument> documents;
  std::vector<ArtifactWithRefs> workflow_artifacts;
  std::vector<notebook_file::WorkflowRun> workflow_runs;
  std::vector<std::string> tables;
  std::vector<std::string> views;
  std::map<std::string, std::string> errors;
};
const json::RecordDesc& record_desc(const NotebookDbOverview*);

NotebookDbOverview snapshot_notebook(const NotebookHandle& notebook, platform::Env& env);

// ---- export and model usage
// ----------------------------------------------------------------------

// Copies the notebook (only the notebooks folder is searched) to `target`; see
// NotebookRegistry::export_notebook_copy. Answers `target`.
std::filesystem::path export_notebook(const NotebookHandle& notebook,
                                      const std::filesystem::path& target);

// The notebook's model calls grouped by source and model, ordered by source then model.
std::vector<SourceUsage> notebook_usage_totals(const NotebookHandle& notebook);

// The usage source of a processing call's lane: "unknown" without one, "markdown-ocr",
// "segment-detect", "classify-image", "scan-folders", "chat" for their lanes, else the lane.
std::string usage_source_of_lane(std::optional<std::string_view> lane);

// Who made a processing call, for its model-call record.
struct ProcessingUsageContext {
  NotebookHandle notebook;
  std::string call_kind;
  std::optional<std::string> run_id = std::nullopt;
  std::optional<std::string> step_id = std::nullopt;
  // The usage source of the row; none: the source of the call's lane.
  std::optional<std::string> source = std::nullopt;
};

// A completed model call of document processing.
struct CompletedProcessingCall {
  std::string model;
  std::optional<std::string> lane = std::nullopt;
  std::optional<std::string> error = std::nullopt;
  notebook_file::TokenTotals tokens;
  int64_t images = 0;
  int64_t latency_ms = 0;
  std::string provider;  // the provider's name ("anthropic", "azure-foundry", ...)
};

// Records the call in the notebook (as a workflow call when the context names a run) and raises
// the notebook's lifetime token counters. Never fails: a failure is logged as a warning
// ("failed to record llm usage: {}").
void record_processing_usage(const ProcessingUsageContext& context,
                             const CompletedProcessingCall& call, platform::Env& env);

// The same in two steps, for a caller that stores the record later (a chat turn stores its
// calls' records in its closing transaction): the record as record_processing_usage stores it,
// stamped now (its id, start and completion times), and its storing into `db`, the file of its
// notebook (on a write scope, in a savepoint of the scope's transaction). Storing never fails:
// it logs as record_processing_usage does.
struct UsageRecord {
  std::optional<std::string> run_id;  // none: unattributed
  std::string step_id;
  notebook_file::WorkflowRunStepLlmCall row;
};
UsageRecord processing_usage_record(const ProcessingUsageContext& context,
                                    const CompletedProcessingCall& call, platform::Env& env);
void store_usage_record(notebook_file::NotebookDb& db, UsageRecord record);
// Each record stored in its own notebook as record_processing_usage stores a call.
void store_usage_records(sdk::NorvaKit& kit, std::vector<UsageRecord> records);

// ---- SQL over the notebook's database
// ------------------------------------------------------------

// The eleven named views, in the order they are listed.
std::vector<std::string> notebook_db_view_names();
std::vector<std::string> list_notebook_tables(const NotebookHandle& notebook);
// Runs "WITH "{view}" AS ({view's SELECT}) {user_sql}" on the read-only query runner. An unknown
// view is Store around the store's RawQueryParams ("unknown view: {}").
SqlQueryResult query_notebook_view(const NotebookHandle& notebook, std::string_view view_name,
                                   std::string_view user_sql,
                                   const std::vector<json::Value>& params);
// Runs one statement of the caller's on the read-only query runner (no writes, no ATTACH, no
// VACUUM, no writing PRAGMA, only SQLite's core functions; time and size limits).
SqlQueryResult raw_notebook_query(const NotebookHandle& notebook, std::string_view sql,
                                  const std::vector<json::Value>& params);

}  // namespace norva::notebooks
