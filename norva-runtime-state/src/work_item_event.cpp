// The event log of work items.
#include "norva-runtime-state/src/runtime_state.hpp"

namespace norva::runtime_state {

using detail::state_storage;
using sqlite::Statement;

namespace {

// Columns are looked up by name, so a SELECT read through here must return all six under these
// names. The braces fill WorkItemEvent in its declaration order, so reordering the struct's fields
// means reordering this list.
WorkItemEvent read_event(const Statement& s) {
  return {s.int64("id"), s.text("work_item_id"), s.int64("attempt"),
          s.text("at"),  s.text("kind"),         s.optional_text("data_json")};
}

}  // namespace

// The new id comes from the INSERT's own RETURNING row, so no second query is needed to find it.
// It is copied out while that row is current, before the statement is finished.
int64_t RuntimeStateStore::insert_work_item_event(std::string_view work_item_id, int64_t attempt,
                                                  std::string_view at, std::string_view kind,
                                                  std::optional<std::string_view> data_json) {
  const MutexLock lock(mutex_);
  sqlite::Connection& db = locked_connection();
  return state_storage([&] {
    Statement s = db.prepare_cached(
        "INSERT INTO work_item_events (work_item_id, attempt, at, kind, data_json) VALUES (?1, "
        "?2, ?3, ?4, ?5) RETURNING id");
    s.bind_all(work_item_id, attempt, at, kind, data_json);
    s.step();
    int64_t id = s.int64("id");
    s.finish();
    return id;
  });
}

// Reads the log in pages, oldest first: the last id of one page is the after_id of the next. With
// ids 4, 5, 6 and 9, after_id 5 and limit 1 give 6, then after_id 6 gives 9. The id bound excludes
// its own value, while an event at exactly `since` is included. Note that after_id is bound first,
// unlike the parameter order.
std::vector<WorkItemEvent> RuntimeStateStore::select_work_item_events_since(std::string_view since,
                                                                            int64_t after_id,
                                                                            int64_t limit) {
  const MutexLock lock(mutex_);
  sqlite::Connection& db = locked_connection();
  return state_storage([&] {
    return db.query_rows(
        "SELECT id, work_item_id, attempt, at, kind, data_json FROM work_item_events WHERE id > "
        "?1 AND at >= ?2 ORDER BY id ASC LIMIT ?3",
        read_event, after_id, since, limit);
  });
}

// The inner query takes the newest `limit` events, the outer one puts them back in ascending
// order. With ids 3, 5, 8 and 9 and limit 2, the result is 8, then 9.
std::vector<WorkItemEvent> RuntimeStateStore::select_recent_work_item_events(
    std::string_view work_item_id, int64_t limit) {
  const MutexLock lock(mutex_);
  sqlite::Connection& db = locked_connection();
  return state_storage([&] {
    return db.query_rows(
        "SELECT id, work_item_id, attempt, at, kind, data_json FROM (SELECT id, work_item_id, "
        "attempt, at, kind, data_json FROM work_item_events WHERE work_item_id = ?1 ORDER BY id "
        "DESC LIMIT ?2) ORDER BY id ASC",
        read_event, work_item_id, limit);
  });
}

// An event at exactly the cutoff stays. Times are compared as text, so the cutoff must be written
// in the same format as the stored times.
int64_t RuntimeStateStore::delete_work_item_events_before(std::string_view cutoff) {
  const MutexLock lock(mutex_);
  return change("DELETE FROM work_item_events WHERE at < ?1", cutoff);
}

}  // namespace norva::runtime_state
