/*
 * Mines one owner's stored usage counts for work that recurs and turns it into proposals.
 * maybe_run_proposals_pass decides whether a pass is due and takes a lease; build_proposals then
 * reads the window, aggregates it and forms candidates outside the store callbacks, and writes
 * them in one transaction. The lease is released after the pass whether it returned or threw.
 * Sequences have to be mined before single tools, because the tools they claim are left out of the
 * later step. The same holder token is used to acquire, renew and release the lease.
 */
#include "norva-memory-service/src/proposals_pass.hpp"

#include <exception>
#include <limits>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "norva-chat-service/src/agents/chip_overlay.hpp"
#include "norva-chat-service/src/agents/turn_counting.hpp"
#include "norva-chat/src/context/tool_helpers.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-memory/src/key.hpp"
#include "norva-memory/src/kit_store.hpp"
#include "norva-memory/src/pass.hpp"
#include "norva-memory/src/settings.hpp"
#include "norva-memory/src/words.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-sdk/src/log.hpp"

namespace norva::memory {

namespace {

using Clock = std::chrono::system_clock;
using chat_service::AgentToolSnapshot;

constexpr std::string_view kLogTarget = "norva_memory";
constexpr std::string_view kForgottenMidPass = "forgotten mid-pass";

// A day text "YYYY-MM-DD" as the number YYYYMMDD, which orders as the text does. The counters'
// days are written in that form; a text of another form is counted by its hash, below zero.
int64_t day_number(std::string_view day) {
  int64_t n = 0;
  bool digits = day.size() == 10 && day[4] == '-' && day[7] == '-';
  for (size_t i = 0; digits && i < day.size(); ++i) {
    if (i == 4 || i == 7) continue;
    digits = day[i] >= '0' && day[i] <= '9';
    // A character that is not a digit spoils n, but digits is then false, the loop ends and n is
    // not returned.
    n = n * 10 + (day[i] - '0');
  }
  if (digits) return n;
  // The shift leaves at most 2^63 - 1, so the result still fits int64_t and is negative, apart
  // from the numbers of well-formed days. Equal texts give equal numbers, which is what counting
  // distinct days needs.
  return -1 - static_cast<int64_t>(std::hash<std::string_view>{}(day) >> 1);
}

// What recurred for one grouping key over the window.
struct Aggregate {
  std::set<int64_t> days;
  std::set<std::string> keys;  // tool aggregates: the input keys of their shapes
  std::string last_shape;      // tool aggregates: the shape whose keys were taken last
  uint64_t total = 0;
  std::map<std::string, std::set<int64_t>, std::less<>> by_provider;
  std::string label;  // request aggregates: the label of the latest day
};

void add_row(Aggregate& aggregate, const std::string& provider, const std::string& day,
             int64_t count) {
  const int64_t n = day_number(day);
  // Rows of the same day count as one day while their counts add up: counts 3 and 2 on one day
  // give one day and a total of 5.
  aggregate.days.insert(n);
  // A negative count adds nothing; cast directly it would wrap to a huge unsigned number. Its day
  // is still recorded.
  aggregate.total += static_cast<uint64_t>(std::max<int64_t>(count, 0));
  auto found = aggregate.by_provider.find(provider);
  if (found == aggregate.by_provider.end())
    found = aggregate.by_provider.try_emplace(provider).first;
  found->second.insert(n);
}

// The provider with the most distinct days; the first in byte order on a tie; "" with none.
std::string preferred_provider(const Aggregate& aggregate) {
  std::string best;
  size_t days = 0;
  for (const auto& [provider, seen] : aggregate.by_provider) {
    if (seen.size() > days) {
      best = provider;
      days = seen.size();
    }
  }
  return best;
}

// A JSON array of the texts, in their order.
template <class Texts>
json::Value strings_value(const Texts& values) {
  json::Value list = json::Value::array();
  for (const std::string& value : values) list.as_array()->push_back(json::Value(value));
  return list;
}

// A proposal not yet written. write_candidates adds the id, the pattern HMAC and the times.
struct Candidate {
  std::string agent_key;
  std::string kind;
  std::string pattern_key;
  std::string title;
  std::string provider;
  json::Value evidence;  // an object: its keys are written in byte order
};

// The mining's read of the store: counts made before the aggregation.
struct Loaded {
  uint64_t purged = 0;
  uint64_t woken = 0;
  // Read by propose_sequences. Requests and single tools are not checked against it; for them the
  // result of the insert decides.
  std::set<std::pair<std::string, std::string>> known;  // (agent key, pattern HMAC)
  std::vector<ToolRollupRow> tools;
  std::vector<SequenceRollupRow> sequences;
  std::vector<PatternTallyRow> requests;
};

class Snapshots {
 public:
  explicit Snapshots(const SnapshotLookup& lookup) : lookup_(lookup) {}
  const AgentToolSnapshot* of(const std::string& agent_key) {
    // An empty answer is cached too, so an agent without a snapshot is not looked up again.
    auto [at, fresh] = cache_.try_emplace(agent_key);
    if (fresh && lookup_) at->second = lookup_(agent_key);
    // The pointer leads into a std::map node, so it stays valid while further agents are added.
    return at->second ? &*at->second : nullptr;
  }

 private:
  // Held by reference: the lookup must outlive this cache.
  const SnapshotLookup& lookup_;
  std::map<std::string, std::optional<AgentToolSnapshot>> cache_;
};

}  // namespace

// Both functions capture the kit by reference, so they must not be kept longer than it.
ProposalLookups kit_proposal_lookups(sdk::NorvaKit& kit) {
  ProposalLookups lookups;
  lookups.snapshot = [&kit](std::string_view agent_key) {
    return chat_service::agent_tool_snapshot(kit, agent_key);
  };
  lookups.labels = [&kit](std::string_view tool) -> std::vector<std::string> {
    const chat_service::QuickToolCatalogue& catalogue = chat_service::quick_tool_catalogue(kit);
    auto found = catalogue.find(tool);
    // A tool missing from the catalogue has no labels, which propose_tools takes as the sign to
    // propose a recipe instead of a quick tool.
    return found == catalogue.end() ? std::vector<std::string>{} : found->second;
  };
  return lookups;
}

std::string local_day(const platform::Env& env, Clock::time_point instant) {
  const std::chrono::year_month_day date =
      platform::local_date(instant, env.local_utc_offset(instant));
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

std::string memory_day_window(const platform::Env& env, Clock::time_point instant, int64_t days) {
  return local_day(env, instant - std::chrono::hours(24) * days);
}

bool counts_for_agent(const AgentToolSnapshot& snapshot, std::string_view tool) {
  const std::string name(tool);
  // Judged by the snapshot passed in, so a tool used heavily during the window but absent from the
  // offered set does not count.
  return snapshot.offered.contains(name) && !chat_service::never_counted_tool(tool) &&
         !snapshot.chat_only.contains(name);
}

std::string proposal_pattern_hmac(std::string_view key, std::string_view owner,
                                  std::string_view kind, std::string_view pattern_key) {
  std::string text(kind);
  // The zero byte marks where the kind ends; without it "ab" with "c" and "a" with "bc" would
  // produce the same HMAC input.
  text.push_back('\0');
  text.append(pattern_key);
  return memory_hmac(key, owner, text);
}

namespace {

using AgentName = std::pair<std::string, std::string>;

// The rollups of the window summed per agent and tool, per agent and sequence, and per agent,
// request slug and provider.
struct Aggregates {
  std::map<AgentName, Aggregate> tools;
  std::map<AgentName, Aggregate> sequences;
  // The provider is part of the key here because propose_requests picks one provider per request.
  // Tools and sequences are summed across providers, and by_provider keeps the split for them.
  std::map<std::tuple<std::string, std::string, std::string>, Aggregate> requests;
};

// The mining's read: rollups past retention purged, snoozed proposals due woken, and what the
// window holds.
Loaded load_window(sdk::NorvaKit& kit, const std::string& owner, const std::string& now,
                   const std::string& window_start, const std::string& cutoff) {
  // The purge, the waking and the reads share one store callback, and the purge and waking come
  // first so that the reads see their effect.
  return with_memory_store(kit, [&](MemoryStore& store) {
    Loaded l;
    l.purged = static_cast<uint64_t>(store.purge_rollups_before(owner, cutoff));
    l.woken = static_cast<uint64_t>(store.wake_snoozed_proposals(owner, now));
    for (const MemoryProposal& p : store.list_proposals(owner)) {
      l.known.emplace(p.agent_key, p.pattern_hmac);
    }
    l.tools = store.read_tool_rollups(owner, window_start);
    l.sequences = store.read_sequence_rollups(owner, window_start);
    l.requests = store.read_pattern_tally(owner, window_start);
    return l;
  });
}

Aggregates aggregate_window(const Loaded& loaded) {
  Aggregates out;
  for (const ToolRollupRow& row : loaded.tools) {
    Aggregate& a = out.tools[{row.agent_key, row.tool}];
    add_row(a, row.provider, row.day, row.count);
    // This saves work and does not alter the result: keys is a set, so a shape that returns after
    // another one inserts nothing new.
    if (row.shape == a.last_shape) continue;  // its keys are in already
    a.last_shape = row.shape;
    const size_t colon = row.shape.find(':');
    if (colon == std::string::npos) continue;
    // The keys follow the first colon, separated by commas: "x:a,,b" gives a and b, with the empty
    // piece dropped. A shape without a colon adds no keys.
    for (std::string& input : split_at(std::string_view(row.shape).substr(colon + 1), ',')) {
      if (!input.empty()) a.keys.insert(std::move(input));
    }
  }
  for (const SequenceRollupRow& row : loaded.sequences) {
    add_row(out.sequences[{row.agent_key, row.seq_key}], row.provider, row.day, row.count);
  }
  for (const PatternTallyRow& row : loaded.requests) {
    Aggregate& a = out.requests[{row.agent_key, row.slug, row.provider}];
    add_row(a, row.provider, row.day, row.count);
    // Each row overwrites the label, so the last row read decides it; getting the label of the
    // latest day relies on the rows arriving in day order.
    a.label = row.label;
  }
  return out;
}

// What the candidate steps share: the aggregates, the agents' tool snapshots (each looked up
// once), the proposals already made, and the candidates found so far.
struct Mining {
  // The reference members point at locals of build_proposals, so a Mining must not outlive that
  // call.
  const Aggregates& aggregates;
  const Loaded& loaded;
  Snapshots snapshots;
  const std::string& owner;
  const std::string& key;
  std::vector<Candidate> candidates;
  std::set<AgentName> claimed;  // tools that a sequence candidate covers

  json::Value keys_of(const std::string& agent, const std::string& tool) const {
    auto found = aggregates.tools.find({agent, tool});
    // A tool with no aggregate in the window gets an empty array, so each step of a sequence still
    // has its entry in keysByTool.
    return found == aggregates.tools.end() ? json::Value::array()
                                           : strings_value(found->second.keys);
  }
};

// A recipe for each sequence of offered tools seen on enough days and not proposed before.
void propose_sequences(Mining& m) {
  for (const auto& [name, aggregate] : m.aggregates.sequences) {
    const auto& [agent, sequence] = name;
    // Tested first because it is cheap: a sequence seen on too few days costs no snapshot lookup.
    if (aggregate.days.size() < kSequenceDays) continue;
    const AgentToolSnapshot* snapshot = m.snapshots.of(agent);
    if (snapshot == nullptr) continue;
    const std::vector<std::string> steps = split_at(sequence, '>');
    if (steps.size() < 2) continue;
    // One step that does not count for the agent rejects the whole sequence, and none of its tools
    // are claimed.
    if (!std::all_of(steps.begin(), steps.end(),
                     [&](const std::string& step) { return counts_for_agent(*snapshot, step); })) {
      continue;
    }
    const std::string pattern = "seq:" + sequence;
    // This check comes before the claims, so the tools of a sequence proposed in an earlier pass
    // stay open to propose_tools.
    if (m.loaded.known.contains(
            {agent, proposal_pattern_hmac(m.key, m.owner, kProposalRecipe, pattern)})) {
      continue;
    }
    json::Value keys_by_tool = json::Value::object();
    for (const std::string& step : steps) {
      m.claimed.insert({agent, step});
      keys_by_tool[step] = m.keys_of(agent, step);
    }
    json::Value evidence = json::Value::object();
    evidence["source"] = json::Value("sequence");
    evidence["tools"] = strings_value(steps);
    evidence["keysByTool"] = std::move(keys_by_tool);
    evidence["days"] = json::Value(static_cast<uint64_t>(aggregate.days.size()));
    evidence["turns"] = json::Value(aggregate.total);
    evidence["periodDays"] = json::Value(static_cast<uint64_t>(kWindowDays));
    // The steps of "a>b" become the title "a, then b".
    m.candidates.push_back({agent, std::string(kProposalRecipe), pattern,
                            fmt::format("{}", fmt::join(steps, ", then ")),
                            preferred_provider(aggregate), std::move(evidence)});
  }
}

// A recipe for each labelled request repeated on enough days, on the provider that saw it on
// the most days.
void propose_requests(Mining& m) {
  std::map<AgentName, std::pair<std::string, const Aggregate*>> kept_requests;
  for (const auto& [name, aggregate] : m.aggregates.requests) {
    const auto& [agent, slug, provider] = name;
    auto [at, fresh] = kept_requests.try_emplace({agent, slug}, provider, &aggregate);
    // Days of different providers are not added together. With 4 days on one and 6 on another, the
    // second is kept with 6; on a tie the first in key order stays.
    if (!fresh && aggregate.days.size() > at->second.second->days.size()) {
      at->second = {provider, &aggregate};
    }
  }
  for (const auto& [name, kept] : kept_requests) {
    const auto& [agent, slug] = name;
    const auto& [provider, aggregate] = kept;
    // The label becomes the title, so a request without one is passed over however often it
    // recurred.
    if (aggregate->days.size() < kRepeatDays || aggregate->label.empty()) continue;
    // A request names no tool to check, so it is enough that the agent has a snapshot.
    if (m.snapshots.of(agent) == nullptr) continue;
    json::Value evidence = json::Value::object();
    evidence["source"] = json::Value("request");
    evidence["days"] = json::Value(static_cast<uint64_t>(aggregate->days.size()));
    evidence["requests"] = json::Value(aggregate->total);
    evidence["periodDays"] = json::Value(static_cast<uint64_t>(kWindowDays));
    m.candidates.push_back({agent, std::string(kProposalRecipe), "request:" + slug,
                            aggregate->label, provider, std::move(evidence)});
  }
}

// For each offered tool used on enough days and in no sequence candidate: a quick tool when the
// tool has labels (and is not quick already), else a recipe around it.
void propose_tools(Mining& m, const ProposalLookups& lookups) {
  for (const auto& [name, aggregate] : m.aggregates.tools) {
    const auto& [agent, tool] = name;
    if (aggregate.days.size() < kRepeatDays || chat_service::never_counted_tool(tool) ||
        m.claimed.contains(name)) {
      continue;
    }
    const AgentToolSnapshot* snapshot = m.snapshots.of(agent);
    if (snapshot == nullptr || !counts_for_agent(*snapshot, tool)) continue;
    const std::vector<std::string> labels =
        lookups.labels ? lookups.labels(tool) : std::vector<std::string>{};
    json::Value evidence = json::Value::object();
    evidence["days"] = json::Value(static_cast<uint64_t>(aggregate.days.size()));
    evidence["calls"] = json::Value(aggregate.total);
    evidence["periodDays"] = json::Value(static_cast<uint64_t>(kWindowDays));
    if (!labels.empty()) {
      // A labelled tool that is quick already gets no proposal at all; it does not fall back to a
      // recipe.
      if (snapshot->quick.contains(tool)) continue;
      // proposal_tool reads the name back from this entry.
      evidence["tool"] = json::Value(tool);
      evidence["keys"] = strings_value(aggregate.keys);
      // The pattern key is the bare tool name, which memory_requests_view shows as the tool; the
      // recipe below uses the "tool:" prefix that pattern_tools strips.
      m.candidates.push_back({agent, std::string(kProposalQuickTool), tool,
                              fmt::format("{}", fmt::join(labels, " or ")),
                              preferred_provider(aggregate), std::move(evidence)});
    } else {
      std::string title = tool;
      // A tool named "find_record" gets the title "find record".
      std::replace(title.begin(), title.end(), '_', ' ');
      json::Value keys_by_tool = json::Value::object();
      keys_by_tool[tool] = strings_value(aggregate.keys);
      evidence["source"] = json::Value("tool");
      evidence["tools"] = strings_value(std::vector<std::string>{tool});
      evidence["keysByTool"] = std::move(keys_by_tool);
      m.candidates.push_back({agent, std::string(kProposalRecipe), "tool:" + tool, std::move(title),
                              preferred_provider(aggregate), std::move(evidence)});
    }
  }
}

// The write phase, one transaction: the proof of the lease and every row it writes.
MemorySweepReport write_candidates(sdk::NorvaKit& kit, const Mining& m, std::string_view holder,
                                   const std::string& now, const std::string& expiry,
                                   MemorySweepReport report) {
  const std::string& owner = m.owner;
  return with_memory_store(kit, [&](MemoryStore& outer) {
    return outer.write_together([&](MemoryStore& store) -> MemorySweepReport {
      // With no candidates there is no row to protect, so the lease is not renewed, and the report
      // goes back with its purged and woken counts.
      if (m.candidates.empty()) {
        (void)store.count_pattern_proposals(owner, kPatternCap);
        return report;
      }
      // Renewed inside the transaction and before the first insert: if the lease is no longer this
      // holder's, no candidate is written and the report says why.
      if (!store.renew_memory_lease(owner, kPassMine, holder, expiry)) {
        report.skipped = std::string(kForgottenMidPass);
        return report;
      }
      for (const Candidate& c : m.candidates) {
        MemoryProposal row;
        row.id = "prop-" + kit.env().new_uuid();
        row.owner = owner;
        row.agent_key = c.agent_key;
        row.provider = c.provider;
        row.kind = c.kind;
        row.pattern_key = c.pattern_key;
        // Must be computed from the same key, owner, kind and pattern as in propose_sequences, or
        // a known sequence would not be recognised in the next pass.
        row.pattern_hmac = proposal_pattern_hmac(m.key, owner, c.kind, c.pattern_key);
        row.title = c.title;
        row.evidence = json::to_string(c.evidence);
        row.created_at = row.updated_at = now;
        // Only rows that were inserted raise proposed. When the insert returns false, a recipe has
        // its provider and evidence refreshed, while a quick tool is left alone.
        if (store.insert_proposal(row)) {
          ++report.proposed;
        } else if (c.kind == kProposalRecipe) {
          (void)store.refresh_recipe_proposal(owner, c.agent_key, row.pattern_hmac, c.provider,
                                              row.evidence, now);
        }
      }
      (void)store.count_pattern_proposals(owner, kPatternCap);
      sdk::log_info(kLogTarget, "proposals.mine proposed={}", report.proposed);
      return report;
    });
  });
}

}  // namespace

MemorySweepReport build_proposals(sdk::NorvaKit& kit, std::string_view owner_view,
                                  std::string_view holder, const ProposalLookups& lookups,
                                  const platform::Env& env, Clock::time_point start) {
  // Copied into a string of its own because Mining keeps a reference to it through the write.
  const std::string owner(owner_view);
  const std::string now = platform::format_utc_millis(start);
  // Today is one of the days of the window, so its first day lies kWindowDays - 1 back: a window
  // of 7 would start 6 days ago.
  const Loaded loaded = load_window(kit, owner, now, memory_day_window(env, start, kWindowDays - 1),
                                    memory_day_window(env, start, kRetentionDays));
  const std::string key = memory_suppression_key(kit);
  const Aggregates aggregates = aggregate_window(loaded);

  Mining mining{.aggregates = aggregates,
                .loaded = loaded,
                .snapshots = Snapshots(lookups.snapshot),
                .owner = owner,
                .key = key};
  // A new sequence "a>b" takes a and b out of propose_tools, even if each was also used alone on
  // enough days.
  propose_sequences(mining);
  propose_requests(mining);
  propose_tools(mining, lookups);

  MemorySweepReport report;
  report.purged = loaded.purged;
  report.woken = loaded.woken;
  // start is the instant the lease was acquired with, so this is the same expiry again: the
  // renewal shows that the lease is still held and does not lengthen it.
  return write_candidates(kit, mining, holder, now, platform::format_utc_millis(start + kMineLease),
                          std::move(report));
}

MemorySweepReport maybe_run_proposals_pass(sdk::NorvaKit& kit, bool force,
                                           const ProposalLookups& lookups, platform::Env& env) {
  auto skip = [](std::string_view reason) {
    MemorySweepReport report;
    report.skipped = std::string(reason);
    return report;
  };
  const std::optional<std::string> owner = memory_owner(kit);
  if (!owner) return skip("no owner");
  if (!chat_service::memory_allows_chat_mode(kit)) return skip("proposals off");
  // One reading of the clock serves the day check, the lease, the window and the completion time,
  // so a pass that runs past midnight still belongs to the day it began.
  const Clock::time_point now = env.now();
  const std::string today = local_day(env, now);
  const std::string holder = new_lease_token(env);

  std::optional<MemorySweepReport> skipped =
      with_memory_store(kit, [&](MemoryStore& store) -> std::optional<MemorySweepReport> {
        // force passes over the idle and once-a-day checks; the owner, the chat mode and the lease
        // are still required.
        if (!force) {
          if (chat_recently_active(now, kMineLease)) return skip("not idle");
          const std::optional<MemoryLease> lease = store.read_memory_lease(*owner, kPassMine);
          if (lease && lease->last_pass_at) {
            const auto last = chat::parse_rfc3339(*lease->last_pass_at);
            // Local calendar days are compared, not 24 hours: after a pass at 23:50 another may
            // run at 00:10. A time that does not parse does not hold the pass back.
            if (last &&
                local_day(env, std::chrono::time_point_cast<Clock::duration>(*last)) == today) {
              return skip("ran today");
            }
          }
        }
        // Taken in the same store callback as the checks above.
        if (!store.acquire_memory_lease(*owner, kPassMine, holder, platform::format_utc_millis(now),
                                        platform::format_utc_millis(now + kMineLease))) {
          return skip("lease held");
        }
        return std::nullopt;
      });
  if (skipped) return std::move(*skipped);

  std::optional<MemorySweepReport> report;
  std::exception_ptr failure;
  try {
    report = build_proposals(kit, *owner, holder, lookups, env, now);
  } catch (...) {
    // Kept until the lease has been released, then thrown on to the caller.
    failure = std::current_exception();
  }
  with_memory_store(kit, [&](MemoryStore& store) {
    // A report counts as completed even when it says the pass was forgotten midway; the rejected
    // form is for a pass that threw.
    const LeaseRelease release =
        report ? LeaseRelease(LeaseCompleted{platform::format_utc_millis(now)})
               : LeaseRelease(LeaseRejected{std::numeric_limits<int64_t>::max(), std::string()});
    store.release_memory_lease(*owner, kPassMine, holder, release);
  });
  if (failure) std::rethrow_exception(failure);
  return std::move(*report);
}

}  // namespace norva::memory
