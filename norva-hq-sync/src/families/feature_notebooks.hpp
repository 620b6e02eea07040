// Feature notebooks are published by HQ to hand the agent a packaged capability (a "kind") along
// with the tool profile that goes with it, recognised by their "norva.feature." metadata. The
// `featureNotebooks` family browses HQ's catalog, resolves an entry to its download details,
// downloads it (callBytesJson), imports a downloaded file, adopts a registered notebook, lists
// the installed ones and removes one. Installing a notebook of a kind removes every other
// installed notebook of that kind.
//
// The family lives beside the HQ client, which it needs for the catalog and the download; the
// notebooks themselves go through the notebooks service.
//
// Threads: any. Imports and adoptions are serialised by one process-wide lock, so two installs
// never interleave their replacement steps.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norva-dispatch/src/family.hpp"
#include "norva-json/src/record_fwd.hpp"
#include "norva-notebooks/src/records.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::hq_sync {

struct FeatureNotebookInfo {
  std::string kind;
  std::string name;
  std::string description;
  std::string coverage;
  std::string revision;
  std::string schema_version;
  std::string required_tool_profile;
};
const json::RecordDesc& record_desc(const FeatureNotebookInfo*);

struct InstalledFeatureNotebook {
  std::string id;
  FeatureNotebookInfo info;  // flattened
  std::string imported_at;
  bool active = false;
};
const json::RecordDesc& record_desc(const InstalledFeatureNotebook*);

struct FeatureNotebookInstallResult {
  notebooks::NotebookSummary notebook;
  FeatureNotebookInfo feature;
  bool replaced = false;
};
const json::RecordDesc& record_desc(const FeatureNotebookInstallResult*);

struct ImportFeatureNotebookParams {
  std::string file_path;
};
const json::RecordDesc& record_desc(const ImportFeatureNotebookParams*);

struct FeatureNotebookIdParams {
  std::string id;
};
const json::RecordDesc& record_desc(const FeatureNotebookIdParams*);

struct FeatureDownloadParams {
  std::string download_url;
  notebooks::HqConnection hq;  // the other members
};
const json::RecordDesc& record_desc(const FeatureDownloadParams*);

// The feature description of a notebook, or none when it is no feature notebook.
std::optional<FeatureNotebookInfo> feature_notebook_fields(const notebooks::NotebookSummary& nb);
// The listing's entry of an installed feature notebook: its `importedAt` the metadata value, else
// the notebook's `updatedAt`; active for schema version "2" with a tool profile the chat engine
// knows.
InstalledFeatureNotebook feature_notebook_entry(const notebooks::NotebookSummary& nb,
                                                FeatureNotebookInfo info);
// The installed feature notebooks, in listing order.
std::vector<std::pair<notebooks::NotebookSummary, FeatureNotebookInfo>>
list_installed_feature_notebooks(sdk::NorvaKit& kit);
// Marks the notebook as the installed feature notebook of its kind and removes the others of
// that kind; none when the notebook is no feature notebook.
std::optional<FeatureNotebookInstallResult> adopt_feature_notebook(sdk::NorvaKit& kit,
                                                                   std::string_view id);
// The ordering of several notebooks claiming one kind: true when `a` comes first (the greater
// "norva.feature.importedAt" text, byte by byte; missing counts as empty).
bool compare_feature_imported_at(const std::map<std::string, std::string>& a,
                                 const std::map<std::string, std::string>& b);
// Every byte but ASCII letters, digits, "-", ".", "_" and "~" as "%XX".
std::string percent_encode_segment(std::string_view text);

extern const dispatch::FamilyTable kFeatureNotebooksFamily;

}  // namespace norva::hq_sync
