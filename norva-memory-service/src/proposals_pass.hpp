// The proposals pass: once a local day per owner (unless forced) and only while the workstation
// is idle, it looks back over the last 30 local days of counted tool calls, tool sequences and
// requests and turns what recurs into proposals: a recipe for a sequence seen on 3 days, for a
// request or a tool without quick tools seen on 5, a quick-tool chip for a tool that offers
// quick tools. It also wakes snoozed proposals whose snooze ran out, drops counters older than
// 90 days and keeps at most 50 proposals with their pattern texts.
//
// A pattern is known by its HMAC under the install's suppression key, so one that was proposed
// once (whatever became of the proposal) is never proposed again to that agent.
//
// Two passes of one owner never run at once: the pass holds the owner's "mine" lease, which is
// taken in one write transaction and proven again before anything is written.
//
// Threads: the caller's (a blocking-pool thread). The kit's memory lock is held only around
// store work; the counters are aggregated without it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat-service/src/agents/tool_set.hpp"
#include "norva-memory/src/records.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::memory {

inline constexpr int64_t kWindowDays = 30;
inline constexpr int64_t kRetentionDays = 90;
inline constexpr size_t kSequenceDays = 3;
inline constexpr size_t kRepeatDays = 5;
inline constexpr int64_t kPatternCap = 50;
inline constexpr std::chrono::seconds kMineLease{600};

// The tools of an agent (none when the key no longer names one), and the quick-tool labels of
// a tool in registry order (empty when it has none).
using SnapshotLookup =
    std::function<std::optional<chat_service::AgentToolSnapshot>(std::string_view agent_key)>;
using QuickToolLabels = std::function<std::vector<std::string>(std::string_view tool)>;
struct ProposalLookups {
  SnapshotLookup snapshot;
  QuickToolLabels labels;
};
// The kit's own: agent_tool_snapshot and the quick-tool catalogue of the kit's tools.
ProposalLookups kit_proposal_lookups(sdk::NorvaKit& kit);

// The local calendar date ("%Y-%m-%d") of an instant in `env`'s zone, and of the instant `days`
// whole days back.
std::string local_day(const platform::Env& env, std::chrono::system_clock::time_point instant);
std::string memory_day_window(const platform::Env& env,
                              std::chrono::system_clock::time_point instant, int64_t days);

// The tool is offered to the agent, is not one of the never-counted tools, and is not guarded.
bool counts_for_agent(const chat_service::AgentToolSnapshot& snapshot, std::string_view tool);

// memory_hmac of the owner and "{kind}\0{pattern key}".
std::string proposal_pattern_hmac(std::string_view key, std::string_view owner,
                                  std::string_view kind, std::string_view pattern_key);

// The gate and the pass. Skips: "no owner", "proposals off", "not idle", "ran today", "lease
// held"; the pass itself may end "forgotten mid-pass". `force` skips the idle and once-a-day
// checks. Throws SdkError: PoisonedLock, CatalogDisabled, Catalog, the suppression key's
// errors (after the lease was given back).
MemorySweepReport maybe_run_proposals_pass(sdk::NorvaKit& kit, bool force,
                                           const ProposalLookups& lookups, platform::Env& env);

// The mining, for an owner whose "mine" lease `holder` holds since `start` (read from `env`,
// whose zone gives the days of the window).
MemorySweepReport build_proposals(sdk::NorvaKit& kit, std::string_view owner,
                                  std::string_view holder, const ProposalLookups& lookups,
                                  const platform::Env& env,
                                  std::chrono::system_clock::time_point start);

}  // namespace norva::memory
