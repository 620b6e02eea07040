// The jobs table of the runtime-state store.
#include "norva-runtime-state/src/runtime_state.hpp"

namespace norva::runtime_state {

using detail::state_storage;
using sqlite::Statement;

namespace {

// The shared part of the statements below, as a literal so that each is a compile-time text.
#define NORVA_SELECT_JOB                                                                       \
  "SELECT id, name, kind, config_json, interval_minutes, anchor_time, active_hours, enabled, " \
  "last_run_at, last_status, last_detail, created_at, updated_at FROM jobs"

// Adjacent literals join with nothing between them, so the space before WHERE is what keeps it
// apart from the table name "jobs".
constexpr std::string_view kSelectJobById = NORVA_SELECT_JOB " WHERE id = ?1 LIMIT 1";
// Oldest first. created_at is handled as text here, so this relies on timestamps whose string
// order is their time order; rows with equal values come in no fixed order.
constexpr std::string_view kSelectJobsByAge = NORVA_SELECT_JOB " ORDER BY created_at ASC";

// Columns are fetched by name, so their order in the SELECT is free, but each name read here must
// stay in NORVA_SELECT_JOB. An enabled value of 0 gives false and any other number gives true.
Job read_job(const Statement& s) {
  return Job{
      .id = s.text("id"),
      .name = s.text("name"),
      .kind = s.text("kind"),
      .config_json = s.text("config_json"),
      .interval_minutes = s.int64("interval_minutes"),
      .anchor_time = s.optional_text("anchor_time"),
      .active_hours = s.optional_text("active_hours"),
      .enabled = s.int64("enabled") != 0,
      .last_run_at = s.optional_text("last_run_at"),
      .last_status = s.optional_text("last_status"),
      .last_detail = s.optional_text("last_detail"),
      .created_at = s.text("created_at"),
      .updated_at = s.text("updated_at"),
  };
}

}  // namespace

void RuntimeStateStore::insert_job(const Job& job) {
  const MutexLock lock(mutex_);
  sqlite::Connection& db = locked_connection();
  state_storage([&] {
    // Values are bound by position: the arguments must follow the column list, with job.id as ?1
    // and job.updated_at as ?13.
    db.execute(
        "INSERT INTO jobs (id, name, kind, config_json, interval_minutes, anchor_time, "
        "active_hours, enabled, last_run_at, last_status, last_detail, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
        job.id, job.name, job.kind, job.config_json, job.interval_minutes, job.anchor_time,
        job.active_hours, job.enabled, job.last_run_at, job.last_status, job.last_detail,
        job.created_at, job.updated_at);
  });
}

// The id is ?1, so it comes first in the arguments although WHERE stands last in the SQL. The
// statement leaves kind, created_at and the last-run columns as they were.
int64_t RuntimeStateStore::update_job(const JobUpdate& u) {
  const MutexLock lock(mutex_);
  return change(
      "UPDATE jobs SET name = ?2, config_json = ?3, interval_minutes = ?4, anchor_time = ?5, "
      "active_hours = ?6, enabled = ?7, updated_at = ?8 WHERE id = ?1",
      u.id, u.name, u.config_json, u.interval_minutes, u.anchor_time, u.active_hours, u.enabled,
      u.updated_at);
}

int64_t RuntimeStateStore::record_job_run(std::string_view id, std::string_view last_run_at,
                                          std::string_view last_status,
                                          std::optional<std::string_view> last_detail) {
  const MutexLock lock(mutex_);
  // ?2 appears twice, so four arguments fill five places: last_run_at also becomes updated_at.
  // last_detail is assigned on every call, so the detail of an earlier run does not linger.
  return change(
      "UPDATE jobs SET last_run_at = ?2, last_status = ?3, last_detail = ?4, updated_at = ?2 "
      "WHERE id = ?1",
      id, last_run_at, last_status, last_detail);
}

std::optional<Job> RuntimeStateStore::select_job(std::string_view id) {
  const MutexLock lock(mutex_);
  sqlite::Connection& db = locked_connection();
  return state_storage([&] { return db.query_row(kSelectJobById, read_job, id); });
}

std::vector<Job> RuntimeStateStore::select_jobs() {
  const MutexLock lock(mutex_);
  sqlite::Connection& db = locked_connection();
  // The whole table is read into the vector while the lock is held, with no row limit.
  return state_storage([&] { return db.query_rows(kSelectJobsByAge, read_job); });
}

int64_t RuntimeStateStore::delete_job_row(std::string_view id) {
  const MutexLock lock(mutex_);
  // An id that matches no row is not an SQL error; the statement then deletes nothing.
  return change("DELETE FROM jobs WHERE id = ?1", id);
}

}  // namespace norva::runtime_state
