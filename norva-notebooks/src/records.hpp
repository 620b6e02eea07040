// The records of the notebook families (`notebooks`, `notebook`, `notebookDb`,
// `featureNotebooks`): their parameters, the notebook summary and the JSON forms of the notebook
// index's records, and the two HQ replies about feature notebooks.
//
// Every record is read and written through its norva-json field table (record_desc below);
// replies keep the key order of their tables, compact.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "norva-json/src/record_fwd.hpp"
#include "norva-json/src/value.hpp"
#include "norva-notebook-file/src/records.hpp"
#include "norva-notebook-index/src/records.hpp"
#include "norva-notebooks/src/status.hpp"
#include "norva-sdk/src/hq/connection.hpp"

// The JSON forms of the notebook index's records, as the `notebooks` family writes (and, for the
// path and the preference update, reads) them. Declared in the index's namespace, where the
// record engine looks for them.
namespace norva::notebook_index {

// "id", "name", "parentId" (null at the top level), "sortOrder", "createdAt".
const json::RecordDesc& record_desc(const NotebookFolder*);
// "folderId", "notebookId", "addedAt".
const json::RecordDesc& record_desc(const FolderItem*);
// "notebookId", "isStarred", "colorAccent" (or null), "sortOrder", "trashedAt" (or null),
// "updatedAt".
const json::RecordDesc& record_desc(const NotebookPreferences*);
// The record RegisterNotebookPathInput: "notebookId", "filePath", "isExternal".
const json::RecordDesc& record_desc(const NotebookStorageEntry*);
// The record NotebookProductId: "notebookId", "productId" (or null).
const json::RecordDesc& record_desc(const RegistryProductId*);
// "isStarred", "colorAccent", "sortOrder", each may be left out; a colorAccent of null clears
// the accent, a missing one keeps it.
const json::RecordDesc& record_desc(const NotebookPreferenceUpdate*);

}  // namespace norva::notebook_index

namespace norva::notebooks {

using HqConnection = sdk::HqConnection;
using notebook_index::FolderItem;
using notebook_index::NotebookFolder;
using notebook_index::NotebookPreferences;
using notebook_index::NotebookPreferenceUpdate;
using RegisterNotebookPathInput = notebook_index::NotebookStorageEntry;
using NotebookProductId = notebook_index::RegistryProductId;

// One notebook as the families return it (notebooks.list, notebooks.get, notebooks.create,
// notebooks.import, notebook.meta).
struct NotebookSummary {
  std::string id;
  std::string name;
  sdk::PackageStatus status = sdk::PackageStatus::Staging;
  int64_t file_count = 0;  // artifacts of type "uploaded-file"
  int64_t page_count = 0;  // the sum of their page counts
  int64_t processed_pages = 0;
  int64_t document_count = 0;  // artifacts of type "staged-pdf"
  bool running_workflow = false;
  std::string created_at;
  std::string updated_at;
  std::string db_path;  // the display text of the file's path
  std::map<std::string, std::string> metadata;
  // Filled only on request; without it the key is not written.
  std::optional<notebook_file::NotebookStats> stats = std::nullopt;
  // Not written: a count, the running-workflow test or the statistics could not be read.
  bool partial = false;
};
const json::RecordDesc& record_desc(const NotebookSummary*);

// The statistics kept in a listing cache row: the file stamp they were read at and the figures.
struct CachedStats {
  int64_t mtime_ns = 0;
  int64_t len = 0;
  notebook_file::NotebookStats stats;
};
const json::RecordDesc& record_desc(const CachedStats*);

// notebook.*, notebooks.get and every notebook-scoped method that needs nothing else
struct NotebookIdParams {
  std::string notebook_id;
};
// processing.autoProcess (streamed): the same field under the record's own name
struct AutoProcessParams {
  std::string notebook_id;
};
// notebooks.import
struct ImportNotebookParams {
  std::string source_path;
  bool copy = false;
};
// notebooks.createFolder
struct CreateFolderParams {
  std::string name;
  std::optional<std::string> parent_id;
};
// notebooks.renameFolder
struct RenameFolderParams {
  std::string id;
  std::string name;
};
// notebooks.moveFolder
struct MoveFolderParams {
  std::string id;
  std::optional<std::string> new_parent_id;
};
// notebooks.reorderFolders
struct ReorderFoldersParams {
  std::vector<std::string> ordered_ids;
};
// notebooks.addToFolder, notebooks.removeFromFolder
struct FolderNotebookParams {
  std::string folder_id;
  std::string notebook_id;
};
// notebooks.setStarred
struct SetStarredParams {
  std::string notebook_id;
  bool starred = false;
};
// notebooks.updatePreference
struct UpdatePreferenceParams {
  std::string notebook_id;
  NotebookPreferenceUpdate update;
};
// notebooks.registerNotebookPath
struct RegisterNotebookPathParams {
  RegisterNotebookPathInput input;
};
// notebooks.findByFilePath
struct FilePathParams {
  std::string file_path;
};
// notebooks.setNotebookProductId, notebooks.setNotebookProductIdIfNull
struct NotebookProductIdParams {
  std::string notebook_id;
  std::string product_id;
};

const json::RecordDesc& record_desc(const NotebookIdParams*);
const json::RecordDesc& record_desc(const AutoProcessParams*);
const json::RecordDesc& record_desc(const ImportNotebookParams*);
const json::RecordDesc& record_desc(const CreateFolderParams*);
const json::RecordDesc& record_desc(const RenameFolderParams*);
const json::RecordDesc& record_desc(const MoveFolderParams*);
const json::RecordDesc& record_desc(const ReorderFoldersParams*);
const json::RecordDesc& record_desc(const FolderNotebookParams*);
const json::RecordDesc& record_desc(const SetStarredParams*);
const json::RecordDesc& record_desc(const UpdatePreferenceParams*);
const json::RecordDesc& record_desc(const RegisterNotebookPathParams*);
const json::RecordDesc& record_desc(const FilePathParams*);
const json::RecordDesc& record_desc(const NotebookProductIdParams*);

// notebooks.deleteFolder
struct IdParams {
  std::string id;
};
// notebooks.listFolderItems
struct FolderIdParams {
  std::string folder_id;
};
// notebooks.create
struct CreateNotebookParams {
  std::string name;
  std::optional<std::string> product_id;
};

struct ScanFolderInputFile {
  std::string name;
  std::string ext;
  uint64_t size_bytes = 0;
};
struct ScanFolderInput {
  std::string folder_name;
  std::optional<std::string> folder_path;  // may be left out; the array form still needs it
  std::vector<ScanFolderInputFile> files;
};
struct ScanFoldersInput {
  std::vector<ScanFolderInput> folders;
  std::vector<std::string> existing_notebook_names;
};
// notebooks.scanFolders
struct ScanFoldersParams {
  ScanFoldersInput input;
};

struct RegisterNotebookIndexEntryInput {
  std::string notebook_id;
  std::string product_id;
  std::string title;
  std::string file_path;
  bool is_external = false;
};
// notebooks.registerIndexEntry
struct RegisterNotebookIndexEntryParams {
  RegisterNotebookIndexEntryInput input;
};

// notebook.rename
struct RenameNotebookParams {
  std::string notebook_id;
  std::string name;
};
// notebook.export
struct ExportNotebookParams {
  std::string notebook_id;
  std::string dest_path;
};
// The meta row that notebook.saveMeta writes; the two times default to now.
struct SaveNotebookMetaInput {
  std::string name;
  sdk::PackageStatus status = sdk::PackageStatus::Staging;
  int64_t file_count = 0;
  int64_t page_count = 0;
  int64_t processed_pages = 0;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
};
// notebook.saveMeta
struct SaveNotebookMetaParams {
  std::string notebook_id;
  SaveNotebookMetaInput input;
};
// notebook.setMetadata
struct SetNotebookMetadataParams {
  std::string notebook_id;
  std::string key;
  std::string value;
};
// notebook.setMetadataEntries
struct SetNotebookMetadataEntriesParams {
  std::string notebook_id;
  std::map<std::string, std::string> entries;
};
// notebook.removeMetadata
struct RemoveNotebookMetadataParams {
  std::string notebook_id;
  std::string key;
};
// A new status of a notebook: processed pages kept and the time now when left out.
struct NotebookStatusUpdate {
  sdk::PackageStatus status = sdk::PackageStatus::Staging;
  std::optional<int64_t> processed_pages;
  std::optional<std::string> updated_at;
};
// notebook.updateStatus
struct UpdateNotebookStatusParams {
  std::string notebook_id;
  NotebookStatusUpdate update;
};

const json::RecordDesc& record_desc(const RenameNotebookParams*);
const json::RecordDesc& record_desc(const ExportNotebookParams*);
const json::RecordDesc& record_desc(const SaveNotebookMetaInput*);
const json::RecordDesc& record_desc(const SaveNotebookMetaParams*);
const json::RecordDesc& record_desc(const SetNotebookMetadataParams*);
const json::RecordDesc& record_desc(const SetNotebookMetadataEntriesParams*);
const json::RecordDesc& record_desc(const RemoveNotebookMetadataParams*);
const json::RecordDesc& record_desc(const NotebookStatusUpdate*);
const json::RecordDesc& record_desc(const UpdateNotebookStatusParams*);

// The model usage of one source and model (notebook.usageTotals).
struct SourceUsage {
  std::string source;
  std::string model;
  int64_t calls = 0;
  int64_t errors = 0;
  int64_t input_tokens = 0;
  int64_t output_tokens = 0;
  int64_t cache_read_tokens = 0;
  int64_t cache_write_tokens = 0;
  int64_t images = 0;
  int64_t total_latency_ms = 0;  // over the calls whose latency is known
};
const json::RecordDesc& record_desc(const SourceUsage*);

// The answer of a query on a notebook's database: column names and rows of values.
struct SqlQueryResult {
  std::vector<std::string> columns;
  std::vector<std::vector<json::Value>> rows;
};
const json::RecordDesc& record_desc(const SqlQueryResult*);

// notebookDb.rawQuery
struct NotebookDbRawQueryParams {
  std::string notebook_id;
  std::string sql;
  std::vector<json::Value> params;
};
// notebookDb.queryView
struct NotebookDbQueryViewParams {
  std::string notebook_id;
  std::string view_name;
  std::string user_sql;
  std::vector<json::Value> params;
};

// One entry of HQ's feature-notebook catalog.
struct FeatureNotebookCatalogEntry {
  std::string kind;
  std::string access_key;
  std::string name;
  std::string description;
  std::string revision;
  std::string schema_version;
  std::string required_tool_profile;
  int64_t size_bytes = 0;
  std::string min_app_version;
  std::string published_at;
};
// HQ's answer to "GET /feature-notebooks" (text input).
struct Listing {
  std::vector<FeatureNotebookCatalogEntry> features;
};
// HQ's answer to "GET /feature-notebooks/:key" (text input, object form only).
struct ResolvedFeatureNotebook {
  FeatureNotebookCatalogEntry entry;  // the other members
  std::string visibility;
  std::string download_url;
  std::string sha256;
  std::string plaintext_sha256;
  std::string signature;
  std::string signer_key_id;
  std::string content_key;
};
// featureNotebooks.resolve (object form only)
struct FeatureCatalogKeyParams {
  std::string access_key;
  HqConnection hq;  // the other members
};

const json::RecordDesc& record_desc(const IdParams*);
const json::RecordDesc& record_desc(const FolderIdParams*);
const json::RecordDesc& record_desc(const CreateNotebookParams*);
const json::RecordDesc& record_desc(const ScanFolderInputFile*);
const json::RecordDesc& record_desc(const ScanFolderInput*);
const json::RecordDesc& record_desc(const ScanFoldersInput*);
const json::RecordDesc& record_desc(const ScanFoldersParams*);
const json::RecordDesc& record_desc(const RegisterNotebookIndexEntryInput*);
const json::RecordDesc& record_desc(const RegisterNotebookIndexEntryParams*);
const json::RecordDesc& record_desc(const NotebookDbRawQueryParams*);
const json::RecordDesc& record_desc(const NotebookDbQueryViewParams*);
const json::RecordDesc& record_desc(const FeatureNotebookCatalogEntry*);
const json::RecordDesc& record_desc(const Listing*);
const json::RecordDesc& record_desc(const ResolvedFeatureNotebook*);
const json::RecordDesc& record_desc(const FeatureCatalogKeyParams*);

}  // namespace norva::notebooks
