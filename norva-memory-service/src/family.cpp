/*
 * Answers the memory.* and proposals.* calls: the usual path parses the parameters, requires a
 * memory owner, works inside with_memory_store and returns a JSON reply. Confirming, editing or
 * forgetting an item bumps the owner's index epoch in the same write_together as the change. Work
 * on chats, notes and file compaction is kept out of the store callbacks, so values needed later
 * are returned from them first. The two long passes and the tool snapshot go through run_blocking.
 * Two tables at the end bind the method names to the handlers and share one error translation.
 */
#include "norva-memory-service/src/family.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory>
#include <numeric>
#include <set>
#include <utility>

#include "norva-catalog-store/src/error.hpp"
#include "norva-chat-service/src/agents/tool_set.hpp"
#include "norva-chat-service/src/agents/turn_counting.hpp"
#include "norva-dispatch/src/error_translation.hpp"
#include "norva-dispatch/src/replies.hpp"
#include "norva-dispatch/src/runtime.hpp"
#include "norva-json/src/record.hpp"
#include "norva-memory-service/src/memory_note.hpp"
#include "norva-memory-service/src/proposal_views.hpp"
#include "norva-memory-service/src/proposals_pass.hpp"
#include "norva-memory/src/index_text.hpp"
#include "norva-memory/src/key.hpp"
#include "norva-memory/src/kit_store.hpp"
#include "norva-memory/src/pass.hpp"
#include "norva-memory/src/plan.hpp"
#include "norva-memory/src/preferences.hpp"
#include "norva-memory/src/records.hpp"
#include "norva-memory/src/screen.hpp"
#include "norva-memory/src/settings.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-runtime-state/src/error.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/log.hpp"

namespace norva::memory {

namespace {

using Clock = std::chrono::system_clock;
using dispatch::Call;
using dispatch::reply;
using dispatch::reply_null;
using json::parse_params;
using sdk::SdkError;
using sdk::SdkErrorKind;

constexpr std::string_view kLogTarget = "norva_memory";
constexpr std::string_view kAnthropic = "anthropic";
// A fixed 86,400 seconds, so the ages below are spans of elapsed time and take no account of
// calendar months or clock changes.
constexpr std::chrono::seconds kDay{86400};
constexpr std::chrono::seconds kSnooze = 30 * kDay;

// memory.purge: what it deletes, by age.
constexpr std::chrono::seconds kInboxAge = 30 * kDay;
// Passed to purge_dead_observations as a second cutoff beside the inbox one: with now at day 200,
// the inbox cutoff is day 170 and this one day 20.
constexpr std::chrono::seconds kSuppressionAge = 180 * kDay;
constexpr std::chrono::seconds kTopicAge = 180 * kDay;
// Used for blanking facts rather than for removing items, so what it affects is left out of the
// number purge replies with.
constexpr std::chrono::seconds kFactAge = 90 * kDay;

// Refusals worded in this file carry the Memory kind, while catalog and runtime-state errors get
// their own kinds from kTranslate.
SdkError memory_error(std::string text) {
  return SdkError::with_text(SdkErrorKind::Memory, std::move(text));
}

// The words of a screening refusal, as "Not saved: {}." shows them.
std::string_view refusal_words(ScreenReason reason) noexcept {
  // There is no default case, so a compiler that checks enum switches can point out a reason added
  // later without words of its own.
  switch (reason) {
    case ScreenReason::Empty: return "it is empty";
    case ScreenReason::Length: return "it is too long";
    case ScreenReason::Charset:
      return "it uses characters memory does not keep (letters, digits, spaces and . , ; : ' ( ) "
             "- / & % only)";
    case ScreenReason::Markup: return "it looks like markup, a link or a role prefix";
    case ScreenReason::DigitRun:
      return "it has a long run of digits, like an account or loan number";
    case ScreenReason::MaskedIdentifier: return "it looks like a masked account number";
    case ScreenReason::Vin: return "it looks like a VIN";
    case ScreenReason::Email: return "it has an e-mail address";
    case ScreenReason::Amount: return "it has a dollar amount";
    case ScreenReason::Date: return "it has a date";
    case ScreenReason::Address: return "it looks like a street address";
  }
  // Reached only for a value that none of the cases names.
  return "it is refused";
}

// The words must come without a full stop, since the format adds it: ScreenReason::Vin ends up as
// "Not saved: it looks like a VIN."
SdkError not_saved(std::string_view words) {
  return memory_error(fmt::format("Not saved: {}.", words));
}

// The install's suppression key, or none after the warning.
std::optional<std::string> suppression_key(sdk::NorvaKit& kit) {
  // A failure here is not fatal to the caller: edit and forget carry on without a key and just
  // record no suppression for the old text.
  try {
    return memory_suppression_key(kit);
  } catch (const std::exception& e) {
    sdk::log_warn(kLogTarget, "memory: no suppression key: {}", e.what());
    return std::nullopt;
  }
}

// Cutoffs get the same UTC millisecond text as the timestamps the handlers pass to the store, so
// the two are in one format.
std::string at(Clock::time_point t) { return platform::format_utc_millis(t); }

// ---- memory ----------------------------------------------------------------------------------

MemoryStatus memory_status(sdk::NorvaKit& kit) {
  MemoryStatus status;
  status.owner = memory_owner(kit);
  status.available = status.owner.has_value();
  // Without an owner neither switch is looked up, and both keep the values a new MemoryStatus
  // starts with.
  if (status.available) {
    // Chat mode gates both switches: a setting that is stored as on is still reported as off while
    // chat mode is not allowed.
    const bool allowed = chat_mode_allowed(kit);
    status.capture = memory_capture_enabled(kit) && allowed;
    status.proposals =
        read_memory_setting(kit, chat_service::kAutomationProposalsSetting) == "on" && allowed;
  }
  return status;
}

std::string status(Call& call) { return reply(memory_status(call.kit)); }

// Shared by both switches. The reply is the status read back after the write, so a caller sees the
// effective state: turning a switch on while chat mode is not allowed still answers false.
std::string set_switch(Call& call, std::string_view key) {
  const auto p = parse_params<CaptureParams>(call.params);
  (void)require_memory_owner(call.kit);
  const std::string now = platform::format_utc_millis(call.kit.env().now());
  // Off is stored as no value rather than as a word of its own; memory_status counts the proposals
  // setting as on only when it reads exactly "on".
  call.kit.runtime_state().upsert_runtime_state_value(
      key, p.on ? std::optional<std::string_view>("on") : std::nullopt, now);
  return reply(memory_status(call.kit));
}

std::string set_capture(Call& call) { return set_switch(call, kMemoryCaptureSetting); }
std::string set_proposals(Call& call) {
  return set_switch(call, chat_service::kAutomationProposalsSetting);
}

std::string list(Call& call) {
  const std::string owner = require_memory_owner(call.kit);
  const std::vector<MemoryObservation> rows = with_memory_store(
      call.kit, [&](MemoryStore& store) { return store.list_observations(owner); });
  std::vector<std::string> sessions;
  for (const MemoryObservation& o : rows) {
    // Observations without a source chat add nothing here, and a chat behind several observations
    // is listed once for each of them.
    if (o.source_session) sessions.push_back(*o.source_session);
  }
  // The chats are opened after the store read, without the memory lock.
  return reply(observation_views(rows, live_source_sessions(call.kit, sessions)));
}

std::string confirm(Call& call) {
  const auto p = parse_params<IdParams>(call.params);
  const std::string owner = require_memory_owner(call.kit);
  const std::string now = platform::format_utc_millis(call.kit.env().now());
  with_memory_store(call.kit, [&](MemoryStore& outer) {
    outer.write_together([&](MemoryStore& store) {
      // Throwing for an unknown id leaves the callback before the epoch is bumped, so a failed
      // confirm does not reach the index.
      if (!store.confirm_observation(owner, p.id, now)) throw unknown_memory_item(p.id);
      store.bump_index_epoch(owner, now, render_memory_index);
    });
  });
  return reply_null();
}

std::string edit(Call& call) {
  const auto p = parse_params<EditParams>(call.params);
  const std::string owner = require_memory_owner(call.kit);
  // Fetched before the store is entered. Without a key the edit is still saved, but the old
  // wording is not suppressed.
  const std::optional<std::string> key = suppression_key(call.kit);
  const std::string now = platform::format_utc_millis(call.kit.env().now());
  with_memory_store(call.kit, [&](MemoryStore& outer) {
    outer.write_together([&](MemoryStore& store) {
      const std::optional<MemoryObservation> row = store.get_observation(owner, p.id);
      if (!row) throw unknown_memory_item(p.id);
      // Exactly one of these two is filled below, depending on the row's type; the other stays
      // empty and is handed to the store that way.
      std::optional<std::string> pref_value;
      std::optional<std::string> statement;
      if (row->type == kUserPreference) {
        // The new value is checked against the key already stored in the row, so an edit can
        // change a preference's value but not which preference it is. A string in the result is
        // the refusal; otherwise the checked value is saved, not the raw parameter.
        auto checked = set_preference(row->pref_key.value_or(""), p.value, registered_tool_names());
        if (auto* refusal = std::get_if<std::string>(&checked)) throw not_saved(*refusal);
        pref_value = std::move(std::get<CheckedPreference>(checked).value);
      } else {
        // The result holds either a reason for refusal or the screened text, and it is the
        // screened text that gets stored.
        ScreenResult screened = screen_memory_text(p.value, ScreenKind::Statement);
        if (auto* reason = std::get_if<ScreenReason>(&screened)) {
          throw not_saved(refusal_words(*reason));
        }
        statement = std::move(std::get<std::string>(screened));
      }
      // Both texts are built by the same function, so the comparison below sees only a real change
      // in what would be suppressed.
      const std::string old_text = suppression_text(row->pref_key, row->pref_value, row->statement);
      const std::string new_text = suppression_text(row->pref_key, pref_value, statement);
      // The old wording is suppressed only if it changed. Saving an item unaltered would otherwise
      // suppress the very text that is being kept.
      if (key && old_text != new_text) {
        store.record_suppression(owner, memory_hmac(*key, owner, old_text), false, std::nullopt,
                                 now);
      }
      // A false result is reported like an unknown id. The throw leaves the callback before the
      // epoch is bumped.
      if (!store.edit_observation(owner, p.id, pref_value, statement, now)) {
        throw unknown_memory_item(p.id);
      }
      // A folded observation also has a memory under the same id, which must get the new statement
      // too. Preferences are passed over because their statement is empty.
      if (row->state == kStateFolded && statement) store.edit_memory(owner, p.id, *statement, now);
      store.bump_index_epoch(owner, now, render_memory_index);
    });
  });
  return reply_null();
}

std::string forget(Call& call) {
  const auto p = parse_params<ForgetParams>(call.params);
  const std::string owner = require_memory_owner(call.kit);
  const std::optional<std::string> key = suppression_key(call.kit);
  const std::string now = platform::format_utc_millis(call.kit.env().now());
  // Privacy changes four things below: the suppression is marked and keeps the source chat, the
  // row is deleted instead of forgotten, the chat's memory note is cleared, and the file is
  // compacted.
  const bool privacy = p.reason == ForgetReason::Privacy;
  // The source chat is returned from the callback because the row may be deleted by then and the
  // note is cleared only after the store call has ended.
  const std::optional<std::string> session = with_memory_store(call.kit, [&](MemoryStore& outer) {
    return outer.write_together([&](MemoryStore& store) {
      const std::optional<MemoryObservation> row = store.get_observation(owner, p.id);
      if (!row) throw unknown_memory_item(p.id);
      if (key) {
        const std::string text = suppression_text(row->pref_key, row->pref_value, row->statement);
        // The store is given an HMAC made with the install's key and the owner, not the forgotten
        // text itself.
        store.record_suppression(owner, memory_hmac(*key, owner, text), privacy,
                                 privacy ? row->source_session : std::nullopt, now);
      }
      if (privacy) {
        (void)store.delete_observation(owner, p.id);
      } else {
        (void)store.forget_observation(owner, p.id, now);
      }
      store.bump_index_epoch(owner, now, render_memory_index);
      return row->source_session;
    });
  });
  // The log line names only the reason, neither the item's id nor its text.
  sdk::log_info(kLogTarget, "memory.forget reason={}", json::wire_name(p.reason));
  if (privacy) {
    // An observation may have no source chat, and then there is no note to clear; the compaction
    // runs either way.
    if (session) clear_memory_note(call.kit, *session);
    with_catalog_file(call.kit, [&](catalog::CatalogFile& file) { compact_memory(file, owner); });
  }
  return reply_null();
}

std::string topics(Call& call) {
  const std::string owner = require_memory_owner(call.kit);
  return with_memory_store(call.kit, [&](MemoryStore& store) {
    // Topics and observations are read in the same store call, so the views are built from two
    // lists taken together.
    const std::vector<MemoryTopic> live = store.list_topics(owner);
    return reply(topic_views(live, store.list_observations(owner)));
  });
}

// Takes the kit and the id rather than a call, so that forget_topic can use it directly and
// undo_topic after its own check.
void forget_memory_topic(sdk::NorvaKit& kit, std::string_view topic_id) {
  const std::string owner = require_memory_owner(kit);
  const std::optional<std::string> key = suppression_key(kit);
  const std::string now = platform::format_utc_millis(kit.env().now());
  with_memory_store(kit, [&](MemoryStore& outer) {
    outer.write_together([&](MemoryStore& store) {
      const std::optional<MemoryTopic> topic = store.get_live_topic(owner, topic_id);
      if (!topic) throw unknown_memory_item(topic_id);
      if (key) {
        const auto [slug_tag, keywords_tag] = topic_tags(*topic);
        // The slug tag and the keywords tag are recorded as separate suppressions, so each can be
        // matched without the other.
        for (const std::string& tag : {slug_tag, keywords_tag}) {
          store.record_suppression(owner, memory_hmac(*key, owner, tag), false, std::nullopt, now);
        }
      }
      (void)store.undo_topic(owner, topic_id, now);
      store.bump_index_epoch(owner, now, render_memory_index);
    });
  });
  sdk::log_info(kLogTarget, "memory.forget_topic");
}

std::string forget_topic(Call& call) {
  const auto p = parse_params<IdParams>(call.params);
  forget_memory_topic(call.kit, p.id);
  return reply_null();
}

std::string undo_topic(Call& call) {
  const auto p = parse_params<IdParams>(call.params);
  const std::string owner = require_memory_owner(call.kit);
  // This check belongs to undo alone: forget_topic goes ahead even when the topic holds confirmed
  // notes, which is the way the message below points to.
  const bool confirmed = with_memory_store(
      call.kit, [&](MemoryStore& store) { return store.check_topic_confirmed_notes(owner, p.id); });
  if (confirmed) {
    throw memory_error(
        "This topic holds notes you confirmed, so Undo leaves it. Delete it under Settings \u203a "
        "Assistants if you mean to.");
  }
  forget_memory_topic(call.kit, p.id);
  return reply_null();
}

std::string notices(Call& call) {
  const auto p = parse_params<SessionParams>(call.params);
  const std::string owner = require_memory_owner(call.kit);
  return reply(with_memory_store(
      call.kit, [&](MemoryStore& store) { return store.take_pin_notices(owner, p.session_id); }));
}

std::string requests(Call& call) {
  const std::string owner = require_memory_owner(call.kit);
  platform::Env& env = call.kit.env();
  // Starts at the same retention day that purge uses as its cutoff for rollups, so the two agree
  // on how far back counts go.
  const std::string first = memory_day_window(env, env.now(), kRetentionDays);
  const std::vector<PatternTallyRow> rows = with_memory_store(
      call.kit, [&](MemoryStore& store) { return store.read_pattern_tally(owner, first); });
  return reply(request_patterns(rows));
}

std::string forget_all(Call& call) {
  const std::string owner = require_memory_owner(call.kit);
  const int64_t total = with_memory_store(call.kit, [&](MemoryStore& store) {
    // The reply is the sum of all three removals: 4 observations, 1 topic and 20 rollups would
    // answer 25.
    int64_t removed = store.delete_owner_observations(owner);
    removed += store.delete_owner_topics(owner);
    removed += store.purge_owner_rollups(owner);
    return removed;
  });
  // The compaction waits for the file alone, without the memory lock.
  with_catalog_file(call.kit, [&](catalog::CatalogFile& file) { compact_memory(file, owner); });
  sdk::log_info(kLogTarget, "memory.forget_all total={}", total);
  return reply(total);
}

std::string purge(Call& call) {
  const std::string owner = require_memory_owner(call.kit);
  // One reading of the clock serves all the cutoffs, so they stay consistent however long the
  // checks on the chats take.
  const Clock::time_point now = call.kit.env().now();
  // The purge enters the store twice: first to learn which private chats to ask about, then to
  // delete. The slow question of which chats are live falls in between.
  const std::vector<std::string> private_sessions = with_memory_store(
      call.kit, [&](MemoryStore& store) { return store.private_source_sessions(owner); });
  // Whether the private chats still open is asked without the memory lock.
  const std::set<std::string> live = live_source_sessions(call.kit, private_sessions);
  // A set, so a chat that is listed more than once is passed on once.
  std::set<std::string> gone_set;
  for (const std::string& session : private_sessions) {
    if (!live.contains(session)) gone_set.insert(session);
  }
  const std::vector<std::string> gone(gone_set.begin(), gone_set.end());
  // Set inside the callback and read after it, because the compaction must wait until the store
  // call is over.
  bool compact = false;
  const int64_t purged = with_memory_store(call.kit, [&](MemoryStore& store) {
    const std::string now_text = at(now);
    const int64_t a = store.purge_dead_observations(owner, kAnthropic, at(now - kInboxAge),
                                                    at(now - kSuppressionAge), gone);
    const int64_t b = store.expire_stale_topics(owner, at(now - kTopicAge), now_text);
    const int64_t c = store.blank_stale_facts(owner, at(now - kFactAge));
    (void)store.purge_rollups_before(owner, memory_day_window(call.kit.env(), now, kRetentionDays));
    // Only expired topics and blanked facts call for a new topic index. With a = 3, b = 0 and c =
    // 2 the index is refreshed, the file is compacted and the reply is 3, since blanked facts are
    // not counted as purged.
    if (b + c > 0) store.refresh_topic_index(owner, now_text, render_memory_index);
    // A compaction still pending from before is picked up even when this purge changed nothing.
    // The index is read only in that case, as the sum is tested first.
    compact = a + b + c > 0 || store.read_owner_index(owner).compaction_pending;
    return a + b;
  });
  if (compact) {
    with_catalog_file(call.kit, [&](catalog::CatalogFile& file) { compact_memory(file, owner); });
  }
  return reply(purged);
}

std::string consolidate(Call& call) {
  const auto p = parse_params<ConsolidateParams>(call.params);
  (void)require_memory_owner(call.kit);
  sdk::NorvaKit& kit = call.kit;
  // Shares no ownership: built on an empty shared_ptr, it only points at the kit and never deletes
  // it. The kit must therefore outlive each copy, which holds while the call waits for the pass.
  const std::shared_ptr<sdk::NorvaKit> shared(std::shared_ptr<void>(), &kit);
  const PlanModelCall model = [shared](const MemoryPlanRequest& request) {
    return call_consolidation_model(shared, request);
  };
  try {
    // The pass runs as a blocking task and its result is awaited here. Only a BlockingTaskError is
    // reworded; other exceptions go on to the caller as they are.
    return reply(dispatch::run_blocking(
        [&] { return maybe_run_memory_pass(kit, p.force, model, call.kit.env()); }));
  } catch (const dispatch::BlockingTaskError& e) {
    throw memory_error(fmt::format("memory pass: {}", e.what()));
  }
}

// ---- proposals -------------------------------------------------------------------------------

std::vector<std::string> quick_tool_labels(const ProposalLookups& lookups, std::string_view tool) {
  // The lookup function may be unset, and calling an empty std::function would throw, so that case
  // gives no labels.
  return lookups.labels ? lookups.labels(tool) : std::vector<std::string>{};
}

std::string mine(Call& call) {
  const auto p = parse_params<ConsolidateParams>(call.params);
  (void)require_memory_owner(call.kit);
  sdk::NorvaKit& kit = call.kit;
  try {
    // Works like consolidate, except that the lookups are built inside the blocking task, next to
    // the pass that uses them.
    return reply(dispatch::run_blocking([&] {
      return maybe_run_proposals_pass(kit, p.force, kit_proposal_lookups(kit), call.kit.env());
    }));
  } catch (const dispatch::BlockingTaskError& e) {
    throw memory_error(fmt::format("proposals pass: {}", e.what()));
  }
}

std::string proposals_list(Call& call) {
  const std::string owner = require_memory_owner(call.kit);
  std::vector<MemoryProposal> rows =
      with_memory_store(call.kit, [&](MemoryStore& store) { return store.list_proposals(owner); });
  std::optional<std::string> provider;
  // The authoring provider matters only for recipes, so a list without any never looks it up.
  if (std::any_of(rows.begin(), rows.end(),
                  [](const MemoryProposal& r) { return r.kind == kProposalRecipe; })) {
    try {
      provider = recipe_authoring_provider(call.kit);
    } catch (const SdkError&) {
      // the views are built without an authoring provider
    }
  }
  const ProposalLookups lookups = kit_proposal_lookups(call.kit);
  std::vector<MemoryProposalView> views;
  for (MemoryProposal& row : rows) {
    // Worked out before the row is moved into its view below, since it reads the row's kind and
    // pattern key. Rows of other kinds, or without a pattern key, get no labels.
    const std::vector<std::string> labels = row.kind == kProposalQuickTool && row.pattern_key
                                                ? quick_tool_labels(lookups, *row.pattern_key)
                                                : std::vector<std::string>{};
    // A row that yields no view is dropped, so the reply can be shorter than the stored list.
    if (auto view = memory_requests_view(std::move(row), provider, labels)) {
      views.push_back(std::move(*view));
    }
  }
  return reply(views);
}

// The owner's proposal while it is open (proposed or snoozed).
MemoryProposal open_proposal(sdk::NorvaKit& kit, const std::string& owner, const std::string& id) {
  std::optional<MemoryProposal> proposal =
      with_memory_store(kit, [&](MemoryStore& store) { return store.get_proposal(owner, id); });
  // A proposal that was already accepted or dismissed is answered just like an id that does not
  // exist.
  if (!proposal ||
      (proposal->status != kProposalProposed && proposal->status != kProposalSnoozed)) {
    throw unknown_memory_item(id);
  }
  // The move is spelled out because returning the optional's content would otherwise copy it.
  return std::move(*proposal);
}

// Hands out the brief and the drafting agent but leaves the proposal's status alone; accept
// records the drafting chat later.
std::string draft(Call& call) {
  const auto p = parse_params<IdParams>(call.params);
  const std::string owner = require_memory_owner(call.kit);
  const MemoryProposal proposal = open_proposal(call.kit, owner, p.id);
  if (proposal.kind != kProposalRecipe) throw unknown_memory_item(p.id);
  std::string brief = memory_requests_report(proposal);
  if (brief.empty()) throw unknown_memory_item(p.id);
  // Nothing is read from this call, so it can stop the draft only by throwing. accept repeats it,
  // because things may have changed between drafting and accepting.
  proposal_not_draftable(call.kit, proposal);
  return reply(MemoryBrief{std::string(kDraftingAgent), std::move(brief)});
}

std::string accept(Call& call) {
  const auto p = parse_params<AcceptParams>(call.params);
  const std::string owner = require_memory_owner(call.kit);
  sdk::NorvaKit& kit = call.kit;
  const MemoryProposal proposal = open_proposal(kit, owner, p.id);
  if (proposal.kind == kProposalQuickTool) {
    const std::optional<std::string> tool = proposal_tool(proposal);
    if (!tool) throw unknown_memory_item(p.id);
    // The label comes from the tool's own labels and the caller's chip choice, and is settled
    // before anything is written.
    const std::string label =
        choose_quick_tool_message(quick_tool_labels(kit_proposal_lookups(kit), *tool), p.chip);
    bool offered = false;
    try {
      // The agent's tools are looked up afresh, as they may have changed since the proposal was
      // made. An agent without a snapshot counts as not offering the tool.
      offered = dispatch::run_blocking([&] {
        const auto snapshot = chat_service::agent_tool_snapshot(kit, proposal.agent_key);
        return snapshot && snapshot->offered.contains(*tool);
      });
    } catch (const dispatch::BlockingTaskError& e) {
      throw memory_error(fmt::format("proposals: {}", e.what()));
    }
    if (!offered)
      throw memory_error("This assistant no longer has that tool, so it cannot be added.");
    const std::string now = platform::format_utc_millis(kit.env().now());
    // The proposal was read in an earlier store call and may have changed since. If the store then
    // refuses, the answer is the same as for an unknown item.
    const bool accepted = with_memory_store(kit, [&](MemoryStore& store) {
      return store.add_quick_tool_chip(owner, p.id, *tool, label, now);
    });
    if (!accepted) throw unknown_memory_item(p.id);
  } else if (proposal.kind == kProposalRecipe) {
    if (!p.session) throw memory_error("A recipe suggestion opens a drafting chat.");
    // Stays empty both when opening throws an SdkError and when no chat is returned, so both cases
    // end in the same message.
    std::optional<notebooks::NotebookSummary> chat;
    try {
      chat = notebooks::open_run_notebook(kit, *p.session);
    } catch (const SdkError&) {
      // a chat that cannot be opened does not count as one
    }
    if (!chat) throw memory_error("That drafting chat does not exist.");
    proposal_not_draftable(kit, proposal);
    const std::string now = platform::format_utc_millis(kit.env().now());
    const bool accepted = with_memory_store(kit, [&](MemoryStore& store) {
      return store.accept_recipe_proposal(owner, p.id, *p.session, now);
    });
    if (!accepted) throw unknown_memory_item(p.id);
  } else {
    // A kind this handler does not know is refused before anything is written or logged.
    throw unknown_memory_item(p.id);
  }
  sdk::log_info(kLogTarget, "proposals.accept kind={}", proposal.kind);
  return reply_null();
}

// Shared by snooze and dismiss, which differ only in the status and in whether an end time is set.
std::string set_status(Call& call, std::string_view status, bool snooze) {
  const auto p = parse_params<IdParams>(call.params);
  const std::string owner = require_memory_owner(call.kit);
  const Clock::time_point now = call.kit.env().now();
  // Snoozed on 2 January, a proposal gets 1 February at the same UTC time as its end; a dismissal
  // has no end time.
  const std::optional<std::string> until = snooze ? std::optional(at(now + kSnooze)) : std::nullopt;
  const bool changed = with_memory_store(call.kit, [&](MemoryStore& store) {
    return store.set_proposal_status(owner, p.id, status, until, at(now));
  });
  if (!changed) throw unknown_memory_item(p.id);
  return reply_null();
}

std::string snooze(Call& call) { return set_status(call, kProposalSnoozed, true); }
std::string dismiss(Call& call) { return set_status(call, kProposalDismissed, false); }

std::string remove_chip(Call& call) {
  const auto p = parse_params<IdParams>(call.params);
  const std::string owner = require_memory_owner(call.kit);
  const std::string now = platform::format_utc_millis(call.kit.env().now());
  const bool changed = with_memory_store(
      call.kit, [&](MemoryStore& store) { return store.dismiss_proposal(owner, p.id, now); });
  if (!changed) throw unknown_memory_item(p.id);
  return reply_null();
}

constexpr dispatch::Method kMemoryMethods[] = {
    {"memory.status", status},
    {"memory.setCapture", set_capture},
    {"memory.setProposals", set_proposals},
    {"memory.list", list},
    {"memory.confirm", confirm},
    {"memory.edit", edit},
    {"memory.forget", forget},
    {"memory.topics", topics},
    {"memory.undoTopic", undo_topic},
    {"memory.forgetTopic", forget_topic},
    {"memory.notices", notices},
    {"memory.requests", requests},
    {"memory.forgetAll", forget_all},
    {"memory.purge", purge},
    {"memory.consolidate", consolidate},
};

// The benchmark finds proposals.mine by searching this table for the name, so renaming the entry
// makes it abort.
constexpr dispatch::Method kProposalMethods[] = {
    {"proposals.mine", mine},
    {"proposals.list", proposals_list},
    {"proposals.draft", draft},
    {"proposals.accept", accept},
    {"proposals.snooze", snooze},
    {"proposals.dismiss", dismiss},
    {"proposals.removeChip", remove_chip},
};

// Maps the two store error types to their own SDK error kinds. The SdkErrors thrown in this file
// already carry a kind and are not named here.
constexpr auto kTranslate = dispatch::translate_errors<
    dispatch::Wraps<catalog::CatalogStoreError, SdkErrorKind::Catalog>,
    dispatch::Wraps<runtime_state::RuntimeStateError, SdkErrorKind::RuntimeState>>;

}  // namespace

// The two tables sit outside the unnamed namespace so that other files can reach them, while the
// handlers stay private to this one.
const dispatch::FamilyTable kMemoryFamily{
    .name = "memory", .json = kMemoryMethods, .translate = kTranslate};
const dispatch::FamilyTable kProposalsFamily{
    .name = "proposals", .json = kProposalMethods, .translate = kTranslate};

}  // namespace norva::memory
