// The records that cross the chat host interface (chat_host.hpp): what its operations take and
// answer. Plain values; any thread may build, read or copy them.
//
// Records that belong to a service not yet part of this addon (automatic processing, context
// data, recipe runs, the catalog's recipe listing) travel as JSON values under
// their own names here until that service brings its record; callers pass them through.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "norva-chat/src/context/browser_records.hpp"
#include "norva-json/src/value.hpp"

namespace norva::chat {

// Stored content: bytes, not necessarily UTF-8.
using Bytes = std::vector<uint8_t>;

// One artifact reference (key, value), and an artifact's references in their stored order.
using ArtifactRef = std::pair<std::string, std::string>;
using ArtifactRefs = std::vector<ArtifactRef>;

// The notebooks a conversation may reach: its own and the further ones its chat session names.
// Shared and read-only once built.
struct ConversationScope {
  std::string own_notebook;
  std::set<std::string, std::less<>> other_notebooks;
};

// ---- documents

struct DocumentSummary {
  std::vector<std::string> additional_types;
  std::string id;
  std::string name;
  std::string doc_type;
  std::optional<std::string> source_file_id;
  std::optional<uint32_t> start_page;
  std::optional<uint32_t> end_page;
};

struct DocumentInfo {
  std::string name;
  std::string media_type;
  std::string data;  // the document's bytes in Base64 (standard alphabet, padded)
  std::optional<uint32_t> page_count;
};

// ---- artifacts

// An artifact to create: its type, media type, content and references (stored in this order).
struct NewArtifact {
  std::string artifact_type;
  std::string mime_type;
  Bytes content;
  ArtifactRefs refs;
};

struct ArtifactEntry {
  std::optional<uint64_t> number;
  std::string id;
  std::string artifact_type;
  std::string mime_type;
  std::string created_at;
  std::optional<std::string> name;  // first "name" reference, else first "label"
  std::optional<std::string> display;
  std::optional<std::string> run_id;
};

struct ArtifactContent {
  Bytes content;
  std::string mime_type;
  std::optional<std::string> note;
};

// The answer of a numbered save: stored under a revision, or refused because another writer
// moved the artifact type's revision past the one the caller expected.
struct NumberedSaved {
  std::string id;
  uint64_t revision = 0;
};
struct NumberedStale {
  uint64_t current = 0;
};
using NumberedSave = std::variant<NumberedSaved, NumberedStale>;

// ---- notebooks and staged files

struct NotebookListEntry {
  std::string id;
  std::string name;
  std::string status;
  std::string created_at;
  std::string updated_at;
  uint64_t document_count = 0;
  uint64_t file_count = 0;
  bool trashed = false;
  bool feature = false;
};

struct StagedFileEntry {
  std::string id;
  std::string file_name;
  std::string mime_type;
};

struct StagedFileData {
  std::string file_name;
  std::string mime_type;
  std::string data;   // Base64 (standard alphabet, padded)
  uint64_t size = 0;  // bytes before encoding
};

// Automatic processing of a notebook: request and result of the processing service.
using AutoProcessRequest = json::Value;
using AutoProcessResult = json::Value;

// ---- agent steps

struct AgentStepRequest {
  std::optional<uint32_t> max_rounds;
  std::string notebook_id;
  std::string agent_key;
  std::string system_prompt;
  std::string instruction;
  std::vector<std::string> documents;
  std::optional<std::string> model;
  std::optional<json::Value> schema;
  bool submit_tool = false;
  std::optional<std::string> provider;
};

struct AgentStepUsage {
  uint64_t input_tokens = 0;
  uint64_t output_tokens = 0;
  uint64_t cache_read_tokens = 0;
  uint64_t cache_create_tokens = 0;
};

struct AgentStepResult {
  std::string text;
  std::string provider;
  std::string model;
  std::optional<json::Value> output;
  AgentStepUsage usage;
};

// ---- kit-wide reads

struct InstitutionMemoryEntry {
  std::string institution_id;
  std::optional<std::string> memory_json;
};

struct OsUser {
  std::string account;
  std::optional<std::string> display_name;
};

struct RecipeRunSettings {
  std::set<std::string, std::less<>> grants;
  std::set<std::string, std::less<>> mutate_connectors;
  bool differential_corroboration = false;
  bool corroboration_text = false;
};

// The loan-origination provider the desktop application set: none while never set; a set value
// of none for "no provider", else the provider's name.
using LosProviderSetting = std::optional<std::optional<std::string>>;

// ---- context data

using FilePreviewOptions = json::Value;
using FilePreview = json::Value;
using ImportedSource = json::Value;
using ContextRoleClaim = json::Value;
using ContextQueryResult = json::Value;
using ContextSource = json::Value;

// One role the role form offers: its name, and the name of the source that holds it, if any.
struct ContextRoleOffer {
  std::string role;
  std::optional<std::string> holder;
  bool operator==(const ContextRoleOffer&) const = default;
};

// A stored reference file: its content and its media type, when one was kept.
struct ContextBlob {
  Bytes content;
  std::optional<std::string> content_type;
  bool operator==(const ContextBlob&) const = default;
};

// ---- outbound HTTP

struct ConnectorHttpRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::optional<std::string> body;
  bool connection_flag = false;
};

struct ConnectorHttpBytesRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  Bytes body;
  bool connection_flag = false;
};

struct HttpReply {
  std::string body;  // the whole response body, as received
  uint16_t status = 0;
};

// ---- notebook folders

struct NotebookFolder {
  std::string id;
  std::string name;
  std::optional<std::string> parent_id;
  int64_t sort_order = 0;
  std::string created_at;
};

struct FolderListing {
  NotebookFolder folder;
  std::vector<std::string> notebook_ids;  // in the order they were added
};

// ---- import zones

struct ZoneName {
  std::string id;
  std::string name;
};

struct ZoneImportRequest {
  std::string zone;
  std::optional<std::string> subfolder;
  std::optional<std::vector<std::string>> accounts;
  std::optional<std::string> product_key;
};

// A folder directly inside a scanned zone folder: its documents and accounts, and whether the
// walk read all of it (it stopped before the end, or folders in it lay too deep).
struct ZoneSubfolder {
  std::string name;
  uint64_t documents = 0;
  uint64_t accounts = 0;
  bool complete = true;
};

// A document of a scanned folder: its path below the scanned folder ("/" between names) and the
// account number its folders or its name carry.
struct ZoneDocument {
  std::string name;
  std::optional<std::string> account;
};

// An account of a scanned folder and its number of documents.
struct ZoneAccount {
  std::string name;
  uint64_t documents = 0;
};

// What the walk of a zone folder found (host_preview_zone_folder).
struct ZoneFolderSummary {
  std::string zone_name;
  std::string subfolder;  // empty for the zone's whole folder
  uint64_t documents = 0;
  uint64_t total_bytes = 0;
  uint64_t unmatched_documents = 0;  // documents without an account number
  uint64_t skipped_type = 0;         // files of a type the import does not take
  uint64_t skipped_hidden = 0;       // hidden, linked or unreadable entries
  uint64_t skipped_large = 0;        // files too large to import
  uint64_t too_deep = 0;             // folders below the depth limit, not read
  bool document_limit_hit = false;
  bool entry_limit_hit = false;
  std::vector<ZoneSubfolder> folders;       // by name
  std::vector<ZoneDocument> document_list;  // in walk order
  std::vector<ZoneAccount> accounts;        // by name
};

// One account of an import plan: its name, its notebook when it has one already, its
// documents in the folder and how many of them that notebook lacks (all of them for a new one).
struct ImportAccount {
  std::string name;
  std::optional<std::string> existing_notebook;
  uint64_t documents = 0;
  uint64_t missing = 0;
};

// The plan of an import from a zone folder, or what an import filed.
struct ZoneImportPlan {
  std::string zone_id;
  std::string zone_name;
  std::string subfolder;
  std::vector<ImportAccount> accounts;
  std::vector<std::string> already_imported;          // every document in its notebook already
  std::vector<std::string> left_out;                  // being imported right now
  std::vector<std::string> listed_without_documents;  // asked for, but the folder has none
  bool stopped_at_limit = false;                      // the walk stopped at one of its limits
  std::optional<std::string> library_folder;          // set by an import that made one
  uint64_t unmatched_documents = 0;
  uint64_t batch_limit = 0;  // 0: the default of 50
  bool warning = false;      // the planner advises against drawing the Import form
};

// ---- recipes, products and runs

struct ProductChoice {
  std::string key;
  std::string label;
};

using RecipeListing = json::Value;
using RecipeEntry = json::Value;
using RecipeRunOutcome = json::Value;

// ---- browser pages

struct BrowserPageRequest {
  std::string notebook;  // the notebook whose artifacts the run reads and writes
  std::vector<std::string> domains;
  std::array<std::string, 3> context;  // carried unchanged into the page
  std::optional<std::string> run_id;
};

// A page opened for the steps of one run; owned by the caller, closed when dropped. It serves
// every step of the run, one at a time, from the thread that owns it.
class BrowserPage {
 public:
  virtual ~BrowserPage() = default;

  // Runs one step in the page and records it in the run's step log. A step whose person chose
  // Exit in a panel fails with an error whose text holds kPersonChoseExit.
  virtual BrowserOutcome run_step(BrowserStep step, std::stop_token stop) = 0;
  // Ends the run's session and writes its log; `failed` when the run ended with an error.
  virtual void finish_run(bool failed, std::stop_token stop) = 0;
};

}  // namespace norva::chat
