// Applying a memory pass's plan, and reconciling the topics with the folded observations.
#include <map>
#include <set>

#include "norva-memory-store/src/memory_store.hpp"
#include "norva-memory-store/src/sql.hpp"
#include "norva-sqlite/src/transaction.hpp"

namespace norva::memory {

namespace {

using sqlite::Connection;

// The longest description a line gives a topic, in bytes.
constexpr size_t kDescriptionBytes = 160;
// The deferral at which an unconfirmed observation expires.
constexpr int64_t kExpiringDeferral = 3;

// Carries out a memory pass's plan in one write transaction: topic operations first, then the
// outcomes for observations, then the blanking of expired ones, and last a rebuild of the owner's
// topic index. PlanState links the first two steps by recording which topics were written and
// which operations no longer fitted, so an observation is not folded into a topic whose change was
// refused. The rebuild trims or deletes topics that folded observations no longer support, then
// has the caller's builder produce the index text and hashes. Revisions guard updates, deletes and
// observations: a row changed since the plan was made is skipped and does not fail the plan.
bool cites_any(const TopicLine& line, const std::set<std::string, std::less<>>& ids) {
  for (const std::string& id : line.evidence) {
    if (ids.contains(id)) return true;
  }
  return false;
}

// A preference topic's lines and description from its folded observations; deletes the topic
// when none of them names its key.
void reconcile_preference_topic(Connection& db, const MemoryTopic& topic,
                                std::span<const MemoryObservation> folded, std::string_view now) {
  std::vector<MemoryObservation> own;
  for (const MemoryObservation& o : folded) {
    if (o.topic_id == topic.id) own.push_back(o);
  }
  const MemoryObservation* keyed = nullptr;
  for (const MemoryObservation& o : own) {
    if (o.pref_key) {
      keyed = &o;
      break;
    }
  }
  // Observations may still be folded into the topic, but without a key there is no preference to
  // write down.
  if (keyed == nullptr) {
    detail::delete_topic(db, topic.owner, topic.id, now);
    return;
  }
  const std::string key = *keyed->pref_key;
  std::vector<TopicLine> lines;
  std::string description;
  for (const MemoryObservation& chosen : effective_preferences(own)) {
    std::string text = key + "=" + chosen.pref_value.value_or("");
    // An alias the user has not confirmed stays in the topic's lines but is kept out of the
    // description. Other unconfirmed preferences do appear there.
    if (!(chosen.pref_key == "alias" && !chosen.user_confirmed)) {
      if (!description.empty()) description += "; ";
      description += text;
    }
    // Moves `text` away, so it has to come after the description has taken its copy. The line
    // cites the one observation it was made from.
    lines.push_back({std::move(text), {chosen.id}});
  }
  // The rebuild visits every live topic, so one that already says this is left unwritten.
  if (lines == topic.body && description == topic.description) return;
  detail::write_topic_body(db, topic.owner, topic.id, lines, description, now);
}

// Any other topic keeps the lines that cite a folded observation; none left deletes it.
void reconcile_topic(Connection& db, const MemoryTopic& topic,
                     const std::set<std::string, std::less<>>& folded_ids, std::string_view now) {
  std::vector<TopicLine> kept;
  for (const TopicLine& line : topic.body) {
    if (cites_any(line, folded_ids)) kept.push_back(line);
  }
  if (kept.empty()) {
    detail::delete_topic(db, topic.owner, topic.id, now);
    return;
  }
  // Lines are dropped here but not altered or reordered, so an equal count means the body is
  // unchanged.
  if (kept.size() == topic.body.size()) return;
  // The old description may have rested on a dropped line, so the first line that is left replaces
  // it, cut to 160 bytes without splitting a character.
  const std::string description(cut_at_char_boundary(kept.front().text, kDescriptionBytes));
  detail::write_topic_body(db, topic.owner, topic.id, kept, description, now);
}

// The working sets of one plan.
struct PlanState {
  // Filled by create operations alone, with the id that really holds the slug, which may be that
  // of an older topic.
  std::map<std::string, std::string, std::less<>> slugs;  // slug to topic id
  // Topics this plan has written. An outcome may fold into them without another look at the
  // database.
  std::set<std::string, std::less<>> touched;
  // Topics whose update or delete did not take. Outcomes aimed at them are dropped, because they
  // were planned against content that has since changed.
  std::set<std::string, std::less<>> stale;
  TopicOpsReport report;
};

// The WHERE clause does the checking: a missing or no longer live topic, or another revision,
// changes no row. Two updates of one topic in the same plan behave likewise: the first takes
// revision 4 to 5, and the second, still expecting 4, is skipped and marks the topic stale.
void apply_op(Connection& db, std::string_view owner, const TopicUpdate& op, std::string_view now,
              PlanState& plan) {
  const std::string body = detail::lines_json(op.lines);
  const std::string keywords = detail::strings_json(op.keywords);
  const int64_t changed = db.execute(
      "UPDATE memory_topics SET title = ?3, description = ?4, body = ?5, keywords = ?6, "
      "updated_at = ?7, revision = revision + 1 "
      "WHERE owner = ?1 AND id = ?2 AND state = 'live' AND revision = ?8",
      owner, op.id, op.title, op.description, body, keywords, now, op.revision);
  if (changed > 0) {
    plan.touched.insert(op.id);
    ++plan.report.applied;
  } else {
    plan.stale.insert(op.id);
    ++plan.report.skipped;
  }
}

void apply_op(Connection& db, std::string_view owner, const TopicDelete& op, std::string_view now,
              PlanState& plan) {
  const std::optional<int64_t> revision = db.query_row(
      "SELECT revision FROM memory_topics WHERE owner = ?1 AND id = ?2 AND state = 'live'",
      [](const sqlite::Statement& r) { return r.int64(0); }, owner, op.id);
  // A topic that is not live yields no revision, which equals no planned number, so the delete is
  // skipped. Notes confirmed by the user protect a topic even when the revision fits.
  if (revision == op.revision && !detail::topic_has_confirmed_notes(db, owner, op.id)) {
    detail::delete_topic(db, owner, op.id, now);
    ++plan.report.applied;
  } else {
    plan.stale.insert(op.id);
    ++plan.report.skipped;
  }
}

// A live topic with the same slug and type is overwritten rather than doubled. It keeps its id,
// provider and creation time, and the id proposed by the operation is not used.
void apply_op(Connection& db, std::string_view owner, const TopicCreate& op, std::string_view now,
              PlanState& plan) {
  struct Existing {
    std::string id;
    std::string type;
  };
  const std::optional<Existing> existing = db.query_row(
      "SELECT id, type FROM memory_topics WHERE owner = ?1 AND slug = ?2 AND state = 'live'",
      [](const sqlite::Statement& r) {
        return Existing{r.text(0), r.text(1)};
      },
      owner, op.slug);
  const std::string body = detail::lines_json(op.lines);
  const std::string keywords = detail::strings_json(op.keywords);
  // A slug held by a topic of another type refuses the create. Nothing is entered in `slugs`, so
  // observations meant for this slug find no target and stay in the inbox.
  if (existing && existing->type != op.type) {
    ++plan.report.skipped;
    return;
  }
  if (existing) {
    db.execute(
        "UPDATE memory_topics SET title = ?3, description = ?4, body = ?5, keywords = ?6, "
        "updated_at = ?7, revision = revision + 1 WHERE owner = ?1 AND id = ?2",
        owner, existing->id, op.title, op.description, body, keywords, now);
    // Maps to the existing topic's id, not op.id, so that later folds by slug reach the row that
    // is really there.
    plan.slugs.insert_or_assign(op.slug, existing->id);
    plan.touched.insert(existing->id);
  } else {
    // The hashes start empty; the rebuild at the end of the same transaction fills in
    // injected_text_hash if the builder supplies one for this topic.
    db.execute(
        "INSERT INTO memory_topics (id, owner, type, slug, title, description, body, keywords, "
        "provider, injected_text_hash, announced_hash, revision, created_at, updated_at, state) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, '', '', 1, ?10, ?10, 'live')",
        op.id, owner, op.type, op.slug, op.title, op.description, body, keywords, op.provider, now);
    plan.slugs.insert_or_assign(op.slug, op.id);
    plan.touched.insert(op.id);
  }
  ++plan.report.applied;
}

// The topic an outcome folds into, when the plan lets it be resolved.
std::optional<std::string> fold_target(Connection& db, std::string_view owner,
                                       const FoldIntoTopic& outcome, const PlanState& plan) {
  // Stale is checked before touched, because a topic updated twice in one plan can be in both
  // sets, and then the refusal wins.
  if (plan.stale.contains(outcome.topic_id)) return std::nullopt;
  if (plan.touched.contains(outcome.topic_id)) return outcome.topic_id;
  if (!db.query_row(
          "SELECT 1 FROM memory_topics WHERE owner = ?1 AND id = ?2 AND state = 'live'",
          [](const sqlite::Statement&) { return true; }, owner, outcome.topic_id)) {
    return std::nullopt;
  }
  return outcome.topic_id;
}

// Resolves just the slugs created or overwritten by this plan. A topic that already had the slug,
// but was not named by a create operation, is not found this way.
std::optional<std::string> fold_target(Connection&, std::string_view, const FoldIntoSlug& outcome,
                                       const PlanState& plan) {
  auto found = plan.slugs.find(outcome.slug);
  if (found == plan.slugs.end()) return std::nullopt;
  return found->second;
}

// Moves an observation out of the inbox if it is still there at the planned revision. Otherwise no
// row changes and the folded count grows by 0.
void fold(Connection& db, std::string_view owner, std::string_view observation_id, int64_t revision,
          std::string_view topic_id, std::string_view now, PlanState& plan) {
  plan.report.folded += db.execute(
      "UPDATE memory_observations SET state = 'folded', topic_id = ?4, last_pass_at = ?5, "
      "updated_at = ?5, revision = revision + 1 "
      "WHERE owner = ?1 AND id = ?2 AND state = 'inbox' AND revision = ?3",
      owner, observation_id, revision, topic_id, now);
}

void apply_outcome(Connection& db, std::string_view owner, const ObservationOutcome& outcome,
                   std::string_view now, PlanState& plan) {
  if (const auto* defer = std::get_if<DeferObservation>(&outcome)) {
    // SQL reads the old defer_count on the right-hand side, so the CASE adds 1 again to test the
    // new value. An observation deferred twice goes from 2 to 3 and expires; one the user
    // confirmed goes on counting but stays in the inbox.
    plan.report.deferred += db.execute(
        "UPDATE memory_observations SET defer_count = defer_count + 1, last_pass_at = ?4, "
        "revision = revision + 1, state = CASE WHEN defer_count + 1 >= ?5 AND "
        "user_confirmed = 0 THEN 'expired' ELSE state END "
        "WHERE owner = ?1 AND id = ?2 AND state = 'inbox' AND revision = ?3",
        owner, defer->observation_id, defer->revision, now, kExpiringDeferral);
    return;
  }
  std::visit(
      [&](const auto& folding) {
        // std::visit compiles this lambda for every alternative, and there is no fold_target for a
        // deferral, so that branch has to be discarded at compile time. At run time deferrals have
        // already returned above.
        if constexpr (!std::is_same_v<std::decay_t<decltype(folding)>, DeferObservation>) {
          // Without a target the observation is left exactly as it was: still in the inbox, its
          // revision and defer_count unchanged, ready for a later pass.
          if (std::optional<std::string> topic = fold_target(db, owner, folding, plan)) {
            fold(db, owner, folding.observation_id, folding.revision, *topic, now, plan);
          }
        }
      },
      outcome);
}

}  // namespace

namespace detail {

// Opens no transaction of its own; both callers hold a write transaction, so that topics, hashes
// and index text change together.
void rebuild_topic_index(Connection& db, std::string_view owner, std::string_view now,
                         const IndexBuilder& builder) {
  const std::vector<MemoryObservation> folded = folded_observations(db, owner);
  std::set<std::string, std::less<>> folded_ids;
  for (const MemoryObservation& o : folded) folded_ids.insert(o.id);

  for (const MemoryTopic& topic : list_live_topics(db, owner)) {
    if (topic.type == kUserPreference) {
      reconcile_preference_topic(db, topic, folded, now);
    } else {
      reconcile_topic(db, topic, folded_ids, now);
    }
  }

  // Read again because the loop above may have deleted or rewritten topics, and the builder must
  // see what is left.
  const std::vector<MemoryTopic> live = list_live_topics(db, owner);
  const IndexBuild index = builder(live, folded);
  // Cleared first, so a live topic for which the builder returns no hash ends up with an empty one
  // and not with the hash of an earlier index.
  db.execute("UPDATE memory_topics SET injected_text_hash = '' WHERE owner = ?1 AND state = 'live'",
             owner);
  for (const InjectedTextHash& pair : index.hashes) {
    db.execute("UPDATE memory_topics SET injected_text_hash = ?3 WHERE owner = ?1 AND id = ?2",
               owner, pair.topic_id, pair.hash);
  }
  // One row per owner: an existing row has its index text and provider replaced and its other
  // columns left alone.
  db.execute(
      "INSERT INTO memory_owner_state (owner, index_text, index_provider) VALUES (?1, ?2, ?3) "
      "ON CONFLICT (owner) DO UPDATE SET index_text = excluded.index_text, "
      "index_provider = excluded.index_provider",
      owner, index.text, index.provider);
}

}  // namespace detail

TopicOpsReport MemoryStore::apply_topic_ops(std::string_view owner, std::span<const TopicOp> ops,
                                            std::span<const ObservationOutcome> outcomes,
                                            std::string_view now, const IndexBuilder& builder) {
  return on_store([&](Connection& db) {
    // Makes SQLite overwrite deleted content with zeros, so removed text does not linger in free
    // space of the file.
    detail::secure_delete_on(db);
    sqlite::WriteTransaction tx(db);
    PlanState plan;
    // Operations run before outcomes, since a fold by slug needs the id that a create has just
    // entered in the plan.
    for (const TopicOp& op : ops) {
      std::visit([&](const auto& one) { apply_op(db, owner, one, now, plan); }, op);
    }
    for (const ObservationOutcome& outcome : outcomes) apply_outcome(db, owner, outcome, now, plan);
    // Covers observations that expired a moment ago in the loop above. The test for a statement
    // keeps rows blanked by an earlier pass out of the count.
    plan.report.blanked = db.execute(
        "UPDATE memory_observations SET statement = NULL, pref_value = NULL, topic_hint = NULL, "
        "keywords = '[]' WHERE owner = ?1 AND state = 'expired' AND statement IS NOT NULL",
        owner);
    // Has to follow the folds: a new topic whose lines cite observations not yet folded would lose
    // those lines, or be deleted.
    detail::rebuild_topic_index(db, owner, now, builder);
    tx.commit();
    return plan.report;
  });
}

// The same rebuild without a plan, for when the observations or the index need bringing up to date
// outside a pass.
void MemoryStore::refresh_topic_index(std::string_view owner, std::string_view now,
                                      const IndexBuilder& builder) {
  on_store([&](Connection& db) {
    detail::secure_delete_on(db);  // the rebuild may delete topics
    sqlite::WriteTransaction tx(db);
    detail::rebuild_topic_index(db, owner, now, builder);
    tx.commit();
  });
}

}  // namespace norva::memory
