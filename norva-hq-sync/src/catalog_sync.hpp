// The catalog side of a sync (hqSync.syncNow, readiness): picks the fingerprint to present, forces
// a download for an empty catalog when asked, runs the provisioning refresh, installs the
// downloaded database unless HQ rejected or withdrew the install, records the HQ status and
// removes the download folder. Blocks the calling thread; the stores serialise the status read and
// write, the bootstrap listing and the installation themselves.
#pragma once

#include "norva-hq-sync/src/client.hpp"
#include "norva-hq-sync/src/records.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::hq_sync {

// Throws SdkError: HqSync for a failed sync (nothing installed or written), or the status
// write's error.
InstallReply sync_catalog_config(sdk::NorvaKit& kit, const SyncNowRequest& request,
                                 const HqClient* client = nullptr);

}  // namespace norva::hq_sync
