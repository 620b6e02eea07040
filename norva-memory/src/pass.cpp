/*
 * Gates, runs and settles one memory pass for the kit's owner. maybe_run_memory_pass checks the
 * gate and takes the lease under one lock hold, passes the token to consolidate_memory, then
 * releases the lease as completed or rejected. Each round reads a batch, writes its preference
 * topics without the model, then has its facts planned and written; the read and both writes first
 * renew the lease, and a failed renewal ends the pass. Two values link the rounds: the set of
 * handled ids keeps a row from being taken twice, and the running report shows whether a round
 * settled anything.
 */
#include "norva-memory/src/pass.hpp"

#include <unistd.h>

#include <algorithm>
#include <exception>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "norva-chat/src/context/tool_helpers.hpp"
#include "norva-memory/src/index_text.hpp"
#include "norva-memory/src/key.hpp"
#include "norva-memory/src/kit_store.hpp"
#include "norva-memory/src/settings.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-sdk/src/log.hpp"

namespace norva::memory {

namespace {

using Clock = std::chrono::system_clock;

constexpr std::string_view kLogTarget = "norva_memory";
constexpr std::string_view kLeaseLost = "lease lost";

// Missing and malformed text give the same empty result, so a stored time that cannot be parsed
// neither pauses a pass nor opens the inbox gate by age.
std::optional<Clock::time_point> parse_time(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto parsed = chat::parse_rfc3339(*text);
  if (!parsed) return std::nullopt;
  return std::chrono::time_point_cast<Clock::duration>(*parsed);
}

MemoryPassReport skip(std::string_view reason) {
  MemoryPassReport report;
  report.skipped = std::string(reason);
  return report;
}

// What one write added, or none when the lease was lost before it.
std::optional<TopicOpsReport> apply_pass_batch(sdk::NorvaKit& kit, const std::string& owner,
                                               std::string_view token, std::span<const TopicOp> ops,
                                               std::span<const ObservationOutcome> outcomes,
                                               platform::Env& env) {
  // Renewal and write share one hold of the state lock, and the renewal comes first, so a lost
  // lease leaves the store's topics untouched. The expiry counts from the present moment, however
  // long the model call before it took.
  return with_memory_store(kit, [&](MemoryStore& store) -> std::optional<TopicOpsReport> {
    const std::string expiry = platform::format_utc_millis(env.now() + kLeaseLength);
    if (!store.renew_memory_lease(owner, kPassConsolidate, token, expiry)) return std::nullopt;
    return store.apply_topic_ops(owner, ops, outcomes, platform::format_utc_millis(env.now()),
                                 render_memory_index);
  });
}

void add_counts(MemoryPassReport& report, const TopicOpsReport& written) {
  report.topic_ops += static_cast<uint64_t>(written.applied);
  report.dropped_ops += static_cast<uint64_t>(written.skipped);
  report.folded += static_cast<uint64_t>(written.folded);
  report.deferred += static_cast<uint64_t>(written.deferred);
}

// Turns confirm_before into confirm-before; the result serves as the tail of a topic's slug and as
// its keyword.
std::string key_slug(std::string_view key) {
  std::string slug(key);
  std::replace(slug.begin(), slug.end(), '_', '-');
  return slug;
}

// The preference topics of a batch: one per key of its preference rows, written without the
// model. `preferences` are the owner's live preference rows, `live_topics` its live topics.
void preference_topics(std::span<const MemoryObservation> batch,
                       std::span<const MemoryObservation> preferences,
                       std::span<const MemoryTopic> live_topics, std::vector<TopicOp>& ops,
                       std::vector<ObservationOutcome>& outcomes, platform::Env& env) {
  // Sorted and free of duplicates, so three rows of one key in a batch yield one topic operation.
  std::set<std::string> keys;
  std::set<std::string_view> in_batch;
  for (const MemoryObservation& o : batch) {
    in_batch.insert(o.id);
    if (o.type == kUserPreference && o.pref_key) keys.insert(*o.pref_key);
  }
  for (const std::string& key : keys) {
    const std::string slug = "pref-" + key_slug(key);
    std::vector<MemoryObservation> values;
    for (const MemoryObservation& o : preferences) {
      // Takes a row only when it is already folded or belongs to this batch; a row still waiting
      // in the inbox is left for the round that handles it.
      if (o.pref_key == key && (o.state == kStateFolded || in_batch.contains(o.id))) {
        values.push_back(o);
      }
    }
    // The operation carries the whole list of lines, rebuilt from the effective values, so values
    // folded in earlier passes have to be among `values` or they would be missing from it.
    std::vector<TopicLine> lines;
    std::string description;
    for (const MemoryObservation& chosen : effective_preferences(values)) {
      std::string text = key + "=" + chosen.pref_value.value_or("");
      // An alias the user has not confirmed keeps its line but stays out of the description. For
      // the key verbosity with the value short, line and description both read verbosity=short;
      // further values are joined with "; ".
      if (!(key == "alias" && !chosen.user_confirmed)) {
        if (!description.empty()) description += "; ";
        description += text;
      }
      lines.push_back({std::move(text), {chosen.id}});
    }
    const std::string title(preference_title(key));
    const std::vector<std::string> keywords{key_slug(key)};
    // Type and slug must both match, so a topic of another type with the same slug is not taken
    // for this one.
    const auto existing = std::find_if(
        live_topics.begin(), live_topics.end(),
        [&](const MemoryTopic& t) { return t.type == kUserPreference && t.slug == slug; });
    if (existing != live_topics.end()) {
      ops.push_back(
          TopicUpdate{existing->id, title, description, lines, keywords, existing->revision});
    } else {
      ops.push_back(TopicCreate{"topic-" + env.new_uuid(), std::string(kUserPreference), slug,
                                title, description, lines, keywords, std::string(kPassProvider)});
    }
    // Each batch row of the key gets a fold outcome, even one whose value effective_preferences
    // did not choose. A topic created in the same write is named by its slug, an existing one by
    // its id.
    for (const MemoryObservation& o : batch) {
      if (o.type != kUserPreference || o.pref_key != key) continue;
      if (existing != live_topics.end()) {
        outcomes.push_back(FoldIntoTopic{existing->id, o.id, o.revision});
      } else {
        outcomes.push_back(FoldIntoSlug{slug, o.id, o.revision});
      }
    }
  }
}

}  // namespace

std::string new_lease_token(platform::Env& env) {
  return std::to_string(::getpid()) + "@" + env.new_uuid();
}

// The count alone can open the gate. Otherwise the age must exceed the limit, so 5 rows with an
// oldest of exactly 24 hours keep it closed, as does an oldest time that cannot be read.
bool inbox_gate_open(const InboxCount& inbox, Clock::time_point now) {
  if (inbox.count >= kInboxGateCount) return true;
  const std::optional<Clock::time_point> oldest = parse_time(inbox.oldest_created_at);
  return oldest && now - *oldest > kInboxGateAge;
}

std::string_view preference_title(std::string_view key) noexcept {
  static constexpr std::pair<std::string_view, std::string_view> kTitles[] = {
      {"verbosity", "Answer length"},
      {"format", "Answer format"},
      {"confirm_before", "Ask before running"},
      {"terminology", "Calls people"},
      {"unit", "Rates in"},
      {"units", "Rates in"},
      {"alias", "Names you use"},
  };
  for (const auto& [k, title] : kTitles) {
    if (k == key) return title;
  }
  return "Preference";
}

namespace {

// One round's read: the inbox batch (observations not handled in an earlier round, at most
// `size`), the preference observations and the live topics.
struct PassBatch {
  std::vector<MemoryObservation> batch;
  // Not limited to the batch, because preference_topics also needs the folded rows to rebuild a
  // topic.
  std::vector<MemoryObservation> preferences;
  std::vector<MemoryTopic> topics;
};

// Renews the lease and reads the round's batch; none when the lease was lost.
std::optional<PassBatch> read_pass_batch(sdk::NorvaKit& kit, const std::string& owner,
                                         std::string_view token,
                                         const std::set<std::string>& handled, uint64_t size,
                                         platform::Env& env) {
  PassBatch read;
  const bool renewed = with_memory_store(kit, [&](MemoryStore& store) {
    const std::string expiry = platform::format_utc_millis(env.now() + kLeaseLength);
    if (!store.renew_memory_lease(owner, kPassConsolidate, token, expiry)) return false;
    // Handled rows may still be in the inbox, for example after a rejected plan, so the request
    // grows by their number: with 200 handled and a size of 100 it asks for 300 rows, which leaves
    // room for 100 new ones even if all handled rows come back.
    for (MemoryObservation& o :
         store.select_inbox_observations(owner, kPassProvider, handled.size() + size)) {
      if (!handled.contains(o.id) && read.batch.size() < size) read.batch.push_back(std::move(o));
    }
    read.preferences = store.select_preference_observations(owner, kPassProvider);
    read.topics = store.list_live_topics(owner);
    return true;
  });
  if (!renewed) return std::nullopt;
  return read;
}

// Writes one batch of operations and outcomes and counts them into the report; none when the
// lease was lost (the report then says so).
std::optional<TopicOpsReport> write_pass_batch(sdk::NorvaKit& kit, const std::string& owner,
                                               std::string_view token, std::span<const TopicOp> ops,
                                               std::span<const ObservationOutcome> outcomes,
                                               platform::Env& env, MemoryPassReport& report) {
  std::optional<TopicOpsReport> written = apply_pass_batch(kit, owner, token, ops, outcomes, env);
  if (!written) {
    report.skipped = std::string(kLeaseLost);
    return std::nullopt;
  }
  add_counts(report, *written);
  return written;
}

// The batch's institution facts planned by the model and written. Answers whether the model's
// plan counts as rejected; none when the lease was lost.
std::optional<bool> settle_facts(sdk::NorvaKit& kit, const std::string& owner,
                                 std::string_view token, const PassBatch& read,
                                 const std::optional<std::string>& key, const PlanModelCall& call,
                                 platform::Env& env, MemoryPassReport& report) {
  std::vector<MemoryObservation> facts;
  for (const MemoryObservation& o : read.batch) {
    if (o.type == kInstitutionFact) facts.push_back(o);
  }
  // A batch without facts needs no model call and is not a rejection.
  if (facts.empty()) return false;
  PlanBatchResult planned = plan_fact_batch(kit, owner, facts, read.topics, key, call);
  if (std::holds_alternative<PlanModelFailed>(planned)) return true;
  const CheckedPlan& plan = std::get<CheckedPlan>(planned);
  // all_of is also true for an empty list, so a plan with neither operations nor outcomes is
  // rejected below too, unless it is marked `empty`.
  const bool all_deferred = std::all_of(
      plan.outcomes.begin(), plan.outcomes.end(),
      [](const auto& outcome) { return std::holds_alternative<DeferObservation>(outcome); });
  if (plan.ops.empty() && plan.explicit_deferrals == 0 && all_deferred && !plan.empty) {
    return true;
  }
  const std::optional<TopicOpsReport> written =
      write_pass_batch(kit, owner, token, plan.ops, plan.outcomes, env, report);
  if (!written) return std::nullopt;
  // The verdict is made again from what the store really wrote: a plan that applied and folded
  // nothing counts as rejected, unless it was empty or deferred rows explicitly.
  return !plan.empty && written->applied == 0 && written->folded == 0 &&
         plan.explicit_deferrals == 0;
}

}  // namespace

MemoryPassReport consolidate_memory(sdk::NorvaKit& kit, std::string_view owner_view,
                                    std::string_view token, bool force, const PlanModelCall& call,
                                    platform::Env& env) {
  const std::string owner(owner_view);
  std::optional<std::string> key;
  // A failure here does not stop the pass: preferences are written without the key, and the fact
  // planning is handed an empty one.
  try {
    key = memory_suppression_key(kit);
  } catch (const std::exception& e) {
    sdk::log_warn(kLogTarget, "memory.pass: no suppression key: {}", e.what());
  }
  const MemoryLease lease = with_memory_store(kit, [&](MemoryStore& store) {
    return store.read_memory_lease(owner, kPassConsolidate).value_or(MemoryLease{});
  });
  // Earlier rejections shrink the first batch: 0 gives 200, 1 gives 100, 2 gives 50, and 3 or more
  // give 25. The clamp also rules out a negative shift.
  uint64_t size = kFirstBatchSize >> std::clamp<int64_t>(lease.consecutive_rejections, 0, 3);
  std::set<std::string> handled;
  MemoryPassReport report;

  for (uint64_t round = 0; round < kBatchesPerPass; ++round) {
    const std::optional<PassBatch> read = read_pass_batch(kit, owner, token, handled, size, env);
    if (!read) {
      report.skipped = std::string(kLeaseLost);
      return report;
    }
    if (read->batch.empty()) return report;
    ++report.batches;
    // Marked before anything is written, so rows of a rejected plan are not offered again in this
    // pass.
    for (const MemoryObservation& o : read->batch) handled.insert(o.id);
    // Taken before the preference write, so that preferences settled in this round count as
    // progress.
    const uint64_t settled_before = report.folded + report.deferred;

    std::vector<TopicOp> preference_ops;
    std::vector<ObservationOutcome> preference_outcomes;
    preference_topics(read->batch, read->preferences, read->topics, preference_ops,
                      preference_outcomes, env);
    // Written before the model is called, so the preferences are kept even when the fact plan
    // fails.
    if (!preference_outcomes.empty() &&
        !write_pass_batch(kit, owner, token, preference_ops, preference_outcomes, env, report)) {
      return report;
    }

    const std::optional<bool> rejected =
        settle_facts(kit, owner, token, *read, key, call, env, report);
    if (!rejected) return report;
    if (*rejected) {
      ++report.rejections;
      // 200 goes to 100, then to 50; at 25 the halved 12 is raised back to 25.
      size = std::max(size / 2, kSmallestBatch);
    }

    // A round that settled no row without being rejected ends the pass; after a rejection the next
    // round may try other rows in a smaller batch.
    if (report.folded + report.deferred == settled_before && !*rejected) break;
    const InboxCount inbox = with_memory_store(
        kit, [&](MemoryStore& store) { return store.count_memory_inbox(owner, kPassProvider); });
    if (!force && !inbox_gate_open(inbox, env.now())) break;
  }
  return report;
}

MemoryPassReport maybe_run_memory_pass(sdk::NorvaKit& kit, bool force, const PlanModelCall& call,
                                       platform::Env& env) {
  const std::optional<std::string> owner = memory_owner(kit);
  if (!owner) return skip("no owner");
  if (!memory_enabled_for_chat(kit)) return skip("capture off");
  const std::string token = new_lease_token(env);
  const Clock::time_point now = env.now();

  // Checks and acquisition share one lock hold, so no other pass of this kit can come between
  // them. An empty result means the lease is now held and must be released below.
  std::optional<MemoryPassReport> skipped =
      with_memory_store(kit, [&](MemoryStore& store) -> std::optional<MemoryPassReport> {
        const MemoryLease lease =
            store.read_memory_lease(*owner, kPassConsolidate).value_or(MemoryLease{});
        // Stands before the `force` test, so a forced pass respects a pause too.
        if (const auto paused = parse_time(lease.paused_until); paused && now < *paused) {
          return skip("paused");
        }
        if (!force) {
          if (chat_recently_active(now, kIdleTime)) return skip("not idle");
          if (!inbox_gate_open(store.count_memory_inbox(*owner, kPassProvider), now)) {
            return skip("inbox below the gate");
          }
          if (const auto last = parse_time(lease.last_pass_at);
              last && now - *last < kPassInterval) {
            return skip("passed recently");
          }
        }
        if (!store.acquire_memory_lease(*owner, kPassConsolidate, token,
                                        platform::format_utc_millis(now),
                                        platform::format_utc_millis(now + kLeaseLength))) {
          return skip("lease held");
        }
        return std::nullopt;
      });
  if (skipped) return std::move(*skipped);

  std::optional<MemoryPassReport> report;
  // Holds an exception back so that the lease is released and the counts are logged before the
  // caller sees it.
  std::exception_ptr failure;
  try {
    report = consolidate_memory(kit, *owner, token, force, call, env);
  } catch (...) {
    failure = std::current_exception();
  }
  // One accepted batch is enough: 3 batches with 2 rejections complete, 3 with 3 do not. A pass
  // that found no rows completes as well; an exception leaves no report and so counts as a
  // rejection.
  const bool success = report && (report->batches == 0 || report->batches > report->rejections);
  const Clock::time_point finished = env.now();
  with_memory_store(kit, [&](MemoryStore& store) {
    const LeaseRelease release =
        success ? LeaseRelease(LeaseCompleted{platform::format_utc_millis(finished)})
                : LeaseRelease(LeaseRejected{kRejectionsBeforePause,
                                             platform::format_utc_millis(finished + kPauseLength)});
    store.release_memory_lease(*owner, kPassConsolidate, token, release);
  });
  // After an exception the default report is logged, because the counts of the unfinished pass
  // went with it.
  const MemoryPassReport counts = report.value_or(MemoryPassReport{});
  sdk::log_info(kLogTarget,
                "memory.pass batches={} rejections={} topic_ops={} dropped_ops={} folded={} "
                "deferred={}",
                counts.batches, counts.rejections, counts.topic_ops, counts.dropped_ops,
                counts.folded, counts.deferred);
  if (failure) std::rethrow_exception(failure);
  return std::move(*report);
}

}  // namespace norva::memory
