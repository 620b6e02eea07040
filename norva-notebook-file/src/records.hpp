// The records that the notebook-file store reads and writes: rows of its tables, the inputs of
// its operations and the figures it computes. Plain values, owned by whoever holds them.
//
// Records with a JSON form (the notebook statistics, workflow runs, run messages, model-call
// records and the storage probe's report) have a field table for norva-json: json::to_json(run)
// writes the form the `runs`, `runMessages` and `notebooks` replies carry, keys in the order
// given there. Statuses and roles stay the caller's texts here; the families read and check
// them against their vocabularies.
//
// Times are texts given by the callers (UTC "YYYY-MM-DDTHH:MM:SS.mmmZ"); the store compares them
// as text.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "norva-json/src/record_fwd.hpp"

namespace norva::notebook_file {

// ---- Artifacts, references, content ---------------------------------------------------------

// One row of `artifacts`.
struct ArtifactRow {
  std::string id;
  std::string notebook_id;
  std::string provenance;     // "source", "derived", "authored" or "system"; not checked here
  std::string artifact_type;  // the `type` column
  std::string mime_type;
  std::optional<std::string> schema_id = std::nullopt;
  std::optional<std::string> parent_id = std::nullopt;  // the parent need not exist
  std::string inputs = "[]";                            // a JSON array as text
  std::string created_at;
  bool operator==(const ArtifactRow&) const = default;
};

// One row of `artifact_refs`.
struct ArtifactRefRow {
  int64_t id = 0;  // insertion order
  std::string artifact_id;
  std::string ref_key;
  std::string ref_value;
  std::string ref_type;
  bool operator==(const ArtifactRefRow&) const = default;
};

// A reference to write. Types in use: "string", "int", "float", "bool", "json".
struct NewArtifactRef {
  std::string ref_key;
  std::string ref_value;
  std::string ref_type = "string";
  bool operator==(const NewArtifactRef&) const = default;
};

// The filter of query_artifacts; each present field must match.
struct ArtifactFilter {
  std::optional<std::string> notebook_id = std::nullopt;
  std::optional<std::string> provenance = std::nullopt;
  std::optional<std::string> artifact_type = std::nullopt;
  std::optional<std::string> schema_id = std::nullopt;
  std::optional<std::string> parent_id = std::nullopt;
  std::optional<std::string> run_id = std::nullopt;   // a reference "run_id" with this value
  std::optional<std::string> display = std::nullopt;  // a reference "display" with this value
};

// The outcome of an insert at the next revision: Created with the new revision, or Conflict
// with the current one (nothing written).
struct RevisionInsertOutcome {
  enum class Status { Created, Conflict };
  Status status = Status::Created;
  uint64_t revision = 0;
  bool operator==(const RevisionInsertOutcome&) const = default;
};

// A JSON value as a reference value with its type (json_to_ref_value).
struct RefValue {
  std::string value;
  std::string type;
  bool operator==(const RefValue&) const = default;
};

// ---- Notebook metadata and statistics --------------------------------------------------------

// Four token counts, in the order input, output, cache read, cache write.
struct TokenTotals {
  int64_t input_tokens = 0;
  int64_t output_tokens = 0;
  int64_t cache_read_tokens = 0;
  int64_t cache_write_tokens = 0;
  bool operator==(const TokenTotals&) const = default;
};
// Keys "inputTokens", "outputTokens", "cacheReadTokens", "cacheWriteTokens" (flattened into the
// model-call record).
const json::RecordDesc& record_desc(const TokenTotals*);

using NotebookMetadata = std::map<std::string, std::string>;  // keys in byte order

// The first row of `notebook_meta`.
struct NotebookMetaRow {
  std::string notebook_id;
  std::string name;
  std::string status;
  int64_t file_count = 0;
  int64_t page_count = 0;
  int64_t processed_pages = 0;
  std::string created_at;
  std::string updated_at;
  // Empty when the stored text is not a JSON object of texts.
  NotebookMetadata metadata;
  TokenTotals lifetime;  // the four lifetime_* counters
  bool operator==(const NotebookMetaRow&) const = default;
};

// The columns insert_notebook_meta writes.
struct NewNotebookMeta {
  std::string notebook_id;
  std::string name;
  std::string status = "staging";
  int64_t file_count = 0;
  int64_t page_count = 0;
  int64_t processed_pages = 0;
  std::string created_at;
  std::string updated_at;
};

// Artifacts of type "uploaded-file" and the sum of their "pageCount" references.
struct UploadedFileCounts {
  int64_t files = 0;
  int64_t pages = 0;
  bool operator==(const UploadedFileCounts&) const = default;
};

struct UsageTotals {
  int64_t calls = 0;
  int64_t input_tokens = 0;
  int64_t output_tokens = 0;
  int64_t cache_read_tokens = 0;
  int64_t cache_write_tokens = 0;
  int64_t images = 0;
  bool operator==(const UsageTotals&) const = default;
};
const json::RecordDesc& record_desc(const UsageTotals*);

struct NotebookUsageStats {
  std::map<std::string, UsageTotals> by_source;  // model calls by their source
  UsageTotals unattributed;                      // runs without any model-call row
  int64_t unattributed_runs = 0;
  bool operator==(const NotebookUsageStats&) const = default;
};
const json::RecordDesc& record_desc(const NotebookUsageStats*);

// Derived artifacts of one type and MIME type.
struct ArtifactGroupStats {
  std::string type;
  std::string mime_type;
  int64_t count = 0;
  std::optional<std::string> latest_at = std::nullopt;
  // The first "label" reference of the newest artifact of the group.
  std::optional<std::string> latest_label = std::nullopt;
  bool operator==(const ArtifactGroupStats&) const = default;
};
const json::RecordDesc& record_desc(const ArtifactGroupStats*);

struct NotebookStats {
  std::vector<ArtifactGroupStats> artifact_groups;
  int64_t runs = 0;
  std::optional<std::string> last_run_at = std::nullopt;
  NotebookUsageStats usage;
  bool operator==(const NotebookStats&) const = default;
};
const json::RecordDesc& record_desc(const NotebookStats*);

// The usage of workflow runs that have no model-call row.
struct UnattributedUsage {
  int64_t runs = 0;
  UsageTotals totals;  // calls = runs, images = 0
  bool operator==(const UnattributedUsage&) const = default;
};

// Everything a notebook listing reads of a notebook file, read in one statement.
struct NotebookListingRead {
  NotebookMetaRow meta;
  UploadedFileCounts uploaded;
  bool running_workflow = false;  // a run "running" or "pending"
  int64_t staged_pdfs = 0;
  NotebookStats stats;
  bool operator==(const NotebookListingRead&) const = default;
};

// ---- Document views -------------------------------------------------------------------------

// A document gathered from its artifacts d (the text), d + ":pdf", d + ":ocr-text" and its
// "document-page" children.
struct DocumentView {
  std::optional<uint64_t> page_children = std::nullopt;  // absent without the artifact d
  std::optional<uint64_t> text_length = std::nullopt;    // bytes of `text`
  std::string document_id;
  std::string name;
  std::string document_type;
  std::string category;
  std::string content_profile = "mixed";
  std::vector<std::string> keywords;
  std::vector<std::string> additional_types;
  std::string created_at;
  std::optional<std::string> text = std::nullopt;
  std::optional<std::string> ocr_text = std::nullopt;  // absent when blank
  uint64_t pdf_size = 0;
  uint32_t page_count = 0;
  bool operator==(const DocumentView&) const = default;
};

// The PDF of a document (d + ":pdf").
struct PdfView {
  std::vector<uint8_t> bytes;
  std::string name;
  std::string mime_type;
  std::optional<uint32_t> page_count = std::nullopt;
  uint64_t size = 0;
  bool operator==(const PdfView&) const = default;
};

// ---- Workflow runs, steps, messages and model calls -----------------------------------------

// Where a run's recipe and institution configuration came from. The store keeps every field
// but workflow_id (the run's own workflow_id is a column of its own); read back, workflow_id is
// always none.
struct WorkflowRunProvenance {
  std::optional<std::string> product_id = std::nullopt;
  std::optional<std::string> product_key = std::nullopt;
  std::optional<std::string> workflow_id = std::nullopt;
  std::optional<std::string> workflow_key = std::nullopt;
  std::optional<std::string> bundle_version = std::nullopt;
  std::optional<std::string> bundle_hash = std::nullopt;
  std::optional<std::string> workflow_snapshot_id = std::nullopt;
  std::optional<std::string> institution_id = std::nullopt;
  std::optional<std::string> institution_config_version = std::nullopt;
  std::optional<std::string> institution_config_hash = std::nullopt;
  bool operator==(const WorkflowRunProvenance&) const = default;
};
const json::RecordDesc& record_desc(const WorkflowRunProvenance*);

// One row of `workflow_runs`. Status words: "pending", "running", "paused", "completed",
// "error", "cancelled"; a run is active while "pending" or "running".
struct WorkflowRun {
  std::string id;
  std::string notebook_id;
  std::string workflow_id;
  std::string status = "pending";
  std::optional<std::string> current_step_id = std::nullopt;
  std::optional<std::string> error = std::nullopt;
  int64_t total_input_tokens = 0;
  int64_t total_output_tokens = 0;
  int64_t total_cache_read_tokens = 0;
  int64_t total_cache_write_tokens = 0;
  WorkflowRunProvenance provenance;
  // The run's result as JSON text; written into the JSON form as the value it holds.
  std::optional<std::string> result = std::nullopt;
  std::string created_at;
  std::string updated_at;
  bool operator==(const WorkflowRun&) const = default;
};
const json::RecordDesc& record_desc(const WorkflowRun*);

struct NewWorkflowRun {
  std::string id;
  std::string notebook_id;
  std::string workflow_id;
  std::string created_at;
  std::optional<WorkflowRunProvenance> provenance = std::nullopt;  // none: all NULL
};

// A change to a run. Each nullable field has three states: unset (leave the column), holding
// none (set NULL), holding a text.
struct WorkflowRunUpdate {
  std::optional<std::string> status = std::nullopt;
  std::optional<std::optional<std::string>> current_step_id = std::nullopt;
  std::optional<std::optional<std::string>> error = std::nullopt;
  std::optional<std::optional<std::string>> result = std::nullopt;
};

// One row of `workflow_run_steps`. Status words: "pending", "running", "completed", "error".
struct WorkflowRunStep {
  std::string id;  // workflow_run_step_row_id(run, step)
  std::string workflow_run_id;
  std::string notebook_id;
  std::string step_id;
  int64_t sequence_index = 0;  // creation order within the run, from 0
  int64_t attempt = 1;
  std::string status = "pending";
  std::optional<std::string> error = std::nullopt;
  int64_t total_input_tokens = 0;
  int64_t total_output_tokens = 0;
  int64_t total_cache_read_tokens = 0;
  int64_t total_cache_write_tokens = 0;
  int64_t llm_call_count = 0;
  std::optional<std::string> started_at = std::nullopt;
  std::optional<std::string> completed_at = std::nullopt;
  std::string created_at;
  std::string updated_at;
  bool operator==(const WorkflowRunStep&) const = default;
};

// The step row and notebook that ensure_workflow_run_step found or created.
struct EnsuredStep {
  std::string step_row_id;
  std::string notebook_id;
  bool operator==(const EnsuredStep&) const = default;
};

// One row of `workflow_run_step_messages`. Roles: "user", "assistant", "tool-use",
// "tool-result" (stored as the caller gives them; the JSON form always has the hyphens).
struct WorkflowRunStepMessage {
  std::string id;
  std::string workflow_run_id;
  std::string workflow_run_step_id;  // filled in by the store
  std::string notebook_id;           // filled in by the store
  std::string step_id;
  std::string agent_id;
  int64_t turn = 0;
  std::string role;
  std::string content;
  std::string created_at;
  bool operator==(const WorkflowRunStepMessage&) const = default;
};
const json::RecordDesc& record_desc(const WorkflowRunStepMessage*);

// One row of `workflow_run_step_llm_calls`: a model call of a workflow step, or of other work
// on the notebook (then the three workflow ids are none and `source` names the work).
struct WorkflowRunStepLlmCall {
  std::string id;
  std::optional<std::string> workflow_run_id = std::nullopt;
  std::optional<std::string> workflow_run_step_id = std::nullopt;
  std::optional<std::string> workflow_run_step_message_id = std::nullopt;
  std::string notebook_id;
  std::string source = "workflow";
  std::string provider;
  std::string model;
  std::string call_kind;
  TokenTotals tokens;
  int64_t images = 0;
  std::optional<int64_t> latency_ms = std::nullopt;
  std::optional<std::string> error = std::nullopt;
  std::string started_at;
  std::optional<std::string> completed_at = std::nullopt;
  std::string created_at;
  bool operator==(const WorkflowRunStepLlmCall&) const = default;
};
const json::RecordDesc& record_desc(const WorkflowRunStepLlmCall*);

// ---- Storage probe --------------------------------------------------------------------------

// Times in microseconds.
struct StorageProbeReport {
  std::string directory;
  uint64_t open_us = 0;
  uint64_t samples = 0;
  uint64_t commits_counted = 0;
  uint64_t mean_us = 0;
  uint64_t p50_us = 0;
  uint64_t p95_us = 0;
  uint64_t max_us = 0;
  uint64_t total_us = 0;
  bool operator==(const StorageProbeReport&) const = default;
};
const json::RecordDesc& record_desc(const StorageProbeReport*);

}  // namespace norva::notebook_file
