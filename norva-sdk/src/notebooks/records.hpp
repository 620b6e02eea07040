// Parameter records of the `notebooks`, `notebookDb` and `featureNotebooks` families, and the
// two HQ replies about feature notebooks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "norva-json/src/record.hpp"
#include "norva-sdk/src/hq/connection.hpp"

namespace norva::sdk {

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

}  // namespace norva::sdk
