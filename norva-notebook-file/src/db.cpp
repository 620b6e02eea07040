#include <fmt/format.h>
#include <sqlite3.h>

#include <utility>

#include "norva-notebook-file/src/db_internal.hpp"

namespace norva::notebook_file {

namespace {

// Enough for every distinct statement of the store, so its working set never thrashes.
constexpr std::size_t kStatementCacheCapacity = 96;

int count_commit(void* counter) noexcept {
  static_cast<std::atomic<uint64_t>*>(counter)->fetch_add(1, std::memory_order_relaxed);
  return 0;  // let the commit proceed
}

// The read-only codes that mean the file or its folder cannot be written (as opposed to, say,
// a file moved away while open).
bool is_unwritable(const std::exception& error) {
  const auto* sqlite_error = find_in_chain<sqlite::SqliteError>(error);
  if (sqlite_error == nullptr) return false;
  switch (sqlite_error->extended_code()) {
    case SQLITE_READONLY:
    case SQLITE_READONLY_CANTINIT:
    case SQLITE_READONLY_DIRECTORY: return true;
    default: return false;
  }
}

// Whether the file needs migrating. A busy or locked file fails the open at once; any other
// failure (a file that is not a database, say) is left for the migration to report.
bool needs_migration(sqlite::Connection& connection) {
  try {
    return !notebook_db_schema_current(connection);
  } catch (const sqlite::SqliteError& error) {
    if (error.busy_or_locked()) throw;
    return true;
  }
}

}  // namespace

std::string workflow_run_step_row_id(std::string_view run_id, std::string_view step_id) {
  return fmt::format("{}:{}:1", run_id, step_id);
}

NotebookDb::NotebookDb(std::unique_ptr<Impl> impl) noexcept
    : owned_(std::move(impl)), impl_(owned_.get()) {}

NotebookDb::NotebookDb(Impl* impl, ScopeOfLockHeld) noexcept : impl_(impl), lock_held_(true) {}

NotebookDb::NotebookDb(NotebookDb&& other) noexcept
    : owned_(std::move(other.owned_)),
      impl_(std::exchange(other.impl_, nullptr)),
      lock_held_(std::exchange(other.lock_held_, false)) {}

NotebookDb& NotebookDb::operator=(NotebookDb&& other) noexcept {
  if (this != &other) {
    NotebookDb gone(std::move(*this));
    owned_ = std::move(other.owned_);
    impl_ = std::exchange(other.impl_, nullptr);
    lock_held_ = std::exchange(other.lock_held_, false);
  }
  return *this;
}

NotebookDb::~NotebookDb() {
  if (owned_) sqlite3_commit_hook(owned_->connection.handle(), nullptr, nullptr);
}

NotebookDb NotebookDb::open(const std::filesystem::path& path, platform::Env& env,
                            const NotebookDbOptions& options) {
  auto connection = detail::notebook_storage([&] {
    return sqlite::Connection::open(
        path.string(), {.mode = options.create_missing ? sqlite::OpenMode::ReadWriteCreate
                                                       : sqlite::OpenMode::ReadWrite,
                        .busy_timeout_ms = options.busy_timeout_ms,
                        .statement_cache_capacity = kStatementCacheCapacity});
  });
  auto impl = std::unique_ptr<Impl>(new Impl{path, {}, std::move(connection), {}, {}, {}});

  // No other thread has the Impl yet; the lock is taken for the analysis, and costs nothing.
  {
    const MutexLock lock(impl->mutex);
    sqlite::Connection& c = impl->locked_connection();
    if (detail::notebook_storage([&] { return needs_migration(c); })) {
      try {
        impl->outcome = migrate_notebook_db(path, env, options.busy_timeout_ms);
      } catch (const sqlite::MigrationError& error) {
        if (is_unwritable(error))
          throw NotebookDbError::not_writable(path.string(), std::current_exception());
        throw NotebookDbError::migration(error, std::current_exception());
      }
    }

    detail::notebook_storage([&] {
      // Room for the pages of a large content in one transaction: a smaller cache spills them
      // to the file before the commit, and every spill syncs the journal first.
      c.execute_batch("PRAGMA journal_mode = DELETE; PRAGMA cache_size = -65536;");
      sqlite3_commit_hook(c.handle(), count_commit, &impl->commits);
    });
  }
  return NotebookDb(std::move(impl));
}

const std::filesystem::path& NotebookDb::path() const noexcept { return impl_->path; }

MigrationOutcome NotebookDb::migration_outcome() const noexcept { return impl_->outcome; }

uint64_t NotebookDb::commit_count() const noexcept {
  return impl_->commits.load(std::memory_order_relaxed);
}

bool NotebookDb::file_moved() {
  return run([&](sqlite::Connection& c) {
    int moved = 0;
    const int rc = sqlite3_file_control(c.handle(), "main", SQLITE_FCNTL_HAS_MOVED, &moved);
    return rc != SQLITE_OK || moved != 0;
  });
}

bool NotebookDb::schema_current() {
  return run([&](sqlite::Connection& c) { return !needs_migration(c); });
}

uint64_t NotebookDb::data_version() {
  return run([&](sqlite::Connection& c) { return c.data_version(); });
}

void NotebookDb::vacuum_into(const std::filesystem::path& target) {
  const std::string absolute = std::filesystem::absolute(target).string();
  run([&](sqlite::Connection& c) { c.execute("VACUUM INTO ?1", absolute); });
}

void NotebookDb::write(const std::function<void(NotebookDb& scope)>& body) {
  run([&](sqlite::Connection& c, NotebookDb& scope) {
    sqlite::WriteTransaction transaction(c);
    body(scope);
    transaction.commit();
  });
}

void NotebookDb::read(const std::function<void(NotebookDb& scope)>& body) {
  run([&](sqlite::Connection& c, NotebookDb& scope) {
    sqlite::ReadTransaction transaction(c);
    body(scope);
    transaction.commit();
  });
}

}  // namespace norva::notebook_file
