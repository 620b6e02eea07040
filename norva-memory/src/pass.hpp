// The memory pass: the gate that decides whether an owner's inbox is folded into topics now,
// the per-owner lease that keeps two passes (of this process or another sharing the workspace)
// from running at once, and the consolidation itself: up to three batches of inbox rows, their
// preferences made into topics directly and their institution facts planned by the model
// (plan_check.hpp), each batch written in one store transaction under a renewed lease.
//
// Every exit of a pass that took the lease gives it back: as a completed pass, or as a
// rejection (an error, or every batch rejected); three rejections in a row pause the owner's
// pass for 24 hours.
//
// Threads: the caller's (a blocking-pool thread); the model call blocks it. The kit's memory lock
// is taken only around store work, never across the model call.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "norva-memory/src/plan_check.hpp"
#include "norva-memory/src/records.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::memory {

inline constexpr std::chrono::minutes kLeaseLength{10};
inline constexpr std::chrono::minutes kIdleTime{10};
inline constexpr int64_t kInboxGateCount = 20;
inline constexpr std::chrono::hours kInboxGateAge{24};
inline constexpr std::chrono::hours kPassInterval{6};
inline constexpr int64_t kRejectionsBeforePause = 3;
inline constexpr std::chrono::hours kPauseLength{24};
inline constexpr uint64_t kFirstBatchSize = 200;
inline constexpr uint64_t kSmallestBatch = 25;
inline constexpr uint64_t kBatchesPerPass = 3;

// A new lease holder: the process id, "@", a new random UUID.
std::string new_lease_token(platform::Env& env);

// Whether the inbox asks for a pass: 20 never-deferred rows, or the oldest older than 24 hours.
bool inbox_gate_open(const InboxCount& inbox, std::chrono::system_clock::time_point now);

// The gate and the pass. Skips (a report with `skipped`): "no owner", "capture off", "paused",
// "not idle", "inbox below the gate", "passed recently", "lease held"; `force` skips the idle,
// inbox and recency checks only. Throws SdkError: PoisonedLock, CatalogDisabled, Catalog, and
// the pass's own errors (after the lease was given back).
MemoryPassReport maybe_run_memory_pass(sdk::NorvaKit& kit, bool force, const PlanModelCall& call,
                                       platform::Env& env);

// The pass itself, for an owner whose lease `token` holds: the report, "lease lost" when the
// lease was taken meanwhile (nothing of that batch is written).
MemoryPassReport consolidate_memory(sdk::NorvaKit& kit, std::string_view owner,
                                    std::string_view token, bool force, const PlanModelCall& call,
                                    platform::Env& env);

// The title of a preference topic by its key: "Answer length", "Answer format", "Ask before
// running", "Calls people", "Rates in", "Names you use", else "Preference".
std::string_view preference_title(std::string_view key) noexcept;

}  // namespace norva::memory
