// Inside the memory store: the statements that several of its operations share, run on the
// connection the operation already holds (under the catalog file's lock), and the stored
// forms of its JSON columns. Not for use outside this component.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norva-memory-store/src/records.hpp"
#include "norva-sqlite/src/connection.hpp"

namespace norva::memory::detail {

void secure_delete_on(sqlite::Connection& db);

// ---- stored JSON forms ----
std::string strings_json(std::span<const std::string> values);
std::vector<std::string> read_strings_json(std::string_view text);
std::string lines_json(std::span<const TopicLine> lines);
std::vector<TopicLine> read_lines_json(std::string_view text);
std::string notices_json(std::span<const PinNotice> notices);
std::vector<PinNotice> read_notices_json(std::string_view text);

// ---- observations ----
// The 18 columns in record order, for SELECT lists.
inline constexpr std::string_view kObservationColumns =
    "id, owner, type, pref_key, pref_value, statement, keywords, topic_hint, provider, "
    "source_session, source_turn_from, source_turn_through, created_at, updated_at, revision, "
    "state, user_confirmed, topic_id";
MemoryObservation read_observation(const sqlite::Statement& row);
// The owner's folded observations, in the order SQLite returns them.
std::vector<MemoryObservation> folded_observations(sqlite::Connection& db, std::string_view owner);

// ---- topics ----
inline constexpr std::string_view kTopicColumns =
    "id, owner, type, slug, title, description, body, keywords, provider, injected_text_hash, "
    "announced_hash, revision, created_at, updated_at, state";
MemoryTopic read_topic(const sqlite::Statement& row);
std::optional<MemoryTopic> get_live_topic(sqlite::Connection& db, std::string_view owner,
                                          std::string_view topic_id);
std::vector<MemoryTopic> list_live_topics(sqlite::Connection& db, std::string_view owner);
bool topic_has_confirmed_notes(sqlite::Connection& db, std::string_view owner,
                               std::string_view topic_id);
// The two statements of a topic's deletion (inside the caller's transaction): the topic row
// blanked and its slug freed, its live observations tombstoned.
void delete_topic(sqlite::Connection& db, std::string_view owner, std::string_view topic_id,
                  std::string_view now);
// Writes a topic's body and description (updated_at = now, revision + 1).
void write_topic_body(sqlite::Connection& db, std::string_view owner, std::string_view topic_id,
                      std::span<const TopicLine> body, std::string_view description,
                      std::string_view now);
// Inside the caller's transaction.
void rebuild_topic_index(sqlite::Connection& db, std::string_view owner, std::string_view now,
                         const IndexBuilder& builder);

}  // namespace norva::memory::detail
