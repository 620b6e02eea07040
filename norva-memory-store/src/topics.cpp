// Topics: reads, the deletion of a topic with its observations, and the user's direct changes.
#include <algorithm>

#include "norva-memory-store/src/memory_store.hpp"
#include "norva-memory-store/src/sql.hpp"
#include "norva-sqlite/src/transaction.hpp"

namespace norva::memory {

namespace detail {

// Reads by position, so indexes 0 to 14 must match the column order of each SELECT that uses this
// function, and of kTopicColumns. A column inserted in the middle of one list shifts the later
// fields, and between text columns nothing would report it.
MemoryTopic read_topic(const sqlite::Statement& r) {
  MemoryTopic t;
  t.id = r.text(0);
  t.owner = r.text(1);
  t.type = r.text(2);
  t.slug = r.text(3);
  t.title = r.text(4);
  t.description = r.text(5);
  t.body = read_lines_json(r.text(6));
  t.keywords = read_strings_json(r.text(7));
  t.provider = r.text(8);
  t.injected_text_hash = r.text(9);
  t.announced_hash = r.text(10);
  t.revision = r.int64(11);
  t.created_at = r.text(12);
  t.updated_at = r.text(13);
  t.state = r.text(14);
  return t;
}

std::optional<MemoryTopic> get_live_topic(sqlite::Connection& db, std::string_view owner,
                                          std::string_view topic_id) {
  return db.query_row(
      "SELECT id, owner, type, slug, title, description, body, keywords, provider, "
      "injected_text_hash, announced_hash, revision, created_at, updated_at, state "
      "FROM memory_topics WHERE owner = ?1 AND id = ?2 AND state = 'live'",
      read_topic, owner, topic_id);
}

std::vector<MemoryTopic> list_live_topics(sqlite::Connection& db, std::string_view owner) {
  return db.query_rows(
      "SELECT id, owner, type, slug, title, description, body, keywords, provider, "
      "injected_text_hash, announced_hash, revision, created_at, updated_at, state "
      "FROM memory_topics WHERE owner = ?1 AND state = 'live' ORDER BY updated_at DESC, id ASC",
      read_topic, owner);
}

// Only folded observations count: a confirmed note that is still in the inbox or already deleted
// gives false.
bool topic_has_confirmed_notes(sqlite::Connection& db, std::string_view owner,
                               std::string_view topic_id) {
  return db
      .query_row(
          "SELECT 1 FROM memory_observations WHERE owner = ?1 AND topic_id = ?2 "
          "AND state = 'folded' AND user_confirmed = 1 LIMIT 1",
          [](const sqlite::Statement&) { return true; }, owner, topic_id)
      .has_value();
}

void delete_topic(sqlite::Connection& db, std::string_view owner, std::string_view topic_id,
                  std::string_view now) {
  // Setting slug to the row's own id frees the old slug and still satisfies NOT NULL. The row
  // stays as a tombstone, and the raised revision makes a plan that read the earlier one stale.
  db.execute(
      "UPDATE memory_topics SET slug = id, title = '', description = '', body = '[]', "
      "keywords = '[]', state = 'deleted', updated_at = ?3, revision = revision + 1 "
      "WHERE owner = ?1 AND id = ?2",
      owner, topic_id, now);
  // The notes behind the topic are blanked with it. pref_key and topic_id stay, and rows in other
  // states, such as expired, are not touched.
  db.execute(
      "UPDATE memory_observations SET pref_value = NULL, statement = NULL, topic_hint = NULL, "
      "source_session = NULL, source_turn_from = NULL, source_turn_through = NULL, "
      "keywords = '[]', state = 'deleted', updated_at = ?3, revision = revision + 1 "
      "WHERE owner = ?1 AND topic_id = ?2 AND state IN ('inbox', 'folded')",
      owner, topic_id, now);
}

void write_topic_body(sqlite::Connection& db, std::string_view owner, std::string_view topic_id,
                      std::span<const TopicLine> body, std::string_view description,
                      std::string_view now) {
  const std::string body_json = lines_json(body);
  // The WHERE does not ask for a live state, so the caller must first find the topic live in the
  // same transaction, as edit_memory does.
  db.execute(
      "UPDATE memory_topics SET body = ?3, description = ?4, updated_at = ?5, "
      "revision = revision + 1 WHERE owner = ?1 AND id = ?2",
      owner, topic_id, body_json, description, now);
}

}  // namespace detail

using detail::secure_delete_on;
using sqlite::Connection;

namespace {

// The longest description a line gives a topic, in bytes.
constexpr size_t kDescriptionBytes = 160;

// Lets texts match with or without a final full stop: "Closes at 5." gives "Closes at 5", and
// "..." gives an empty view. The result points into the argument's text, which must outlive it.
std::string_view without_trailing_stops(std::string_view text) {
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<MemoryTopic> MemoryStore::get_live_topic(std::string_view owner,
                                                       std::string_view topic_id) {
  return on_store([&](Connection& db) { return detail::get_live_topic(db, owner, topic_id); });
}

std::vector<MemoryTopic> MemoryStore::list_live_topics(std::string_view owner) {
  return on_store([&](Connection& db) { return detail::list_live_topics(db, owner); });
}

std::vector<MemoryTopic> MemoryStore::list_topics(std::string_view owner) {
  return on_store([&](Connection& db) {
    sqlite::ReadTransaction tx(db);
    std::vector<MemoryTopic> topics = detail::list_live_topics(db, owner);
    tx.commit();
    return topics;
  });
}

bool MemoryStore::topic_has_confirmed_notes(std::string_view owner, std::string_view topic_id) {
  return on_store(
      [&](Connection& db) { return detail::topic_has_confirmed_notes(db, owner, topic_id); });
}

bool MemoryStore::check_topic_confirmed_notes(std::string_view owner, std::string_view topic_id) {
  return on_store([&](Connection& db) {
    sqlite::ReadTransaction tx(db);
    const bool confirmed = detail::topic_has_confirmed_notes(db, owner, topic_id);
    tx.commit();
    return confirmed;
  });
}

// Returns the topic as it was before the deletion, which is why it is read first: afterwards the
// row's title, description and body are blank. A topic that is missing or not live gives nullopt
// with nothing written, so a second call for the same id changes nothing.
std::optional<MemoryTopic> MemoryStore::undo_topic(std::string_view owner,
                                                   std::string_view topic_id,
                                                   std::string_view now) {
  return on_store([&](Connection& db) -> std::optional<MemoryTopic> {
    secure_delete_on(db);
    sqlite::WriteTransaction tx(db);
    std::optional<MemoryTopic> topic = detail::get_live_topic(db, owner, topic_id);
    if (!topic) return std::nullopt;
    detail::delete_topic(db, owner, topic_id, now);
    tx.commit();
    return topic;
  });
}

// Returns the number of topics deleted. Timestamps are compared as text, so cutoff must have the
// format of the stored values; a topic updated exactly at cutoff stays, as does one with a folded,
// confirmed note.
int64_t MemoryStore::expire_stale_topics(std::string_view owner, std::string_view cutoff,
                                         std::string_view now) {
  return on_store([&](Connection& db) {
    secure_delete_on(db);
    sqlite::WriteTransaction tx(db);
    const std::vector<std::string> ids = db.query_rows(
        "SELECT id FROM memory_topics t WHERE t.owner = ?1 AND t.state = 'live' "
        "AND t.updated_at < ?2 AND NOT EXISTS (SELECT 1 FROM memory_observations o "
        "WHERE o.owner = t.owner AND o.topic_id = t.id AND o.user_confirmed = 1 "
        "AND o.state = 'folded')",
        [](const sqlite::Statement& r) { return r.text(0); }, owner, cutoff);
    for (const std::string& id : ids) detail::delete_topic(db, owner, id, now);
    tx.commit();
    return static_cast<int64_t>(ids.size());
  });
}

// Puts the user's text in place of what a topic says for one observation. Nothing is written when
// the observation is unknown, has no topic, or its topic is not live.
void MemoryStore::edit_memory(std::string_view owner, std::string_view observation_id,
                              std::string_view line_text, std::string_view now) {
  on_store([&](Connection& db) {
    secure_delete_on(db);
    sqlite::WriteTransaction tx(db);
    // The outer optional tells whether the row exists, the inner one whether its topic_id is set.
    const std::optional<std::optional<std::string>> topic_id = db.query_row(
        "SELECT topic_id FROM memory_observations WHERE owner = ?1 AND id = ?2",
        [](const sqlite::Statement& r) { return r.optional_text(0); }, owner, observation_id);
    if (!topic_id || !*topic_id) return;
    std::optional<MemoryTopic> topic = detail::get_live_topic(db, owner, **topic_id);
    if (!topic) return;

    const std::string_view old_description = without_trailing_stops(topic->description);
    bool replaced = false;
    bool description_follows = false;
    std::vector<TopicLine> body;
    body.reserve(topic->body.size() + 1);
    for (TopicLine& line : topic->body) {
      auto cited = std::find(line.evidence.begin(), line.evidence.end(), observation_id);
      if (cited == line.evidence.end()) {
        body.push_back(std::move(line));
      } else if (line.evidence.size() == 1) {
        // The description may repeat this line, whole or cut short. The first test finds the line
        // inside the description; the second catches a long line of which the description holds
        // just the start. An empty description is a prefix of any text, so it is replaced too.
        const std::string_view old_text = without_trailing_stops(line.text);
        if (topic->description.find(old_text) != std::string::npos ||
            old_text.starts_with(old_description)) {
          description_follows = true;
        }
        replaced = true;
        body.push_back({std::string(line_text), std::move(line.evidence)});
      } else {
        // Other observations still back this line, so its text stays and only the citation goes.
        // Editing o1 in {x, [o1, o2]} leaves {x, [o2]}, and {new text, [o1]} is appended below
        // unless another line was replaced.
        std::erase(line.evidence, observation_id);
        body.push_back(std::move(line));
      }
    }
    if (!replaced) body.push_back({std::string(line_text), {std::string(observation_id)}});
    // front() is valid because description_follows is set only in the branch that also pushes a
    // line. The first line supplies the description even when the edited one is further down.
    const std::string description =
        description_follows
            ? std::string(cut_at_char_boundary(body.front().text, kDescriptionBytes))
            : topic->description;
    detail::write_topic_body(db, owner, topic->id, body, description, now);
    tx.commit();
  });
}

}  // namespace norva::memory
