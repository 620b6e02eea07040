#include "norva-hq-sync/src/catalog_sync.hpp"

#include <filesystem>
#include <system_error>

#include "norva-catalog-store/src/error.hpp"
#include "norva-catalog/src/catalog.hpp"
#include "norva-catalog/src/install.hpp"
#include "norva-hq-sync/src/provisioning.hpp"
#include "norva-hq-sync/src/sync.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/log.hpp"
#include "norva-sdk/src/util.hpp"

namespace norva::hq_sync {

namespace {

constexpr std::string_view kLogTarget = "norva_hq_sync::catalog_sync";

bool deauthorises(const HqSyncResult& result) {
  return result.standing == HqStanding::Rejected || result.standing == HqStanding::Deprovisioned;
}

// Whether the HQ catalog holds no active product (an unreadable catalog counts as empty).
bool catalog_needs_bootstrap(sdk::NorvaKit& kit) {
  try {
    sdk::probe_sdk_state_lock(kit.state);
    catalog::CatalogService service(&sdk::require_catalog(kit.stores().catalog), nullptr);
    return service.list_products_with_workflows().empty();
  } catch (const std::exception& e) {
    sdk::log_warn(kLogTarget,
                  "catalog unreadable; forcing a config download rather than trusting the "
                  "fingerprint error={:?}",
                  norva::exception_text(e));
    return true;
  }
}

CatalogInstallOutcome install_replica(sdk::NorvaKit& kit, const std::filesystem::path& replica) {
  try {
    try {
      sdk::probe_sdk_state_lock(kit.state);
      return {catalog::install_catalog(sdk::require_catalog(kit.stores().catalog), replica)};
    } catch (const catalog::CatalogStoreError&) {
      throw sdk::SdkError::wrap(sdk::SdkErrorKind::Catalog, std::current_exception());
    }
  } catch (const sdk::SdkError& e) {
    return {std::string(e.what())};
  }
}

// Removes the folder the download was extracted into, when there is one.
struct DownloadFolder {
  std::optional<std::string> db_path;
  ~DownloadFolder() {
    if (!db_path) return;
    std::error_code ignored;
    const std::filesystem::path folder = std::filesystem::path(*db_path).parent_path();
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }
};

}  // namespace

InstallReply sync_catalog_config(sdk::NorvaKit& kit, const SyncNowRequest& now_request,
                                 const HqClient* client) {
  SyncConfigRequest request = now_request.request;
  if (!request.local_config_sha256) {
    try {
      request.local_config_sha256 = read_hq_sync_status(kit).config_sha256;
    } catch (const std::exception& e) {
      sdk::log_warn(kLogTarget,
                    "runtime state unreadable; syncing without a config fingerprint error={:?}",
                    norva::exception_text(e));
    }
  }
  if (now_request.catalog_bootstrap_if_empty && !request.force_download_config &&
      catalog_needs_bootstrap(kit)) {
    request.force_download_config = true;
  }
  platform::Env& env = client != nullptr ? client->env : kit.env();
  const auto sync_time = env.now();

  InstallReply reply;
  reply.result = refresh_provisioned_secrets(kit, request, client);
  const DownloadFolder download{reply.result.replica_db_path};
  if (!deauthorises(reply.result) && reply.result.replica_db_path) {
    reply.install = install_replica(kit, *reply.result.replica_db_path);
  }

  HqSyncStatusUpdate update;
  try {
    update = hq_sync_state_update(reply.result, sync_time, now_request.auth_lease_ms);
  } catch (const HqSyncError&) {
    throw sdk::SdkError::wrap(sdk::SdkErrorKind::HqSync, std::current_exception());
  }
  // Keep the stored fingerprint in step with whatever configuration is installed now.
  if (!reply.install || !reply.install->installed()) {
    update.patch.config_sha256.reset();
    update.patch.config_version.reset();
  }
  apply_hq_sync_status_update(kit, update);
  return reply;
}

}  // namespace norva::hq_sync
