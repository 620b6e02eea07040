// Counts of tool uses, sequences and request patterns; proposals; quick-tool chips.
#include <limits>

#include "norva-memory-store/src/memory_store.hpp"
#include "norva-memory-store/src/sql.hpp"
#include "norva-sqlite/src/transaction.hpp"

namespace norva::memory {

using detail::secure_delete_on;
using sqlite::Connection;

namespace {

// Reads by position, so the SELECT lists of get_proposal and list_proposals and the field order of
// MemoryProposal must change together. Columns 5, 9 and 11 (pattern_key, draft_ref, snoozed_until)
// may be NULL and are read as optional.
MemoryProposal read_proposal(const sqlite::Statement& r) {
  return MemoryProposal{r.text(0),  r.text(1),          r.text(2),  r.text(3),
                        r.text(4),  r.optional_text(5), r.text(6),  r.text(7),
                        r.text(8),  r.optional_text(9), r.text(10), r.optional_text(11),
                        r.text(12), r.text(13)};
}

}  // namespace

// Adds one turn's counts in a single transaction, so a failure part way leaves none of them
// counted. Each element of `uses` adds one: the same shape listed twice raises its count by 2.
void MemoryStore::record_tool_rollups(std::string_view owner, std::string_view agent_key,
                                      std::string_view provider, std::string_view day,
                                      std::span<const ToolUse> uses,
                                      const std::optional<std::string>& sequence_key) {
  on_store([&](Connection& db) {
    sqlite::WriteTransaction tx(db);
    for (const ToolUse& use : uses) {
      // The conflict key holds the shape but not the tool. A further use of the shape on the same
      // day adds to the existing row, whose tool stays as first written.
      db.execute(
          "INSERT INTO memory_tool_rollup (owner, agent_key, provider, tool, shape, day, count) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1) ON CONFLICT (owner, agent_key, provider, shape, "
          "day) DO UPDATE SET count = count + 1",
          owner, agent_key, provider, use.tool, use.shape, day);
    }
    // The sequence is counted at most once per call, however many uses came with it.
    if (sequence_key) {
      db.execute(
          "INSERT INTO memory_sequence_rollup (owner, agent_key, provider, seq_key, day, count) "
          "VALUES (?1, ?2, ?3, ?4, ?5, 1) ON CONFLICT (owner, agent_key, provider, seq_key, day) "
          "DO UPDATE SET count = count + 1",
          owner, agent_key, provider, *sequence_key, day);
    }
    tx.commit();
  });
}

// Repeated slugs add up as in record_tool_rollups, but here the row takes the newest label. Rows
// of earlier days keep theirs, so one slug can carry different labels on different days.
void MemoryStore::tally_request_patterns(std::string_view owner, std::string_view agent_key,
                                         std::string_view provider, std::string_view day,
                                         std::span<const PatternUse> patterns) {
  on_store([&](Connection& db) {
    sqlite::WriteTransaction tx(db);
    for (const PatternUse& pattern : patterns) {
      db.execute(
          "INSERT INTO memory_pattern_tally (owner, agent_key, provider, slug, label, day, count) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1) ON CONFLICT (owner, agent_key, provider, slug, day) "
          "DO UPDATE SET count = count + 1, label = excluded.label",
          owner, agent_key, provider, pattern.slug, pattern.label, day);
    }
    tx.commit();
  });
}

// Days compare as text, which works because YYYY-MM-DD sorts in time order. The cutoff day itself
// is kept: a cutoff on the 10th deletes the 9th and keeps the 10th. The result is the sum over the
// three tables.
int64_t MemoryStore::purge_rollups_before(std::string_view owner, std::string_view cutoff_day) {
  return on_store([&](Connection& db) {
    sqlite::WriteTransaction tx(db);
    int64_t deleted = db.execute("DELETE FROM memory_tool_rollup WHERE owner = ?1 AND day < ?2",
                                 owner, cutoff_day);
    deleted += db.execute("DELETE FROM memory_sequence_rollup WHERE owner = ?1 AND day < ?2", owner,
                          cutoff_day);
    deleted += db.execute("DELETE FROM memory_pattern_tally WHERE owner = ?1 AND day < ?2", owner,
                          cutoff_day);
    tx.commit();
    return deleted;
  });
}

// Includes `first_day` and returns the daily rows as stored, one for each shape, so totals for a
// tool or a period are the caller's to add up.
std::vector<ToolRollupRow> MemoryStore::read_tool_rollups(std::string_view owner,
                                                          std::string_view first_day) {
  return on_store([&](Connection& db) {
    return db.query_rows(
        "SELECT agent_key, provider, tool, shape, day, count FROM memory_tool_rollup "
        "WHERE owner = ?1 AND day >= ?2 ORDER BY agent_key, provider, tool, day",
        [](const sqlite::Statement& r) {
          return ToolRollupRow{r.text(0), r.text(1), r.text(2), r.text(3), r.text(4), r.int64(5)};
        },
        owner, first_day);
  });
}

// The order keeps the days of one sequence next to each other, oldest first, within an agent and
// provider.
std::vector<SequenceRollupRow> MemoryStore::read_sequence_rollups(std::string_view owner,
                                                                  std::string_view first_day) {
  return on_store([&](Connection& db) {
    return db.query_rows(
        "SELECT agent_key, provider, seq_key, day, count FROM memory_sequence_rollup "
        "WHERE owner = ?1 AND day >= ?2 ORDER BY agent_key, provider, seq_key, day",
        [](const sqlite::Statement& r) {
          return SequenceRollupRow{r.text(0), r.text(1), r.text(2), r.text(3), r.int64(4)};
        },
        owner, first_day);
  });
}

// Unlike the two readers above, this one sorts the provider last, so an agent's rows for one slug
// stay together across providers. Code that groups adjacent rows depends on that.
std::vector<PatternTallyRow> MemoryStore::read_pattern_tally(std::string_view owner,
                                                             std::string_view first_day) {
  return on_store([&](Connection& db) {
    return db.query_rows(
        "SELECT agent_key, provider, slug, label, day, count FROM memory_pattern_tally "
        "WHERE owner = ?1 AND day >= ?2 ORDER BY agent_key, slug, day, provider",
        [](const sqlite::Statement& r) {
          return PatternTallyRow{r.text(0), r.text(1), r.text(2), r.text(3), r.text(4), r.int64(5)};
        },
        owner, first_day);
  });
}

// False means that a table constraint kept the row out; whatever was stored before is unchanged.
// The status and times are written as given, without a check.
bool MemoryStore::insert_proposal(const MemoryProposal& p) {
  return on_store([&](Connection& db) {
    return db.execute(
               "INSERT OR IGNORE INTO memory_proposals (id, owner, agent_key, provider, kind, "
               "pattern_key, pattern_hmac, title, evidence, draft_ref, status, snoozed_until, "
               "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
               "?12, ?13, ?14)",
               p.id, p.owner, p.agent_key, p.provider, p.kind, p.pattern_key, p.pattern_hmac,
               p.title, p.evidence, p.draft_ref, p.status, p.snoozed_until, p.created_at,
               p.updated_at) > 0;
  });
}

// The owner is part of the match, so an id that belongs to another owner reads as none.
std::optional<MemoryProposal> MemoryStore::get_proposal(std::string_view owner,
                                                        std::string_view id) {
  return on_store([&](Connection& db) {
    return db.query_row(
        "SELECT id, owner, agent_key, provider, kind, pattern_key, pattern_hmac, title, "
        "evidence, draft_ref, status, snoozed_until, created_at, updated_at "
        "FROM memory_proposals WHERE owner = ?1 AND id = ?2",
        read_proposal, owner, id);
  });
}

// Returns every status, dismissed and blanked proposals included, newest first. The id settles
// equal creation times, which keeps the order stable between calls.
std::vector<MemoryProposal> MemoryStore::list_proposals(std::string_view owner) {
  return on_store([&](Connection& db) {
    return db.query_rows(
        "SELECT id, owner, agent_key, provider, kind, pattern_key, pattern_hmac, title, "
        "evidence, draft_ref, status, snoozed_until, created_at, updated_at "
        "FROM memory_proposals WHERE owner = ?1 ORDER BY created_at DESC, id",
        read_proposal, owner);
  });
}

// Finds the open recipe by its pattern_hmac, not by pattern_key. The last condition leaves
// updated_at alone when nothing differs, so false means either no open match or nothing new.
// Evidence is compared as text, so the same JSON laid out differently counts as a change. A
// snoozed proposal stays snoozed.
bool MemoryStore::refresh_recipe_proposal(std::string_view owner, std::string_view agent_key,
                                          std::string_view pattern_hmac, std::string_view provider,
                                          std::string_view evidence, std::string_view now) {
  return on_store([&](Connection& db) {
    return db.execute(
               "UPDATE memory_proposals SET provider = ?4, evidence = ?5, updated_at = ?6 "
               "WHERE owner = ?1 AND agent_key = ?2 AND pattern_hmac = ?3 AND kind = 'recipe' "
               "AND status IN ('proposed', 'snoozed') AND (provider != ?4 OR evidence != ?5)",
               owner, agent_key, pattern_hmac, provider, evidence, now) > 0;
  });
}

// A snooze ending exactly at `now` is over. A snoozed row without an end time never wakes here,
// since a comparison with NULL is not true. Woken rows no longer match, so a repeat with the same
// time returns 0.
int64_t MemoryStore::wake_snoozed_proposals(std::string_view owner, std::string_view now) {
  return on_store([&](Connection& db) {
    return db.execute(
        "UPDATE memory_proposals SET status = 'proposed', snoozed_until = NULL, updated_at = ?2 "
        "WHERE owner = ?1 AND status = 'snoozed' AND snoozed_until <= ?2",
        owner, now);
  });
}

// Moves only open proposals, that is proposed or snoozed ones; accepted and dismissed rows give
// false. The new status is not checked against the known values. `snoozed_until` is written even
// when it is none, which clears an earlier snooze. Any draft_ref stays.
bool MemoryStore::set_proposal_status(std::string_view owner, std::string_view id,
                                      std::string_view status,
                                      const std::optional<std::string>& snoozed_until,
                                      std::string_view now) {
  return on_store([&](Connection& db) {
    return db.execute(
               "UPDATE memory_proposals SET status = ?3, snoozed_until = ?4, updated_at = ?5 "
               "WHERE owner = ?1 AND id = ?2 AND status IN ('proposed', 'snoozed')",
               owner, id, status, snoozed_until, now) > 0;
  });
}

// Requires a recipe, so the id of a quick-tool proposal gives false. A second accept also gives
// false, because the status is no longer open, and the first draft_ref stands.
bool MemoryStore::accept_recipe_proposal(std::string_view owner, std::string_view id,
                                         std::string_view draft_ref, std::string_view now) {
  return on_store([&](Connection& db) {
    return db.execute(
               "UPDATE memory_proposals SET status = 'accepted', draft_ref = ?3, "
               "snoozed_until = NULL, updated_at = ?4 WHERE owner = ?1 AND id = ?2 "
               "AND kind = 'recipe' AND status IN ('proposed', 'snoozed')",
               owner, id, draft_ref, now) > 0;
  });
}

// Puts up the chip and accepts its proposal as one step, so neither is stored without the other.
// The agent comes from the proposal, not from the caller.
bool MemoryStore::add_quick_tool_chip(std::string_view owner, std::string_view id,
                                      std::string_view tool, std::string_view label,
                                      std::string_view now) {
  return on_store([&](Connection& db) {
    sqlite::WriteTransaction tx(db);
    // Read under the write lock, so the proposal cannot be closed by another writer before the
    // UPDATE below; that is why the UPDATE does not repeat the status condition.
    const std::optional<std::string> agent_key = db.query_row(
        "SELECT agent_key FROM memory_proposals WHERE owner = ?1 AND id = ?2 "
        "AND status IN ('proposed', 'snoozed')",
        [](const sqlite::Statement& r) { return r.text(0); }, owner, id);
    // Nothing has been written at this point, so leaving without a commit loses nothing.
    if (!agent_key) return false;
    // A chip that conflicts with an existing one is skipped, and the proposal is accepted all the
    // same. The stored proposal_id is what dismiss_proposal later deletes by.
    db.execute(
        "INSERT OR IGNORE INTO memory_chip_overlay (owner, agent_key, tool, label, proposal_id, "
        "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        owner, *agent_key, tool, label, id, now);
    // For a chip, draft_ref holds its label.
    db.execute(
        "UPDATE memory_proposals SET status = 'accepted', draft_ref = ?3, snoozed_until = NULL, "
        "updated_at = ?4 WHERE owner = ?1 AND id = ?2",
        owner, id, label, now);
    tx.commit();
    return true;
  });
}

// Takes back an acceptance. A proposal that is still open is not changed and gives false;
// set_proposal_status is the way to dismiss that one. Title, evidence and pattern stay on the row.
bool MemoryStore::dismiss_proposal(std::string_view owner, std::string_view id,
                                   std::string_view now) {
  return on_store([&](Connection& db) {
    sqlite::WriteTransaction tx(db);
    // Deletes by proposal, whatever its status, and removes nothing if the proposal put up no
    // chip. The result below reports only the status change, not the chips.
    db.execute("DELETE FROM memory_chip_overlay WHERE owner = ?1 AND proposal_id = ?2", owner, id);
    const bool changed =
        db.execute(
            "UPDATE memory_proposals SET status = 'dismissed', draft_ref = NULL, updated_at = ?3 "
            "WHERE owner = ?1 AND id = ?2 AND status = 'accepted'",
            owner, id, now) > 0;
    tx.commit();
    return changed;
  });
}

// Returns how many proposals were blanked, not how many there are. With 12 keys and a cap of 10
// the excess is 2; if just one of those proposals is dismissed, one is blanked, 1 is returned and
// 11 keys remain, so the cap is not a hard limit.
int64_t MemoryStore::count_pattern_proposals(std::string_view owner, int64_t cap) {
  return on_store([&](Connection& db) -> int64_t {
    sqlite::WriteTransaction tx(db);
    // Counts proposals of every status that still have a key. Blanked rows have none and drop out,
    // so a repeated call does not count them again.
    const int64_t count =
        db.query_row(
              "SELECT COUNT(*) FROM memory_proposals WHERE owner = ?1 AND pattern_key IS NOT NULL",
              [](const sqlite::Statement& r) { return r.int64(0); }, owner)
            .value_or(0);
    if (count <= cap) return 0;
    // A negative cap may put the excess beyond the integers: then every dismissed key goes.
    int64_t excess = 0;
    if (__builtin_sub_overflow(count, cap, &excess)) excess = std::numeric_limits<int64_t>::max();
    secure_delete_on(db);
    // Goes through the dismissed proposals from the least recently updated, with the id settling
    // ties. The rows stay, and so does their pattern_hmac; only the readable pattern, title and
    // evidence go. updated_at is not touched.
    const int64_t blanked = db.execute(
        "UPDATE memory_proposals SET pattern_key = NULL, title = '', evidence = '{}' "
        "WHERE id IN (SELECT id FROM memory_proposals WHERE owner = ?1 AND status = 'dismissed' "
        "AND pattern_key IS NOT NULL ORDER BY updated_at, id LIMIT ?2)",
        owner, excess);
    tx.commit();
    return blanked;
  });
}

// Clears an owner's counts and open proposals, and strips closed proposals to what each kind
// keeps. The result covers deleted rows only, not the blanked ones. All of it commits together.
int64_t MemoryStore::purge_owner_rollups(std::string_view owner) {
  return on_store([&](Connection& db) {
    secure_delete_on(db);
    sqlite::WriteTransaction tx(db);
    int64_t deleted = db.execute("DELETE FROM memory_tool_rollup WHERE owner = ?1", owner);
    deleted += db.execute("DELETE FROM memory_sequence_rollup WHERE owner = ?1", owner);
    deleted += db.execute("DELETE FROM memory_pattern_tally WHERE owner = ?1", owner);
    // Open proposals are deleted outright, pattern_hmac included, unlike the closed ones below,
    // whose rows remain.
    deleted += db.execute(
        "DELETE FROM memory_proposals WHERE owner = ?1 AND status IN ('proposed', 'snoozed')",
        owner);
    db.execute(
        "UPDATE memory_proposals SET pattern_key = NULL, title = '', evidence = '{}' "
        "WHERE owner = ?1 AND status = 'dismissed'",
        owner);
    // An accepted quick tool keeps its title and pattern_key, so it still counts towards the cap
    // in count_pattern_proposals. Its chip is not touched and stays listed.
    db.execute(
        "UPDATE memory_proposals SET evidence = '{}' "
        "WHERE owner = ?1 AND status = 'accepted' AND kind = 'quick_tool'",
        owner);
    // An accepted recipe loses its title and key as well, but its status and draft_ref remain, so
    // the link to the draft survives.
    db.execute(
        "UPDATE memory_proposals SET pattern_key = NULL, title = '', evidence = '{}' "
        "WHERE owner = ?1 AND status = 'accepted' AND kind = 'recipe'",
        owner);
    tx.commit();
    return deleted;
  });
}

// Oldest chips come first, with tool and label settling equal times. The proposal's status is not
// consulted, which is why dismiss_proposal has to delete the chip rows itself.
std::vector<QuickToolChip> MemoryStore::list_chip_overlay(std::string_view owner,
                                                          std::string_view agent_key) {
  return on_store([&](Connection& db) {
    return db.query_rows(
        "SELECT tool, label FROM memory_chip_overlay WHERE owner = ?1 AND agent_key = ?2 "
        "ORDER BY created_at, tool, label",
        [](const sqlite::Statement& r) {
          return QuickToolChip{r.text(0), r.text(1)};
        },
        owner, agent_key);
  });
}

}  // namespace norva::memory
