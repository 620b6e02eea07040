/*
 * Takes one batch of facts from request to checked plan. plan_fact_batch sizes the request, picks
 * the chats to meter, calls the model, then reads the store again and hands the answer to
 * check_plan. Topic operations are checked first, in plan order, and leave their claims in
 * TopicClaims; the outcomes are checked after them, because an outcome only counts as applied when
 * the operation behind it survived. The lookups in PlanFacts point into the built request, the
 * batch and the observation list, so these must stay alive and unchanged during the check. Nothing
 * is written here.
 */
#include "norva-memory/src/plan_check.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "norva-json/src/record.hpp"
#include "norva-memory/src/index_text.hpp"
#include "norva-memory/src/key.hpp"
#include "norva-memory/src/kit_store.hpp"
#include "norva-memory/src/records.hpp"
#include "norva-memory/src/screen.hpp"
#include "norva-memory/src/words.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-sdk/src/log.hpp"

namespace norva::memory {

namespace {

constexpr std::string_view kLogTarget = "norva_memory";
constexpr size_t kTopicEstimate = 256;
constexpr size_t kLineEstimate = 64;

bool contains(std::span<const std::string> words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// A topic concerns a fact when its slug or one of its keywords is the fact's hint or keyword.
bool relevant(const MemoryTopic& topic, const MemoryObservation& fact) {
  auto named = [&](std::string_view word) {
    return (fact.topic_hint && *fact.topic_hint == word) || contains(fact.keywords, word);
  };
  return named(topic.slug) || std::any_of(topic.keywords.begin(), topic.keywords.end(), named);
}

PlanObservationEntry observation_entry(const MemoryObservation& o) {
  return {o.id, o.statement.value_or(""), o.keywords, o.topic_hint, o.user_confirmed};
}

// The revision is left out of the entry, so the check takes it from the shown topic and not from
// the model's answer.
PlanTopicEntry topic_entry(const MemoryTopic& t) {
  return {t.id, t.slug, t.title, t.description, t.keywords, t.body};
}

// Counts line texts exactly and covers the rest with flat allowances: a topic with lines of 100
// and 50 bytes is estimated at 256 + 164 + 114 = 534. Long titles, descriptions or evidence lists
// do not raise it.
size_t topic_estimate(const MemoryTopic& topic) {
  size_t size = kTopicEstimate;
  for (const TopicLine& line : topic.body) size += line.text.size() + kLineEstimate;
  return size;
}

// The operation's keywords: lowered, screened, without repeats, the first eight; none when one
// of them is refused for what it holds.
std::optional<std::vector<std::string>> checked_keywords(std::span<const std::string> given) {
  std::vector<std::string> kept;
  try {
    // A keyword that screens to nothing is skipped, while a thrown refusal gives up the whole
    // list. An empty list is still a valid result, distinct from none.
    for (const std::string& keyword : given) {
      std::optional<std::string> tag = screen_tag(keyword, ScreenKind::Keyword);
      if (tag && !contains(kept, *tag)) kept.push_back(std::move(*tag));
    }
  } catch (const MemoryScreenError&) {
    return std::nullopt;
  }
  // Cut only after the loop, so that a refused keyword in tenth place still drops the operation.
  if (kept.size() > kTopicKeywords) kept.resize(kTopicKeywords);
  return kept;
}

// The operation's lines: screened, their evidence cut to what they may cite, within the body
// budget; a line left without evidence, or too long for what is left, is skipped.
std::vector<TopicLine> checked_lines(std::span<const TopicLine> given,
                                     const std::set<std::string, std::less<>>& citable) {
  std::vector<TopicLine> kept;
  size_t total = 0;
  for (const TopicLine& line : given) {
    std::optional<std::string> text = screened_text(line.text, ScreenKind::Statement);
    if (!text) continue;
    std::vector<std::string> evidence;
    for (const std::string& id : line.evidence) {
      if (citable.contains(id) && !contains(evidence, id)) evidence.push_back(id);
    }
    if (evidence.empty()) continue;
    // Skips rather than stops, so a later, shorter line can still fit: with 2000 bytes kept, a
    // line of 60 is passed over and one of 48 then fills the 2048 exactly. Only the screened text
    // counts, not the evidence ids.
    if (total + text->size() > kTopicBodyBytes) continue;
    total += text->size();
    kept.push_back({std::move(*text), std::move(evidence)});
  }
  return kept;
}

// Logs the length of the reason, capped at 256, and not its text.
void log_deferral(const PlanOutcome& outcome) {
  sdk::log_debug(kLogTarget, "memory.pass deferred a row reason_bytes={}",
                 std::min(outcome.reason.size(), kDeferralReasonBytes));
}

}  // namespace

PlanRequestBuild build_plan_request(std::span<const MemoryObservation> facts,
                                    std::span<const MemoryTopic> live_topics) {
  std::vector<const MemoryTopic*> candidates;
  for (const MemoryTopic& topic : live_topics) {
    if (topic.type == kInstitutionFact) candidates.push_back(&topic);
  }
  PlanRequestBuild built;
  // Counts all live institution facts, including those that end up not being shown, so the model
  // can compare it with the cap.
  built.request.topic_count = candidates.size();
  built.request.topic_cap = kTopicCap;
  std::set<const MemoryTopic*> taken;
  size_t total = 0;
  for (const MemoryObservation& fact : facts) {
    PlanObservationEntry entry = observation_entry(fact);
    size_t size = json::to_json(entry).size();
    std::vector<const MemoryTopic*> concerned;
    for (const MemoryTopic* topic : candidates) {
      // A topic brought in by an earlier fact costs nothing more; a second fact on the same topic
      // adds only its own entry to the size.
      if (!taken.contains(topic) && relevant(*topic, fact)) {
        concerned.push_back(topic);
        size += topic_estimate(*topic);
      }
    }
    // Stops at the first fact that does not fit, so the facts taken are a prefix of the batch.
    // With 200000 bytes used, a fact of 400 bytes with a topic of 5000 would reach 205400 and ends
    // the loop. The second condition lets an oversized first fact through, since otherwise it
    // could never be planned.
    if (total + size > kPlanRequestBytes && !built.facts.empty()) break;
    total += size;
    built.request.observations.push_back(std::move(entry));
    built.facts.push_back(fact);
    // Marked only once the fact is accepted, so a fact that did not fit leaves no topics behind in
    // the request.
    taken.insert(concerned.begin(), concerned.end());
  }
  for (const MemoryTopic* topic : taken) built.shown.push_back(*topic);
  // The set is ordered by pointer, which varies between runs; sorting by id gives the same topics
  // the same order in the request.
  std::sort(built.shown.begin(), built.shown.end(),
            [](const MemoryTopic& a, const MemoryTopic& b) { return a.id < b.id; });
  for (const MemoryTopic& topic : built.shown) built.request.topics.push_back(topic_entry(topic));
  return built;
}

namespace {

// What the checks read of the request and of the store: the topics shown, by id and by slug,
// the batch's observations with their revisions, the live observation ids, the live topics and
// how many of them are institution facts.
struct PlanFacts {
  // The keys are views and the values pointers into the caller's data, so the request's topics and
  // the batch must not be moved or changed while this is in use.
  std::map<std::string_view, const MemoryTopic*> shown_by_id;
  std::map<std::string_view, const MemoryTopic*> shown_by_slug;
  std::map<std::string_view, int64_t> batch_revisions;
  std::set<std::string_view> live_ids;
  std::span<const MemoryTopic> live_topics;
  uint64_t fact_topics = 0;
};

PlanFacts plan_facts(const PlanRequestBuild& request, std::span<const MemoryObservation> batch,
                     std::span<const MemoryTopic> live_topics,
                     std::span<const MemoryObservation> observations) {
  PlanFacts f;
  for (const MemoryTopic& topic : request.shown) {
    f.shown_by_id.emplace(topic.id, &topic);
    f.shown_by_slug.emplace(topic.slug, &topic);
  }
  for (const MemoryObservation& fact : batch) f.batch_revisions.emplace(fact.id, fact.revision);
  for (const MemoryObservation& o : observations) f.live_ids.insert(o.id);
  f.live_topics = live_topics;
  for (const MemoryTopic& topic : live_topics) {
    if (topic.type == kInstitutionFact) ++f.fact_topics;
  }
  return f;
}

// What the topic operations checked so far claimed.
struct TopicClaims {
  // An id in updated is in touched as well; touched also holds deleted topics, which cannot settle
  // an "applied" outcome.
  std::set<std::string, std::less<>> touched;  // existing topics an operation claimed
  std::set<std::string, std::less<>> updated;  // existing topics an update rewrites
  std::set<std::string, std::less<>> created;  // slugs of new topics
};

// The existing topic an update or create operation aims at (null for a new topic), or none when
// the operation is dropped. A delete is checked and added here, and also answers none.
std::optional<const MemoryTopic*> topic_op_target(const PlanTopicOp& op, const PlanFacts& f,
                                                  TopicClaims& claims, CheckedPlan& checked,
                                                  std::string& slug) {
  const MemoryTopic* target = nullptr;
  if (op.op == "update") {
    // Looked up among the shown topics only, so a plan cannot rewrite a live topic that the model
    // has not seen.
    auto found = f.shown_by_id.find(op.topic_id);
    if (found == f.shown_by_id.end()) return std::nullopt;
    target = found->second;
  } else if (op.op == "create") {
    slug = ascii_lowered(op.slug);
    if (slug.starts_with("pref-")) return std::nullopt;
    // A create whose slug belongs to a shown topic is treated as an update of that topic. If the
    // slug belongs to a live topic of any type that was not shown, or to one created earlier in
    // this plan, the operation is dropped instead of making a second topic with that slug.
    if (auto found = f.shown_by_slug.find(slug); found != f.shown_by_slug.end()) {
      target = found->second;
    } else if (std::any_of(f.live_topics.begin(), f.live_topics.end(),
                           [&](const MemoryTopic& t) { return t.slug == slug; }) ||
               claims.created.contains(slug)) {
      return std::nullopt;
    }
  } else if (op.op == "delete") {
    auto found = f.shown_by_id.find(op.topic_id);
    if (found == f.shown_by_id.end() || claims.touched.contains(found->second->id)) {
      return std::nullopt;
    }
    claims.touched.insert(found->second->id);
    checked.ops.push_back(TopicDelete{found->second->id, found->second->revision});
    return std::nullopt;
  } else {
    return std::nullopt;
  }
  // One operation per existing topic: the first that passes wins, and later ones are dropped.
  if (target != nullptr && claims.touched.contains(target->id)) return std::nullopt;
  return target;
}

// Checks one topic operation and adds what survives to `checked`.
void check_topic_op(const PlanTopicOp& op, const PlanFacts& f, TopicClaims& claims,
                    CheckedPlan& checked, const SuppressedTag& suppressed, platform::Env& env) {
  std::string slug;
  const std::optional<const MemoryTopic*> aimed = topic_op_target(op, f, claims, checked, slug);
  if (!aimed) return;
  const MemoryTopic* target = *aimed;

  std::optional<std::string> title = screened_text(op.title, ScreenKind::TopicTitle);
  std::optional<std::string> description =
      screened_text(op.description, ScreenKind::TopicDescription);
  if (!title || !description) return;
  // A new topic may cite only facts of the batch. An update may also cite what the topic's present
  // lines cite, so the model can keep or reword older lines without losing their evidence.
  std::set<std::string, std::less<>> citable;
  for (const auto& [id, revision] : f.batch_revisions) citable.emplace(id);
  if (target != nullptr) {
    for (const TopicLine& line : target->body)
      citable.insert(line.evidence.begin(), line.evidence.end());
  }
  std::vector<TopicLine> lines = checked_lines(op.lines, citable);
  if (lines.empty()) return;
  std::optional<std::vector<std::string>> keywords = checked_keywords(op.keywords);
  if (!keywords) return;

  if (target == nullptr) {
    std::optional<std::string> new_slug = screened_text(slug, ScreenKind::TopicSlug);
    // Counts the live topics plus those created so far by this plan: with 127 live, one create
    // passes and the next sees 127 + 1 = 128 and is dropped. Deletes in the same plan do not free
    // a place.
    if (!new_slug || f.fact_topics + claims.created.size() >= kTopicCap) return;
    const auto [slug_tag, keywords_tag] = topic_tags(*new_slug, *keywords);
    // The function is empty when no key is loaded, and calling an empty std::function throws,
    // hence the first test. Either tag being suppressed is enough to stop the new topic.
    if (suppressed && (suppressed(slug_tag) || suppressed(keywords_tag))) return;
    claims.created.insert(*new_slug);
    checked.ops.push_back(TopicCreate{"topic-" + env.new_uuid(), std::string(kInstitutionFact),
                                      *new_slug, *title, *description, std::move(lines),
                                      std::move(*keywords), std::string(kPassProvider)});
    return;
  }
  std::set<std::string_view> new_texts;
  for (const TopicLine& line : lines) new_texts.insert(line.text);
  // Copied, not moved: new_texts holds views into the strings of lines, which must stay put while
  // body grows.
  std::vector<TopicLine> body = lines;
  // An old line that the model left out is carried over while at least one observation it cites is
  // live. If the topic holds A (cites a live observation) and B (cites only removed ones) and the
  // plan sends C, the body becomes C, A. A line with identical text is taken from the plan, with
  // its new evidence.
  for (const TopicLine& old : target->body) {
    const bool still_cited =
        std::any_of(old.evidence.begin(), old.evidence.end(),
                    [&](const std::string& id) { return f.live_ids.contains(id); });
    if (!new_texts.contains(old.text) && still_cited) body.push_back(old);
  }
  // Claimed only now that every check has passed, so a dropped operation does not block a later
  // one on the same topic.
  claims.touched.insert(target->id);
  claims.updated.insert(target->id);
  checked.ops.push_back(TopicUpdate{target->id, *title, *description, std::move(body),
                                    std::move(*keywords), target->revision});
}

// The outcome of each observation of the batch: folded into a topic the plan keeps, creates or
// rewrites, else deferred (also every observation the plan gives no outcome).
void check_outcomes(const MemoryPlan& plan, std::span<const MemoryObservation> batch,
                    const PlanFacts& f, const TopicClaims& claims, CheckedPlan& checked) {
  std::set<std::string, std::less<>> settled;
  auto defer = [&](std::string_view id, int64_t revision) {
    checked.outcomes.push_back(DeferObservation{std::string(id), revision});
  };
  for (const PlanOutcome& outcome : plan.outcomes) {
    auto fact = f.batch_revisions.find(outcome.observation_id);
    // Outcomes for ids outside the batch are ignored, and only the first outcome for an
    // observation counts.
    if (fact == f.batch_revisions.end() || settled.contains(outcome.observation_id)) continue;
    settled.insert(outcome.observation_id);
    const MemoryTopic* resolved = nullptr;
    if (auto by_id = f.shown_by_id.find(outcome.topic); by_id != f.shown_by_id.end()) {
      resolved = by_id->second;
    } else if (auto by_slug = f.shown_by_slug.find(outcome.topic);
               by_slug != f.shown_by_slug.end()) {
      resolved = by_slug->second;
    }
    const std::string id(fact->first);
    if (outcome.outcome == "no_change" && resolved != nullptr) {
      checked.outcomes.push_back(FoldIntoTopic{resolved->id, id, fact->second});
    } else if (outcome.outcome == "applied" && claims.created.contains(outcome.topic)) {
      checked.outcomes.push_back(FoldIntoSlug{outcome.topic, id, fact->second});
    } else if (outcome.outcome == "applied" && resolved != nullptr &&
               claims.updated.contains(resolved->id)) {
      checked.outcomes.push_back(FoldIntoTopic{resolved->id, id, fact->second});
    } else {
      // Only outcomes that say "deferred" are counted; an unknown word or a claim that failed the
      // checks is deferred without counting.
      if (outcome.outcome == "deferred") ++checked.explicit_deferrals;
      log_deferral(outcome);
      defer(id, fact->second);
    }
  }
  for (const MemoryObservation& fact : batch) {
    if (!settled.contains(fact.id)) defer(fact.id, fact.revision);
  }
}

}  // namespace

CheckedPlan check_plan(const MemoryPlan& plan, const PlanRequestBuild& request,
                       std::span<const MemoryObservation> batch,
                       std::span<const MemoryTopic> live_topics,
                       std::span<const MemoryObservation> observations,
                       const SuppressedTag& suppressed, platform::Env& env) {
  const PlanFacts facts = plan_facts(request, batch, live_topics, observations);
  CheckedPlan checked;
  // Judged on the raw plan, so a plan whose operations were all dropped is not reported as empty.
  checked.empty = plan.topics.empty() && plan.outcomes.empty();
  TopicClaims claims;
  for (const PlanTopicOp& op : plan.topics) {
    check_topic_op(op, facts, claims, checked, suppressed, env);
  }
  check_outcomes(plan, batch, facts, claims, checked);
  return checked;
}

PlanBatchResult plan_fact_batch(sdk::NorvaKit& kit, std::string_view owner,
                                std::span<const MemoryObservation> facts,
                                std::span<const MemoryTopic> live_topics,
                                const std::optional<std::string>& suppression_key,
                                const PlanModelCall& call) {
  PlanRequestBuild built = build_plan_request(facts, live_topics);

  std::vector<const MemoryObservation*> newest_first;
  for (const MemoryObservation& fact : built.facts) newest_first.push_back(&fact);
  // Newest first, because the call is metered to the first source chat. The stable sort keeps
  // batch order for facts with equal times.
  std::stable_sort(newest_first.begin(), newest_first.end(),
                   [](const MemoryObservation* a, const MemoryObservation* b) {
                     return a->created_at > b->created_at;
                   });
  std::vector<std::string> sessions;
  for (const MemoryObservation* fact : newest_first) {
    if (fact->source_session && !contains(sessions, *fact->source_session)) {
      sessions.push_back(*fact->source_session);
    }
  }
  const std::set<std::string> live = live_source_sessions(kit, sessions);
  // Walks the session list rather than the live set, which is sorted by name: sessions c, a, b
  // with a and c live give c, a.
  for (const std::string& session : sessions) {
    if (live.contains(session)) built.request.source_chats.push_back(session);
  }

  PlanResult answer = call(built.request);
  if (auto* error = std::get_if<std::string>(&answer)) {
    sdk::log_warn(kLogTarget, "memory.pass: plan failed: {}", *error);
    return PlanModelFailed{std::move(*error)};
  }
  const std::string owner_text(owner);
  // Read after the model has answered, so that check_plan decides which old lines still have
  // evidence from the store's state at that point, not from before a long call.
  const std::vector<MemoryObservation> observations = with_memory_store(
      kit, [&](MemoryStore& store) { return store.list_observations(owner_text); });
  SuppressedTag suppressed;
  if (suppression_key) {
    // Captures locals by reference, so it must not outlive this function; check_plan uses it only
    // during its call. The store is asked about the tag's HMAC, not the tag itself.
    suppressed = [&](std::string_view tag) {
      const std::string hmac = memory_hmac(*suppression_key, owner_text, tag);
      return with_memory_store(
          kit, [&](MemoryStore& store) { return store.is_suppressed(owner_text, hmac); });
    };
  }
  // Passes the whole batch, not just built.facts, so facts that the size budget left out are
  // deferred too when the plan gives them no outcome.
  return check_plan(std::get<MemoryPlan>(answer), built, facts, live_topics, observations,
                    suppressed, kit.env());
}

}  // namespace norva::memory
