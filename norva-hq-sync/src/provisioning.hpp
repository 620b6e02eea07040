// The kit side of a sync: running it and storing what it provisions, and the HQ status keys of
// the runtime state.
//
// Provider keys are never written as plain runtime-state rows: the provisioned secrets (the
// execution key under "anthropic_api_key" among them) are kept only as a sealed-v1 record under
// "provisioned_secrets_sealed", as HQ sealed them, or sealed here with the install token when HQ
// sent them plain. The runtime-state store serialises its own statements; the kit state lock is
// held only to drop the cache of opened secrets, after the store changed, never across store
// work or HTTP.
#pragma once

#include <string_view>

#include "norva-hq-sync/src/client.hpp"
#include "norva-hq-sync/src/records.hpp"

namespace norva::sdk {
class NorvaKit;
struct KitState;
}  // namespace norva::sdk

namespace norva::hq_sync {

// Runs one sync with `client` (build_hq_client_default when null) and stores what it
// provisions. Throws SdkError HqSync for an HqSyncError of the sync, the store's kit error for
// a failed store.
HqSyncResult refresh_provisioned_secrets(sdk::NorvaKit& kit, const SyncConfigRequest& request,
                                         const HqClient* client = nullptr);

// Stores the result's secrets (sealed) when it carries an execution key; clears the
// provisioned key when the result deauthorises. Throws SdkError (RuntimeState,
// RuntimeStateDisabled, PoisonedLock).
void store_provisioned_keys(sdk::NorvaKit& kit, const HqSyncResult& result,
                            std::string_view install_token);

// Writes every field the patch carries (a null as a null value), in the status key order, with
// one update time. Throws SdkError.
void write_hq_sync_status(sdk::NorvaKit& kit, const RuntimeStatePatch& patch);
// Applies a sync's update: the patch, and the stored execution key's change.
void apply_hq_sync_status_update(sdk::NorvaKit& kit, const HqSyncStatusUpdate& update);
// Throws SdkError.
HqSyncStatus read_hq_sync_status(sdk::NorvaKit& kit);

// Drops the opened provisioned secrets cached in the kit state (under its lock, for the swap
// alone).
void clear_provisioned_secrets(sdk::NorvaKit& kit);

}  // namespace norva::hq_sync
