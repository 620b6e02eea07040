// Bodies still to come.
#include <stdexcept>

#include "norva-hq-sync/src/artifact.hpp"
#include "norva-hq-sync/src/catalog_sync.hpp"
#include "norva-hq-sync/src/client.hpp"
#include "norva-hq-sync/src/download.hpp"
#include "norva-hq-sync/src/provisioning.hpp"
#include "norva-hq-sync/src/secrets.hpp"
#include "norva-hq-sync/src/sync.hpp"

namespace norva::hq_sync {
namespace {
// Throws through HqSyncError::network, so a caller that catches HqSyncError handles it like
// another failed request. Being noreturn, it lets the functions below, which promise a value, end
// without a return statement.
[[noreturn]] void not_built() { throw HqSyncError::network("not built"); }
}  // namespace
std::string download_from_hq(const DownloadTarget&, const HqClient&) { not_built(); }
InstallReply sync_catalog_config(sdk::NorvaKit&, const SyncNowRequest&, const HqClient*) {
  not_built();
}
}  // namespace norva::hq_sync
