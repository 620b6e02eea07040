// The hqSync family: health, syncNow, syncConfig and checkCatalogUrl.
#include <fmt/format.h>

#include "norva-dispatch/src/error_translation.hpp"
#include "norva-dispatch/src/replies.hpp"
#include "norva-hq-sync/src/catalog_sync.hpp"
#include "norva-hq-sync/src/client.hpp"
#include "norva-hq-sync/src/error.hpp"
#include "norva-hq-sync/src/families/records.hpp"
#include "norva-hq-sync/src/families/runtime.hpp"
#include "norva-hq-sync/src/provisioning.hpp"
#include "norva-hq-sync/src/records.hpp"
#include "norva-json/src/record.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-runtime-state/src/error.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::hq_sync {

namespace {

std::string health(dispatch::Call& call) {
  auto p = json::parse_params<HealthParams>(call.params);
  const HqClient client = build_hq_client(RetrySchedule{{}, false}, call.kit.env());
  // Checked before any request is sent, so a refused address is reported as an error and never
  // contacted.
  if (catalog_url_refusal(p.url)) throw HqSyncError::catalog_url();
  // There is no lower or upper bound besides this: 0 becomes 5000, while 1 stays 1.
  const uint64_t timeout_ms = p.timeout_ms == 0 ? 5000 : p.timeout_ms;
  const std::string url = hq_endpoint(p.url, "/healthz");
  const uint16_t status = hq_get_status(client, url, timeout_ms);
  // Both ends count: 200, 204 and 299 reply true, 302 and 503 reply false. An exception from the
  // request is not caught here, so it reaches the caller as an error and not as false.
  return dispatch::reply(status >= 200 && status <= 299);
}

std::string sync_now(dispatch::Call& call) {
  auto p = json::parse_params<SyncNowRequest>(call.params);
  // The result goes back as it is, without dispatch::reply, so it must already be the reply's JSON
  // text.
  return install_reply_json(sync_catalog_config(call.kit, p));
}

std::string sync_config(dispatch::Call& call) {
  auto p = json::parse_params<SyncConfigParams>(call.params);
  // The request sits one level down, under "request", whereas syncNow's parameters are the request
  // itself.
  return dispatch::reply(refresh_provisioned_secrets(call.kit, p.request));
}

std::string check_catalog_url(dispatch::Call& call) {
  auto p = json::parse_params<CheckCatalogUrlParams>(call.params);
  // Replies with the refusal itself where health throws; an empty result means the address was
  // accepted.
  return dispatch::reply(catalog_url_refusal(p.url));
}

constexpr dispatch::Method kMethods[] = {
    {"hqSync.health", health},
    {"hqSync.syncNow", sync_now},
    {"hqSync.syncConfig", sync_config},
    {"hqSync.checkCatalogUrl", check_catalog_url},
};

}  // namespace

// Errors of the sync itself and of the runtime-state store keep separate kinds, so a caller can
// tell them apart.
const dispatch::FamilyTable kHqSyncFamily{
    .name = "hqSync",
    .json = kMethods,
    .translate = dispatch::translate_errors<
        dispatch::Wraps<HqSyncError, sdk::SdkErrorKind::HqSync>,
        dispatch::Wraps<runtime_state::RuntimeStateError, sdk::SdkErrorKind::RuntimeState>>};

}  // namespace norva::hq_sync
