#include "norva-hq-sync/src/families/feature_notebooks.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <mutex>
#include <set>

#include "norva-chat/src/agent_profiles.hpp"
#include "norva-dispatch/src/error_translation.hpp"
#include "norva-dispatch/src/facade_reply.hpp"
#include "norva-dispatch/src/replies.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-hq-sync/src/client.hpp"
#include "norva-hq-sync/src/download.hpp"
#include "norva-hq-sync/src/error.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-json/src/text.hpp"
#include "norva-notebooks/src/errors.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-notebooks/src/notebook_ops.hpp"
#include "norva-notebooks/src/service.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::hq_sync {

namespace {

constexpr std::string_view kKindKey = "norva.feature.kind";
constexpr std::string_view kSchemaVersionKey = "norva.feature.schemaVersion";
constexpr std::string_view kToolProfileKey = "norva.feature.requiredToolProfile";
constexpr std::string_view kDisplayNameKey = "norva.feature.displayName";
constexpr std::string_view kDescriptionKey = "norva.feature.description";
constexpr std::string_view kCoverageKey = "norva.feature.coverage";
constexpr std::string_view kRevisionKey = "norva.feature.revision";
constexpr std::string_view kImportedAtKey = "norva.feature.importedAt";
constexpr std::string_view kVisibilityKey = "norva.visibility";

// Installs (imports and adoptions) run one at a time in the process.
std::mutex& feature_notebook_import_lock() {
  static NoDestructor<std::mutex> lock;
  return *lock;
}

const std::string* find(const std::map<std::string, std::string>& metadata, std::string_view key) {
  auto it = metadata.find(std::string(key));
  return it == metadata.end() ? nullptr : &it->second;
}

std::string trimmed(const std::map<std::string, std::string>& metadata, std::string_view key) {
  const std::string* value = find(metadata, key);
  return value == nullptr ? std::string() : std::string(json::trim_unicode(*value));
}

std::string stored(const std::map<std::string, std::string>& metadata, std::string_view key) {
  const std::string* value = find(metadata, key);
  return value == nullptr ? std::string() : *value;
}

std::optional<notebooks::NotebookSummary> find_summary(sdk::NorvaKit& kit, std::string_view id) {
  for (notebooks::NotebookSummary& summary : notebooks::NotebooksService(kit).list()) {
    if (summary.id == id) return std::move(summary);
  }
  return std::nullopt;
}

notebooks::NotebookSummary require_summary(sdk::NorvaKit& kit, std::string_view id) {
  std::optional<notebooks::NotebookSummary> summary = find_summary(kit, id);
  if (!summary) {
    throw sdk::SdkError::with_text(sdk::SdkErrorKind::FeatureNotebook,
                                   fmt::format("Notebook '{}' not found after import.", id));
  }
  return std::move(*summary);
}

std::string not_a_feature_notebook_message() {
  return fmt::format("This notebook is not a feature notebook. It must declare {}, {}, {}, and {}.",
                     kKindKey, kDisplayNameKey, kSchemaVersionKey, kToolProfileKey);
}

bool is_active(const FeatureNotebookInfo& info) {
  return info.schema_version == "2" && chat::profile_names(info.required_tool_profile).has_value();
}

// ---- handlers --------------------------------------------------------------------------------

std::string list(dispatch::Call& call) {
  std::vector<InstalledFeatureNotebook> out;
  for (auto& [summary, info] : list_installed_feature_notebooks(call.kit)) {
    out.push_back(feature_notebook_entry(summary, std::move(info)));
  }
  return dispatch::reply(out);
}

std::string adopt(dispatch::Call& call) {
  auto p = json::parse_params<notebooks::NotebookIdParams>(call.params);
  std::lock_guard hold(feature_notebook_import_lock());
  return dispatch::reply(adopt_feature_notebook(call.kit, p.notebook_id));
}

std::string import_file(dispatch::Call& call) {
  auto p = json::parse_params<ImportFeatureNotebookParams>(call.params);
  std::lock_guard hold(feature_notebook_import_lock());
  notebooks::NotebooksService service(call.kit);
  std::set<std::string> registered_before;
  for (const notebooks::NotebookSummary& summary : service.list()) {
    registered_before.insert(summary.id);
  }
  const notebooks::NotebookSummary imported = service.import_file(p.file_path, true);
  std::optional<FeatureNotebookInstallResult> result =
      adopt_feature_notebook(call.kit, imported.id);
  if (!result) {
    // Only a copy this import made is removed; a notebook that was registered before stays.
    if (!registered_before.contains(imported.id)) {
      try {
        service.delete_notebook(imported.id);
      } catch (const std::exception&) {
      }
    }
    throw sdk::SdkError::with_text(sdk::SdkErrorKind::FeatureNotebook,
                                   not_a_feature_notebook_message());
  }
  return dispatch::reply(*result);
}

std::string remove(dispatch::Call& call) {
  auto p = json::parse_params<FeatureNotebookIdParams>(call.params);
  bool installed = false;
  for (const auto& [summary, info] : list_installed_feature_notebooks(call.kit)) {
    installed = installed || summary.id == p.id;
  }
  if (!installed) {
    throw sdk::SdkError::with_text(sdk::SdkErrorKind::FeatureNotebook,
                                   fmt::format("Feature notebook '{}' is not installed.", p.id));
  }
  notebooks::NotebooksService(call.kit).delete_notebook(p.id);
  return dispatch::reply_null();
}

// ---- HQ's catalog --------------------------------------------------------------------------

// GET of `path` under the connection's HQ address: the body, or none for a 404.
std::optional<std::string> hq_get(const notebooks::HqConnection& hq, std::string_view path,
                                  std::string_view label, platform::Env& env) {
  if (catalog_url_refusal(hq.proxy_url)) throw HqSyncError::catalog_url();
  const HqClient client = build_hq_client_default(env);
  return hq_get_json(client, hq_endpoint(hq.proxy_url, path), hq.norva_api_key, hq.timeout_ms,
                     label);
}

template <class T>
T decode_hq(const std::string& body) {
  try {
    return json::parse_params<T>(body);
  } catch (const json::Error& e) {
    throw HqSyncError::json(e.what());
  }
}

std::string catalog(dispatch::Call& call) {
  auto hq = json::parse_params<notebooks::HqConnection>(call.params);
  constexpr std::string_view kLabel = "GET /feature-notebooks";
  std::optional<std::string> body = hq_get(hq, "/feature-notebooks", kLabel, call.kit.env());
  if (!body) {
    throw HqSyncError::http(std::string(kLabel), 404,
                            "feature-notebook catalog not found on this HQ");
  }
  // HQ answers {"features": [...]}; a bare list of entries, which earlier HQs sent, is read too.
  // A body that is neither fails with the reader's text for the listing.
  try {
    return dispatch::reply(decode_hq<notebooks::Listing>(*body).features);
  } catch (const HqSyncError&) {
    const std::string_view text = json::trim_unicode(*body);
    if (!text.starts_with('[')) throw;
    const std::exception_ptr listing_error = std::current_exception();
    try {
      return dispatch::reply(
          json::parse_params<std::vector<notebooks::FeatureNotebookCatalogEntry>>(*body));
    } catch (const json::Error&) {
      std::rethrow_exception(listing_error);
    }
  }
}

std::string resolve(dispatch::Call& call) {
  auto p = json::parse_params<notebooks::FeatureCatalogKeyParams>(call.params);
  std::optional<std::string> body =
      hq_get(p.hq, "/feature-notebooks/" + percent_encode_segment(p.access_key),
             "GET /feature-notebooks/:key", call.kit.env());
  if (!body) return dispatch::reply_null();
  return dispatch::reply(decode_hq<notebooks::ResolvedFeatureNotebook>(*body));
}

// The download address resolved against the HQ address (a path is HQ's own); an absolute one
// stays as it is. The HQ address is checked before anything is sent.
std::string resolve_download_url(std::string_view hq_address, std::string_view url) {
  if (catalog_url_refusal(hq_address)) throw HqSyncError::catalog_url();
  const std::string base = std::string(trim_trailing_slashes(hq_address)) + "/";
  CURLU* handle = curl_url();
  if (handle == nullptr) throw HqSyncError::network("bad download url: out of memory");
  std::string resolved;
  CURLUcode code = curl_url_set(handle, CURLUPART_URL, base.c_str(), 0);
  if (code != CURLUE_OK) {
    curl_url_cleanup(handle);
    throw HqSyncError::network(fmt::format("bad HQ url: {}", curl_url_strerror(code)));
  }
  code = curl_url_set(handle, CURLUPART_URL, std::string(url).c_str(), 0);
  char* full = nullptr;
  if (code == CURLUE_OK) code = curl_url_get(handle, CURLUPART_URL, &full, 0);
  if (code == CURLUE_OK) resolved = full;
  curl_free(full);
  curl_url_cleanup(handle);
  if (code != CURLUE_OK) {
    throw HqSyncError::network(fmt::format("bad download url: {}", curl_url_strerror(code)));
  }
  return resolved;
}

std::optional<dispatch::BytesReply> download(dispatch::Call& call) {
  auto p = json::parse_params<FeatureDownloadParams>(call.params);
  const HqClient client = build_hq_client_default(call.kit.env());
  DownloadTarget target;
  target.hq_address = p.hq.proxy_url;
  target.token = p.hq.norva_api_key;
  const std::string url = resolve_download_url(p.hq.proxy_url, p.download_url);
  target.url = url;
  target.kind = "feature notebook";
  target.label = "GET <feature notebook object>";
  target.limit = 1073741824;
  target.timeout_ms = 600000;
  std::string body = download_from_hq(target, client);
  return dispatch::BytesReply{"{}", std::vector<uint8_t>(body.begin(), body.end())};
}

constexpr dispatch::Method kMethods[] = {
    {"featureNotebooks.catalog", catalog},    {"featureNotebooks.resolve", resolve},
    {"featureNotebooks.list", list},          {"featureNotebooks.adopt", adopt},
    {"featureNotebooks.import", import_file}, {"featureNotebooks.remove", remove},
};

constexpr dispatch::BytesMethod kBytesMethods[] = {
    {"featureNotebooks.download", download},
};

std::optional<sdk::SdkError> translate_feature_errors(const std::exception_ptr& error) {
  if (auto mapped = dispatch::Wraps<HqSyncError, sdk::SdkErrorKind::HqSync>::apply(error)) {
    return mapped;
  }
  return notebooks::translate_notebooks_service_errors(error);
}

}  // namespace

const json::RecordDesc& record_desc(const FeatureNotebookInfo*) {
  using F = FeatureNotebookInfo;
  static const NoDestructor<json::RecordDesc> d(json::record<F>(
      "FeatureNotebookInfo", {
                                 json::field<&F::kind>("kind"),
                                 json::field<&F::name>("name"),
                                 json::field<&F::description>("description"),
                                 json::field<&F::coverage>("coverage"),
                                 json::field<&F::revision>("revision"),
                                 json::field<&F::schema_version>("schemaVersion"),
                                 json::field<&F::required_tool_profile>("requiredToolProfile"),
                             }));
  return *d;
}

const json::RecordDesc& record_desc(const InstalledFeatureNotebook*) {
  using F = InstalledFeatureNotebook;
  static const NoDestructor<json::RecordDesc> d(
      json::record<F>("InstalledFeatureNotebook", {
                                                      json::field<&F::id>("id"),
                                                      json::field<&F::info>("", json::flatten),
                                                      json::field<&F::imported_at>("importedAt"),
                                                      json::field<&F::active>("active"),
                                                  }));
  return *d;
}

const json::RecordDesc& record_desc(const FeatureNotebookInstallResult*) {
  using F = FeatureNotebookInstallResult;
  static const NoDestructor<json::RecordDesc> d(
      json::record<F>("FeatureNotebookInstallResult", {
                                                          json::field<&F::notebook>("notebook"),
                                                          json::field<&F::feature>("feature"),
                                                          json::field<&F::replaced>("replaced"),
                                                      }));
  return *d;
}

const json::RecordDesc& record_desc(const ImportFeatureNotebookParams*) {
  static const NoDestructor<json::RecordDesc> d(json::record<ImportFeatureNotebookParams>(
      "ImportFeatureNotebookParams",
      {json::field<&ImportFeatureNotebookParams::file_path>("filePath")}));
  return *d;
}

const json::RecordDesc& record_desc(const FeatureNotebookIdParams*) {
  static const NoDestructor<json::RecordDesc> d(json::record<FeatureNotebookIdParams>(
      "FeatureNotebookIdParams", {json::field<&FeatureNotebookIdParams::id>("id")}));
  return *d;
}

const json::RecordDesc& record_desc(const FeatureDownloadParams*) {
  static const NoDestructor<json::RecordDesc> d(json::record<FeatureDownloadParams>(
      "FeatureDownloadParams", {
                                   json::field<&FeatureDownloadParams::download_url>("downloadUrl"),
                                   json::field<&FeatureDownloadParams::hq>("", json::flatten),
                               }));
  return *d;
}

std::optional<FeatureNotebookInfo> feature_notebook_fields(const notebooks::NotebookSummary& nb) {
  FeatureNotebookInfo info;
  info.kind = trimmed(nb.metadata, kKindKey);
  info.schema_version = trimmed(nb.metadata, kSchemaVersionKey);
  info.required_tool_profile = trimmed(nb.metadata, kToolProfileKey);
  if (info.kind.empty() || info.schema_version.empty() || info.required_tool_profile.empty()) {
    return std::nullopt;
  }
  info.name = trimmed(nb.metadata, kDisplayNameKey);
  if (info.name.empty()) info.name = nb.name;
  info.description = stored(nb.metadata, kDescriptionKey);
  info.coverage = stored(nb.metadata, kCoverageKey);
  info.revision = stored(nb.metadata, kRevisionKey);
  return info;
}

InstalledFeatureNotebook feature_notebook_entry(const notebooks::NotebookSummary& nb,
                                                FeatureNotebookInfo info) {
  InstalledFeatureNotebook entry;
  entry.id = nb.id;
  entry.active = is_active(info);
  const std::string* imported_at = find(nb.metadata, kImportedAtKey);
  entry.imported_at = imported_at != nullptr ? *imported_at : nb.updated_at;
  entry.info = std::move(info);
  return entry;
}

std::vector<std::pair<notebooks::NotebookSummary, FeatureNotebookInfo>>
list_installed_feature_notebooks(sdk::NorvaKit& kit) {
  std::vector<std::pair<notebooks::NotebookSummary, FeatureNotebookInfo>> out;
  for (notebooks::NotebookSummary& summary : notebooks::NotebooksService(kit).list()) {
    if (std::optional<FeatureNotebookInfo> info = feature_notebook_fields(summary)) {
      out.emplace_back(std::move(summary), std::move(*info));
    }
  }
  return out;
}

std::optional<FeatureNotebookInstallResult> adopt_feature_notebook(sdk::NorvaKit& kit,
                                                                   std::string_view id) {
  const notebooks::NotebookSummary summary = require_summary(kit, id);
  std::optional<FeatureNotebookInfo> info = feature_notebook_fields(summary);
  if (!info) return std::nullopt;
  const std::map<std::string, std::string> entries = {
      {std::string(kKindKey), info->kind},
      {std::string(kDisplayNameKey), info->name},
      {std::string(kDescriptionKey), info->description},
      {std::string(kSchemaVersionKey), info->schema_version},
      {std::string(kToolProfileKey), info->required_tool_profile},
      {std::string(kCoverageKey), info->coverage},
      {std::string(kRevisionKey), info->revision},
      {std::string(kImportedAtKey), platform::format_utc_millis(kit.env().now())},
      {std::string(kVisibilityKey), "feature"},
  };
  notebooks::set_notebook_metadata_entries(notebooks::bind_notebook_handle(kit, summary.id),
                                           entries, kit.env());
  std::vector<std::string> others;
  for (const auto& [installed, installed_info] : list_installed_feature_notebooks(kit)) {
    if (installed_info.kind == info->kind && installed.id != summary.id) {
      others.push_back(installed.id);
    }
  }
  notebooks::NotebooksService service(kit);
  for (const std::string& other : others) {
    try {
      service.delete_notebook(other);
    } catch (const std::exception&) {
      // A notebook that cannot be removed now stays; the install goes on.
    }
  }
  return FeatureNotebookInstallResult{require_summary(kit, summary.id), std::move(*info),
                                      !others.empty()};
}

bool compare_feature_imported_at(const std::map<std::string, std::string>& a,
                                 const std::map<std::string, std::string>& b) {
  return stored(a, kImportedAtKey) > stored(b, kImportedAtKey);
}

std::string percent_encode_segment(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

const dispatch::FamilyTable kFeatureNotebooksFamily{.name = "featureNotebooks",
                                                    .json = kMethods,
                                                    .bytes = kBytesMethods,
                                                    .translate = translate_feature_errors};

}  // namespace norva::hq_sync
