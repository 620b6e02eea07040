// One sync with HQ: GET /manifest, GET /config when the configuration changed (unpacked into a
// per-sync folder), GET /api-key (its secrets opened with the install token); and the update of
// the runtime state's HQ status keys that a result makes.
//
// Each request follows the client's retry schedule against the sync's one deadline. /manifest
// and /api-key answers are read under 1 MiB, /config under the manifest's size_bytes and never
// over 1 GiB. A redirect is never followed. Blocks the calling thread; holds no lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "norva-hq-sync/src/client.hpp"
#include "norva-hq-sync/src/records.hpp"

namespace norva::hq_sync {

inline constexpr uint64_t kApiAnswerLimit = 1024 * 1024;
inline constexpr uint64_t kConfigArtifactLimit = 1024ULL * 1024 * 1024;

// Runs the sync. Every failure lands in the result's `error` except a config artifact that
// cannot be turned into a database, which throws its HqSyncError (Io or Archive).
HqSyncResult sync_with_hq(const SyncConfigRequest& request, const HqClient& client);

// A result whose only content is `error`.
HqSyncResult failed_sync_result(std::string error);

// "Config sync timed out - proxy may be unreachable" for a Network failure whose text holds
// "timeout" or "deadline", else "Config sync failed: {}".
std::string classify_sync_failure(const HqSyncError& error);

// "%Y-%m-%dT%H:%M:%S.mmmZ" in UTC.
std::string format_sync_timestamp(std::chrono::system_clock::time_point t);

// The status update a result makes at `now`, with an authorisation lease of `lease_ms`
// (negative: in the past). Deauthorises on the result's standing (Rejected, Deprovisioned).
// Throws HqSyncError Time when now plus the lease leaves the representable range.
HqSyncStatusUpdate hq_sync_state_update(const HqSyncResult& result,
                                        std::chrono::system_clock::time_point now,
                                        int64_t lease_ms);

}  // namespace norva::hq_sync
