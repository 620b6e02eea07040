/*
 * Turns candidates that cite turns of a chat thread into inbox observations of the memory owner.
 * capture_memory hands over to run_capture, which tests the owner, the settings and the thread's
 * provider and then passes each candidate through check_candidate for a Pending or the words of a
 * refusal. store_pending compares the accepted ones with the owner's suppressions, stored rows and
 * inbox caps and writes what is left. Refused and suppressed candidates count as skipped, while
 * duplicates are passed over without being counted.
 */
#include "norva-memory/src/capture.hpp"

#include <exception>

#include "norva-catalog-store/src/db.hpp"
#include "norva-catalog-store/src/error.hpp"
#include "norva-memory-store/src/memory_store.hpp"
#include "norva-memory/src/key.hpp"
#include "norva-memory/src/kit_store.hpp"
#include "norva-memory/src/screen.hpp"
#include "norva-memory/src/settings.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/log.hpp"

namespace norva::memory {

namespace {

constexpr std::string_view kLogTarget = "norva_memory";
constexpr std::string_view kAnthropic = "anthropic";
// Keywords after the 32nd are not looked at, and of the distinct ones that pass the screen the
// first 8 are kept. This bounds the work on a long list.
constexpr size_t kKeywordsScreened = 32;
constexpr size_t kKeywordsKept = 8;

// An accepted candidate, ready to store.
struct Pending {
  // A fact fills statement, keywords and topic_hint, and a preference fills pref_key and
  // pref_value instead. The type tells which.
  std::string type;
  std::optional<std::string> pref_key;
  std::optional<std::string> pref_value;
  std::optional<std::string> statement;
  std::vector<std::string> keywords;
  std::optional<std::string> topic_hint;
  // The first and the last cited turn, both included.
  std::pair<int64_t, int64_t> turns;
};

using Checked = std::variant<Pending, std::string>;  // the refusal's words

// The provider every model reply of the thread came from, or none.
std::optional<std::string> single_provider(const std::vector<CaptureRow>& rows) {
  std::optional<std::string> provider;
  bool first = true;
  for (const CaptureRow& row : rows) {
    // User rows, assistant rows with a kind and those that are not model replies have no say in
    // the provider.
    if (row.role != "assistant" || row.kind || !row.model_reply) continue;
    if (first) {
      if (!row.provider) return std::nullopt;
      provider = row.provider;
      first = false;
    } else if (row.provider != provider) {
      // A later reply without a provider also ends here, since an empty optional differs from the
      // one already set.
      return std::nullopt;
    }
  }
  // Still empty when the thread has no model reply, which run_capture treats like mixed providers.
  return provider;
}

// Expects a Pending whose type and turns are already set and adds the screened texts to it.
Checked check_fact(const CaptureCandidate& c, Pending pending) {
  ScreenResult statement = screen_memory_text(c.statement.value_or(""), ScreenKind::Statement);
  if (const auto* reason = std::get_if<ScreenReason>(&statement))
    return std::string(screen_reason_name(*reason));
  // What is stored is the text that the screen returned, not the candidate's own.
  pending.statement = std::move(std::get<std::string>(statement));
  // The screen has two ways to turn down a tag: an empty result drops that keyword or hint alone,
  // while a MemoryScreenError refuses the whole fact.
  try {
    const size_t screened = std::min(c.keywords.size(), kKeywordsScreened);
    for (size_t i = 0; i < screened; ++i) {
      std::optional<std::string> keyword = screen_tag(c.keywords[i], ScreenKind::Keyword);
      if (!keyword) continue;
      if (std::find(pending.keywords.begin(), pending.keywords.end(), *keyword) ==
          pending.keywords.end())
        pending.keywords.push_back(std::move(*keyword));
    }
    // Cut after the duplicates are gone, so repeats do not use up places.
    if (pending.keywords.size() > kKeywordsKept) pending.keywords.resize(kKeywordsKept);
    if (c.topic_hint) pending.topic_hint = screen_tag(*c.topic_hint, ScreenKind::TopicHint);
  } catch (const MemoryScreenError& e) {
    return std::string(screen_reason_name(e.reason()));
  }
  return pending;
}

// Tests the cited turns before the type and the content, so text with no typed source is refused
// before it is screened.
Checked check_candidate(const CaptureCandidate& c, const std::set<int64_t>& typed,
                        const std::set<int64_t>& user, const PreferenceCheck& check_preference) {
  if (!c.cited_turns) return std::string("no cited turns");
  const auto [from, through] = *c.cited_turns;
  if (!cited_turns_user_typed(from, through, typed, user))
    return std::string("cited turns are not user-typed");
  Pending pending;
  pending.type = c.type;
  pending.turns = *c.cited_turns;
  if (c.type == kInstitutionFact) return check_fact(c, std::move(pending));
  if (c.type != kUserPreference) return std::string("type outside the allow-list");
  // Without a preference check no preference can be accepted. Facts do not need one.
  if (!check_preference) return std::string("unknown preference key");
  auto checked =
      check_preference(c.pref_key.value_or(""), c.pref_value.value_or(""), registered_tool_names());
  if (auto* refusal = std::get_if<std::string>(&checked)) return std::move(*refusal);
  auto& preference = std::get<CheckedPreference>(checked);
  pending.pref_key = std::move(preference.key);
  pending.pref_value = std::move(preference.value);
  return pending;
}

// The duplicate check and the suppression hash both use this text. It has to be built with the
// same function as the text of the stored rows, or equal memories would not match.
std::string pending_suppression_text(const Pending& p) {
  return suppression_text(p.pref_key, p.pref_value, p.statement);
}

// The store phase: under the kit's memory lock, from the first read to the last insert. The
// accepted rows are written together in one transaction, so a failure stores none of them.
CaptureOutcome store_pending(sdk::NorvaKit& kit, std::string_view session_id,
                             const std::string& owner, const std::string& provider,
                             const std::string& key, const std::vector<Pending>& pending,
                             uint64_t skipped) {
  CaptureOutcome outcome;
  outcome.skipped = skipped;
  catalog::CatalogStore* catalog = kit.stores().catalog.get();
  if (catalog == nullptr) throw sdk::SdkError::plain(sdk::SdkErrorKind::CatalogDisabled);
  // Without the lock two captures could both find a text missing, or both see the last free place
  // in the inbox, and both write.
  const MutexLock lock(kit.slot<MemoryChanges>().mutex);
  try {
    MemoryStore store(catalog->file());
    // Which candidates the owner's memory already holds, and its inbox counts, in one pass over
    // the stored rows: only the candidates' texts are kept while the rows are compared with
    // them, and a row of a type no candidate has is not looked at.
    std::vector<std::string> texts;
    // These sets hold views into pending and texts. texts is therefore filled before the first
    // view is taken, and neither vector may change while the sets are in use.
    std::set<std::pair<std::string_view, std::string_view>> wanted;
    std::set<std::string_view> wanted_types;
    texts.reserve(pending.size());
    for (const Pending& p : pending) texts.push_back(pending_suppression_text(p));
    for (size_t i = 0; i < pending.size(); ++i) {
      wanted.emplace(pending[i].type, texts[i]);
      wanted_types.insert(pending[i].type);
    }
    // Owns its strings, because the text built for a stored row lives only inside the callback.
    std::set<std::pair<std::string, std::string>> held;
    const InboxProviderSplit split =
        store.scan_observation_words(owner, kAnthropic, [&](const ObservationWords& o) {
          if (!wanted_types.contains(o.type)) return;
          std::string text = suppression_text(o.pref_key, o.pref_value, o.statement);
          if (wanted.contains({o.type, text})) held.emplace(o.type, std::move(text));
        });
    int64_t anthropic_count = split.from_provider;
    int64_t other_count = split.from_other_providers;
    const bool from_anthropic = provider == kAnthropic;
    const std::string now = platform::format_utc_millis(kit.env().now());
    std::vector<MemoryObservation> accepted;
    for (size_t i = 0; i < pending.size(); ++i) {
      const Pending& p = pending[i];
      const std::string& text = texts[i];
      // Tested before the duplicates, so a suppressed text counts as skipped even when the same
      // text is already held.
      if (store.is_suppressed(owner, memory_hmac(key, owner, text))) {
        ++outcome.skipped;
        continue;
      }
      // The insertion also records the text, so a second copy within this batch is passed over
      // just like one already stored.
      if (!held.emplace(p.type, text).second) continue;
      // Anthropic and all other providers have separate caps, and the count that applies grows
      // with each accepted row. With three places left and five new facts, three are accepted and
      // the fourth finds the inbox full.
      const bool full = from_anthropic ? anthropic_count >= static_cast<int64_t>(kAnthropicInboxCap)
                                       : other_count >= static_cast<int64_t>(kOtherInboxCap);
      if (full) {
        outcome.reason = "inbox full";
        // All candidates share one provider, so no later one could fit either. Those accepted so
        // far are still stored, and the rest are not counted as skipped.
        break;
      }
      MemoryObservation& o = accepted.emplace_back();
      o.id = "obs-" + kit.env().new_uuid();
      o.owner = owner;
      o.type = p.type;
      o.pref_key = p.pref_key;
      o.pref_value = p.pref_value;
      o.statement = p.statement;
      o.keywords = p.keywords;
      o.topic_hint = p.topic_hint;
      o.provider = provider;
      o.source_session = std::string(session_id);
      o.source_turn_from = p.turns.first;
      o.source_turn_through = p.turns.second;
      o.created_at = now;
      o.updated_at = now;
      ++(from_anthropic ? anthropic_count : other_count);
    }
    store.store_captured_observations(accepted);
    // Set after the store call returns, so a failed write never reports rows.
    outcome.written = accepted.size();
  } catch (const catalog::CatalogStoreError&) {
    // The wrapped error carries the catalog's own exception, which current_exception can supply
    // only inside this handler. Other exceptions pass through as they are.
    throw sdk::SdkError::wrap(sdk::SdkErrorKind::Catalog, std::current_exception());
  }
  return outcome;
}

CaptureOutcome run_capture(sdk::NorvaKit& kit, std::string_view session_id,
                           const std::vector<CaptureRow>& rows,
                           const std::vector<CaptureCandidate>& candidates,
                           const PreferenceCheck& check_preference) {
  // These tests end the capture with a reason and not with an error. The first one that fails
  // gives the reason, and the candidates are then not counted as skipped.
  const std::optional<std::string> owner = memory_owner(kit);
  if (!owner) return {"no owner", 0, 0};
  if (!memory_capture_enabled(kit)) return {"capture off", 0, 0};
  if (!chat_mode_allowed(kit)) return {"chat not granted", 0, 0};
  const std::optional<std::string> provider = single_provider(rows);
  if (!provider) return {"no single provider", 0, 0};
  const std::set<int64_t> typed = user_typed_turns(rows);
  const std::set<int64_t> user = user_turns(rows);
  const std::string key = memory_suppression_key(kit);

  std::vector<Pending> pending;
  uint64_t skipped = 0;
  for (size_t i = 0; i < candidates.size(); ++i) {
    // Candidates past the limit are counted but neither checked nor logged one by one.
    if (i >= kCandidatesExamined) {
      ++skipped;
      continue;
    }
    Checked checked = check_candidate(candidates[i], typed, user, check_preference);
    if (auto* refusal = std::get_if<std::string>(&checked)) {
      ++skipped;
      sdk::log_debug(kLogTarget, "memory.capture refused session={} reason={}", session_id,
                     *refusal);
      continue;
    }
    pending.push_back(std::move(std::get<Pending>(checked)));
  }
  return store_pending(kit, session_id, *owner, *provider, key, pending, skipped);
}

}  // namespace

// Holds each turn with a user row, typed or not, so that cited_turns_user_typed can notice an
// untyped turn inside a range.
std::set<int64_t> user_turns(const std::vector<CaptureRow>& rows) {
  std::set<int64_t> turns;
  for (const CaptureRow& row : rows) {
    if (row.role == "user") turns.insert(row.turn);
  }
  return turns;
}

// A turn qualifies when it has a typed, non-empty user row and an assistant row with a provider.
// The answered turns are gathered in a pass of their own, so the order of the rows does not
// matter.
std::set<int64_t> user_typed_turns(const std::vector<CaptureRow>& rows) {
  std::set<int64_t> answered;
  for (const CaptureRow& row : rows) {
    if (row.role == "assistant" && row.provider) answered.insert(row.turn);
  }
  std::set<int64_t> turns;
  for (const CaptureRow& row : rows) {
    if (row.role == "user" && row.typed && !row.text.empty() && answered.contains(row.turn))
      turns.insert(row.turn);
  }
  return turns;
}

// Both ends must be typed turns, and so must each user turn between them. For 1 to 4 with typed
// turns 1 and 4, a user turn 2 makes the range fail, while turns without a user row are no
// obstacle.
bool cited_turns_user_typed(int64_t from, int64_t through, const std::set<int64_t>& typed,
                            const std::set<int64_t>& user) {
  if (through < from || typed.empty()) return false;
  if (!typed.contains(from) || !typed.contains(through)) return false;
  for (auto it = user.lower_bound(from); it != user.end() && *it <= through; ++it) {
    if (!typed.contains(*it)) return false;
  }
  return true;
}

CaptureOutcome capture_memory(sdk::NorvaKit& kit, std::string_view session_id,
                              const std::vector<CaptureRow>& rows,
                              const std::vector<CaptureCandidate>& candidates,
                              const PreferenceCheck& check_preference) {
  // With nothing to store, neither the owner nor the settings are read and nothing is logged.
  if (candidates.empty()) return {};
  try {
    CaptureOutcome outcome = run_capture(kit, session_id, rows, candidates, check_preference);
    // A capture whose candidates were all duplicates has no reason and zero counts, so it leaves
    // no log line.
    if (outcome.reason || outcome.written > 0 || outcome.skipped > 0) {
      sdk::log_info(kLogTarget, "memory.capture session={} reason={} written={} skipped={}",
                    session_id, outcome.reason.value_or(""), outcome.written, outcome.skipped);
    }
    return outcome;
  } catch (const std::exception& e) {
    sdk::log_warn(kLogTarget, "memory.capture failed: {} session={}", e.what(), session_id);
    throw;
  }
}

}  // namespace norva::memory
