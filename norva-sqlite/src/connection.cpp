/*
 * Wraps the SQLite C interface so that connections, statements and blob handles are freed by their
 * owners and failures arrive as SqliteError. ConnectionImpl owns the database handle and two lists
 * of prepared statements. prepare_cached takes a statement out of the cache and Statement::release
 * puts it back, reset and unbound, so a cached statement has one user at a time. Values are bound
 * by index from 1 and read by column from 0, with the storage class checked before a typed read. A
 * Statement points at its ConnectionImpl, so it has to be released before the Connection goes.
 */
#include "norva-sqlite/src/connection.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "norva-platform/src/env.hpp"

namespace norva::sqlite {

// The entry has no destructor: whoever removes it from a list must finalize `stmt` or take it
// over. `sql` is the exact text, so two spellings of one query are two entries.
struct CachedStatement {
  std::string sql;
  sqlite3_stmt* stmt;
};

// Statements keep a raw pointer to this object. It lives on the heap, so its address stays the
// same when the Connection is moved.
struct ConnectionImpl {
  sqlite3* db = nullptr;
  std::string path;
  // Least recently used first.
  std::vector<CachedStatement> cache;
  // The transaction control statements run so far, each prepared once (outside the cache).
  std::vector<CachedStatement> control;
  // The open options replace this value. With 0, release still appends the statement and then
  // evicts it at once.
  std::size_t cache_capacity = 64;
  int busy_timeout_ms = 0;
  TransactionDepth depth;

  ~ConnectionImpl() {
    for (auto& entry : cache) sqlite3_finalize(entry.stmt);
    for (auto& entry : control) sqlite3_finalize(entry.stmt);
    // close_v2 defers the close while a statement is still alive, so a misuse cannot crash.
    if (db != nullptr) sqlite3_close_v2(db);
  }
};

namespace {

[[noreturn]] void throw_db_error(sqlite3* db, int rc) {
  // Without a handle there is only `rc` to describe. With one, the code and message are those of
  // the latest failed call on it, so this must run before another call on the same handle.
  if (db == nullptr) throw SqliteError(rc, sqlite3_errstr(rc));
  throw SqliteError(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
}

// True when `rest` holds only whitespace, comments and empty statements (semicolons).
bool only_trivia(std::string_view rest) {
  // substr is cut at the end of the text, so a lone '-' there matches no comment start and gives
  // false. For "; -- done" the semicolon and space are skipped and the comment without a line end
  // gives true.
  std::size_t i = 0;
  while (i < rest.size()) {
    char c = rest[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == ';') {
      ++i;
    } else if (rest.substr(i, 2) == "--") {
      std::size_t eol = rest.find('\n', i);
      if (eol == std::string_view::npos) return true;
      i = eol + 1;
    } else if (rest.substr(i, 2) == "/*") {
      std::size_t close = rest.find("*/", i + 2);
      if (close == std::string_view::npos) return true;  // SQLite ends an open comment at EOF
      i = close + 2;
    } else {
      return false;
    }
  }
  return true;
}

sqlite3_stmt* prepare_one(sqlite3* db, std::string_view sql, bool persistent) {
  // SQLite reads a statement only up to a NUL, and would report what it saw of it.
  if (sql.find('\0') != std::string_view::npos) {
    throw SqliteError(SQLITE_MISUSE, "SQL text holds a NUL character");
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  // The size is passed because a string_view need not end in a NUL. The persistent flag tells
  // SQLite that the statement will be kept for long.
  int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()),
                              persistent ? SQLITE_PREPARE_PERSISTENT : 0, &stmt, &tail);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    throw_db_error(db, rc);
  }
  // SQLite reports success with a null statement when the text is blank or holds just comments.
  if (stmt == nullptr) throw SqliteError(SQLITE_MISUSE, "SQL text holds no statement");
  // `tail` points just past the first statement. For "SELECT 1; SELECT 2" that is 9 characters in,
  // and the remaining " SELECT 2" is refused instead of being silently ignored.
  std::size_t used = tail == nullptr ? sql.size() : static_cast<std::size_t>(tail - sql.data());
  if (!only_trivia(sql.substr(used))) {
    sqlite3_finalize(stmt);
    throw SqliteError(SQLITE_MISUSE, "Multiple statements provided");
  }
  return stmt;
}

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

}  // namespace

// ---- Statement ----

Statement::Statement(ConnectionImpl* owner, sqlite3_stmt* stmt,
                     std::optional<std::string> cache_key) noexcept
    : owner_(owner), stmt_(stmt), cache_key_(std::move(cache_key)) {}

// The source is left with no statement, so its destructor does nothing. A plain move would leave
// its optional key engaged, hence the exchange.
Statement::Statement(Statement&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      cache_key_(std::exchange(other.cache_key_, std::nullopt)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  // On self-assignment release() would give away the very statement that is to be kept.
  if (this != &other) {
    release();
    owner_ = std::exchange(other.owner_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    cache_key_ = std::exchange(other.cache_key_, std::nullopt);
  }
  return *this;
}

Statement::~Statement() { release(); }

// Ends the use of the statement: one without a cache key is finalized, one with a key goes to the
// back of the cache as the most recently used. A second call finds stmt_ null and returns.
void Statement::release() noexcept {
  if (stmt_ == nullptr) return;
  if (!cache_key_ || owner_ == nullptr) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    return;
  }
  // The reset ends an unfinished run, which could otherwise keep a read transaction open. It
  // leaves bindings in place, so they are cleared separately; the next user would inherit them,
  // and borrowed ones could point at memory that is gone.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  // push_back can run out of memory, and an exception leaving this noexcept function would end the
  // process. Dropping the statement costs no more than a later prepare.
  try {
    owner_->cache.push_back({std::move(*cache_key_), stmt_});
  } catch (...) {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  cache_key_.reset();
  // The front is the least recently used entry. With a capacity of 2 and A, B cached, returning C
  // finalizes A.
  while (owner_->cache.size() > owner_->cache_capacity) {
    sqlite3_finalize(owner_->cache.front().stmt);
    owner_->cache.erase(owner_->cache.begin());
  }
}

void Statement::fail() const {
  sqlite3* db = sqlite3_db_handle(stmt_);
  throw SqliteError(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
}

int Statement::parameter_count() const noexcept { return sqlite3_bind_parameter_count(stmt_); }

void Statement::check_parameter_count(int given) const {
  // SQLite gives the highest parameter index, not the number of different parameters: a statement
  // whose only parameter is ?5 needs 5 values.
  int needed = parameter_count();
  if (given != needed) {
    throw SqliteError(SQLITE_RANGE,
                      fmt::format("Wrong number of parameters passed to query. Got {}, needed {}",
                                  given, needed));
  }
}

// Indexes start at 1, unlike column indexes. SQLite refuses to bind while the statement is in the
// middle of a run, so call reset() first; the other bindings survive that.
void Statement::bind_null(int index) {
  if (int rc = sqlite3_bind_null(stmt_, index); rc != SQLITE_OK) fail();
}

void Statement::bind_int64(int index, int64_t value) {
  if (int rc = sqlite3_bind_int64(stmt_, index, value); rc != SQLITE_OK) fail();
}

void Statement::bind_double(int index, double value) {
  if (int rc = sqlite3_bind_double(stmt_, index, value); rc != SQLITE_OK) fail();
}

void Statement::bind_text(int index, std::string_view value) {
  // With borrow_ set, SQLite keeps the caller's pointer, so the bytes must stay alive and
  // unchanged until the parameter is bound again or cleared. Otherwise SQLite makes its own copy.
  int rc = sqlite3_bind_text64(stmt_, index, value.data(), value.size(),
                               borrow_ ? SQLITE_STATIC : SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) fail();
}

void Statement::bind_blob(int index, std::span<const uint8_t> value) {
  // A zero-length blob still binds as a BLOB, never as NULL.
  static const uint8_t empty = 0;
  const void* data = value.empty() ? &empty : value.data();
  int rc = sqlite3_bind_blob64(stmt_, index, data, value.size(),
                               borrow_ ? SQLITE_STATIC : SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) fail();
}

Statement& Statement::bind_values(std::span<const SqlValue> values) {
  // The count is checked before anything is bound, so a mismatch leaves the earlier bindings as
  // they were.
  check_parameter_count(static_cast<int>(values.size()));
  int index = 0;
  for (const SqlValue& value : values) {
    // Raised before use, because the first parameter has index 1.
    ++index;
    std::visit(
        [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::nullptr_t>) {
            bind_null(index);
          } else if constexpr (std::is_same_v<V, int64_t>) {
            bind_int64(index, v);
          } else if constexpr (std::is_same_v<V, double>) {
            bind_double(index, v);
          } else if constexpr (std::is_same_v<V, std::string>) {
            bind_text(index, v);
          } else {
            bind_blob(index, v);
          }
        },
        value);
  }
  return *this;
}

bool Statement::step() {
  // True means that a row is ready to read, false that the run is complete. Any other result, a
  // busy database included, is thrown by fail(), which does not return.
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail();
}

int64_t Statement::execute() {
  // A row here means that the wrong kind of statement was passed. It is reset before the throw so
  // that it does not stay in the middle of its run.
  if (step()) {
    reset();
    throw SqliteError(SQLITE_MISUSE, "execute returned rows; the statement must not return rows");
  }
  // SQLite keeps this count per connection and sets it on INSERT, UPDATE and DELETE. After a
  // statement such as CREATE TABLE it still shows the count of an earlier change.
  int64_t changed = sqlite3_changes64(sqlite3_db_handle(stmt_));
  reset();
  return changed;
}

void Statement::finish() {
  // Rows are discarded; the loop serves statements that must run to their end for their effect. It
  // does not reset the statement.
  while (step()) {
  }
}

// sqlite3_reset returns the error of the last step again. step() has already thrown that one, so
// the result is dropped.
void Statement::reset() noexcept { sqlite3_reset(stmt_); }

int Statement::column_count() const noexcept { return sqlite3_column_count(stmt_); }

int Statement::column_index(std::string_view name) const {
  int count = column_count();
  // The comparison is case-sensitive, and when two columns share a name the first one wins.
  for (int i = 0; i < count; ++i) {
    const char* column = sqlite3_column_name(stmt_, i);
    if (column != nullptr && name == column) return i;
  }
  throw SqliteError(SQLITE_RANGE, fmt::format("invalid column name: {}", name));
}

void Statement::check_column_type(int index, int wanted, bool null_ok) const {
  // SQLite leaves reading a column outside the row undefined, so the range is checked first.
  if (index < 0 || index >= column_count()) {
    throw SqliteError(SQLITE_RANGE, fmt::format("invalid column index: {}", index));
  }
  int type = sqlite3_column_type(stmt_, index);
  if (type == wanted || (null_ok && type == SQLITE_NULL)) return;
  // An integer may be read as a real, so a stored 3 gives 3.0. The reverse is refused: int64() on
  // a stored 3.0 throws with "invalid column type Real".
  if (wanted == SQLITE_FLOAT && type == SQLITE_INTEGER) return;
  const char* name = sqlite3_column_name(stmt_, index);
  throw SqliteError(SQLITE_MISMATCH,
                    fmt::format("invalid column type {} at index {}, name {}",
                                storage_class_name(type), index, name ? name : ""));
}

bool Statement::is_null(int index) const {
  if (index < 0 || index >= column_count()) {
    throw SqliteError(SQLITE_RANGE, fmt::format("invalid column index: {}", index));
  }
  return sqlite3_column_type(stmt_, index) == SQLITE_NULL;
}

std::string Statement::text(int index) const { return std::string(text_view(index)); }

std::optional<std::string> Statement::optional_text(int index) const {
  std::optional<std::string_view> view = optional_text_view(index);
  if (!view) return std::nullopt;
  return std::string(*view);
}

std::string_view Statement::text_view(int index) const {
  check_column_type(index, SQLITE_TEXT, false);
  // The text is fetched before its byte count, so that the count belongs to the UTF-8 form. The
  // view points into SQLite's memory and ends with the next step, reset or release; text() returns
  // a copy that lasts.
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  if (data == nullptr) return {};
  return std::string_view(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
}

std::optional<std::string_view> Statement::optional_text_view(int index) const {
  // NULL is allowed here and becomes nullopt; a number or a blob still throws.
  check_column_type(index, SQLITE_TEXT, true);
  if (sqlite3_column_type(stmt_, index) == SQLITE_NULL) return std::nullopt;
  return text_view(index);
}

int64_t Statement::int64(int index) const {
  check_column_type(index, SQLITE_INTEGER, false);
  return sqlite3_column_int64(stmt_, index);
}

std::optional<int64_t> Statement::optional_int64(int index) const {
  check_column_type(index, SQLITE_INTEGER, true);
  if (sqlite3_column_type(stmt_, index) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(stmt_, index);
}

double Statement::real(int index) const {
  check_column_type(index, SQLITE_FLOAT, false);
  return sqlite3_column_double(stmt_, index);
}

std::vector<uint8_t> Statement::blob(int index) const {
  check_column_type(index, SQLITE_BLOB, false);
  const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, index));
  auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index));
  // SQLite returns a null pointer for a zero-length blob, which becomes an empty vector.
  return data == nullptr ? std::vector<uint8_t>() : std::vector<uint8_t>(data, data + size);
}

SqlValue Statement::value(int index) const {
  if (index < 0 || index >= column_count()) {
    throw SqliteError(SQLITE_RANGE, fmt::format("invalid column index: {}", index));
  }
  // The stored class decides the alternative, so no type is refused here; NULL comes back as
  // nullptr.
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER: return sqlite3_column_int64(stmt_, index);
    case SQLITE_FLOAT: return sqlite3_column_double(stmt_, index);
    case SQLITE_TEXT: return text(index);
    case SQLITE_BLOB: return blob(index);
    default: return nullptr;
  }
}

// ---- Connection ----

Connection::Connection(std::unique_ptr<ConnectionImpl> impl) noexcept : impl_(std::move(impl)) {}
// A moved-from Connection has a null impl_, which the other methods use unchecked, so it can only
// be destroyed or assigned to.
Connection::Connection(Connection&& other) noexcept = default;
Connection& Connection::operator=(Connection&& other) noexcept = default;
Connection::~Connection() = default;

Connection Connection::open(const std::string& path, const OpenOptions& options) {
  // NOMUTEX leaves out SQLite's lock on the connection, so callers must keep two threads from
  // using it at the same time.
  int flags = SQLITE_OPEN_NOMUTEX;
  // Only ReadWriteCreate makes a missing file. ReadOnly does not ask for URI handling, while the
  // other three modes let a name that starts with "file:" carry parameters.
  switch (options.mode) {
    case OpenMode::ReadWriteCreate:
      flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI;
      break;
    case OpenMode::ReadWrite: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI; break;
    case OpenMode::ReadOnly: flags |= SQLITE_OPEN_READONLY; break;
    case OpenMode::ReadOnlyUri: flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI; break;
  }
  // SQLite reads the name up to its first NUL: such a name would open another file.
  if (path.find('\0') != std::string::npos) {
    throw SqliteError(SQLITE_CANTOPEN, "the database path holds a NUL character");
  }
  auto impl = std::make_unique<ConnectionImpl>();
  impl->path = path;
  impl->cache_capacity = options.statement_cache_capacity;
  int rc = sqlite3_open_v2(path.c_str(), &impl->db, flags, nullptr);
  if (rc != SQLITE_OK) throw_db_error(impl->db, rc);  // impl closes the handle
  // Failing calls now return detailed codes, which is why set_journal_mode compares primary_code()
  // with SQLITE_BUSY.
  sqlite3_extended_result_codes(impl->db, 1);
  Connection connection(std::move(impl));
  // The Connection already owns the handle, so a throw from here closes it.
  connection.set_busy_timeout(options.busy_timeout_ms);
  return connection;
}

const std::string& Connection::path() const noexcept { return impl_->path; }

void Connection::set_busy_timeout(int milliseconds) {
  if (int rc = sqlite3_busy_timeout(impl_->db, milliseconds); rc != SQLITE_OK) {
    throw_db_error(impl_->db, rc);
  }
  // Kept because set_journal_mode uses the same time as the limit for its own retries.
  impl_->busy_timeout_ms = milliseconds;
}

void Connection::set_journal_mode(std::string_view mode, platform::Env& env) {
  const std::string sql = "PRAGMA journal_mode = " + std::string(mode);
  const auto deadline = env.monotonic_now() + std::chrono::milliseconds(impl_->busy_timeout_ms);
  for (;;) {
    try {
      execute_batch(sql);
      return;
    } catch (const SqliteError& e) {
      // A busy result is tried again until the deadline; other errors are thrown at once. With a
      // timeout of 0 the deadline has passed by the first check, so a single attempt is made. The
      // clock and the sleep both come from `env`, so a test can control them.
      if (e.primary_code() != SQLITE_BUSY || env.monotonic_now() >= deadline) throw;
    }
    env.sleep_for(std::chrono::milliseconds(2));
  }
}

void Connection::execute_batch(std::string_view sql) {
  // sqlite3_exec needs text that ends in a NUL, hence the copy. It runs the statements in order
  // and stops at the first failure; without a surrounding transaction the earlier ones stay in
  // effect.
  std::string text(sql);
  int rc = sqlite3_exec(impl_->db, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw_db_error(impl_->db, rc);
}

void Connection::execute_control(std::string_view sql) {
  auto& control = impl_->control;
  auto found = std::find_if(control.begin(), control.end(),
                            [&](const CachedStatement& entry) { return entry.sql == sql; });
  // These statements stay prepared until the connection closes and are not evicted, so the texts
  // passed here should be a small fixed set.
  if (found == control.end()) {
    sqlite3_stmt* stmt = prepare_one(impl_->db, sql, true);
    control.push_back(CachedStatement{std::string(sql), stmt});
    found = std::prev(control.end());
  }
  const int rc = sqlite3_step(found->stmt);
  if (rc == SQLITE_DONE || rc == SQLITE_ROW) {
    sqlite3_reset(found->stmt);
    return;
  }
  // The error is copied before the reset, because a later call on the handle may replace its code
  // and message.
  const SqliteError error(sqlite3_extended_errcode(impl_->db), sqlite3_errmsg(impl_->db));
  sqlite3_reset(found->stmt);
  throw error;
}

Statement Connection::prepare(std::string_view sql) {
  // Having no cache key, this statement is finalized on release.
  return Statement(impl_.get(), prepare_one(impl_->db, sql, false), std::nullopt);
}

Statement Connection::prepare_cached(std::string_view sql) {
  auto& cache = impl_->cache;
  // The search starts at the back, where the most recently used statements are.
  auto hit = std::find_if(cache.rbegin(), cache.rend(),
                          [&](const CachedStatement& entry) { return entry.sql == sql; });
  if (hit != cache.rend()) {
    // A hit leaves the cache while it is in use. A second request for the same text meanwhile
    // prepares another statement, and both may later be returned to the cache.
    sqlite3_stmt* stmt = hit->stmt;
    std::string key = std::move(hit->sql);
    // The base of a reverse iterator is one element further on. In [A, B, C] a hit on B has its
    // base at C, and the base of the next one is B, the entry to erase.
    cache.erase(std::next(hit).base());
    return Statement(impl_.get(), stmt, std::move(key));
  }
  return Statement(impl_.get(), prepare_one(impl_->db, sql, true), std::string(sql));
}

namespace {

struct BlobClose {
  void operator()(sqlite3_blob* blob) const noexcept { sqlite3_blob_close(blob); }
};
using BlobHandle = std::unique_ptr<sqlite3_blob, BlobClose>;

BlobHandle open_blob(sqlite3* db, const char* table, const char* column, int64_t rowid,
                     bool write) {
  sqlite3_blob* blob = nullptr;
  // The row must be in the "main" database and is found by its rowid; the handle covers that
  // single value.
  const int rc = sqlite3_blob_open(db, "main", table, column, rowid, write ? 1 : 0, &blob);
  if (rc != SQLITE_OK) {
    sqlite3_blob_close(blob);
    throw_db_error(db, rc);
  }
  return BlobHandle(blob);
}

// From this size on a value is read through a small cache (below).
constexpr std::size_t kSmallCacheReadBytes = 256 * 1024;

// Outside a transaction the page cache holds no changes, so a large value can be read through
// a few pages of it, each reused for a later page of the value. A cache that may grow takes
// fresh memory for every page the value spans, only for the connection to give it all back
// when it closes. The connection's own size comes back afterwards.
class SmallCacheWhileReading {
 public:
  explicit SmallCacheWhileReading(Connection& connection)
      : db_(connection.handle()),
        kept_(connection.query_row("PRAGMA cache_size",
                                   [](const Statement& s) { return s.int64(0); })) {
    if (kept_) connection.execute_batch("PRAGMA cache_size = 16");
  }
  SmallCacheWhileReading(const SmallCacheWhileReading&) = delete;
  SmallCacheWhileReading& operator=(const SmallCacheWhileReading&) = delete;
  ~SmallCacheWhileReading() {
    if (!kept_) return;
    // The size tunes memory use only: a failure to set it back fails nothing.
    const std::string sql = fmt::format("PRAGMA cache_size = {}", *kept_);
    // Called directly because execute_batch throws on failure, which a destructor must not do.
    sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
  }

 private:
  sqlite3* db_;
  std::optional<int64_t> kept_;
};

}  // namespace

std::vector<uint8_t> Connection::read_blob(const char* table, const char* column, int64_t rowid) {
  const BlobHandle blob = open_blob(impl_->db, table, column, rowid, false);
  std::vector<uint8_t> out(static_cast<std::size_t>(sqlite3_blob_bytes(blob.get())));
  if (out.empty()) return out;
  std::optional<SmallCacheWhileReading> small_cache;
  // The limit is 262144 bytes, inclusive. The object is declared after `blob`, so the cache size
  // is set back before the blob is closed.
  if (out.size() >= kSmallCacheReadBytes && is_autocommit()) small_cache.emplace(*this);
  const int rc = sqlite3_blob_read(blob.get(), out.data(), static_cast<int>(out.size()), 0);
  if (rc != SQLITE_OK) throw_db_error(impl_->db, rc);
  return out;
}

void Connection::write_blob(const char* table, const char* column, int64_t rowid,
                            std::span<const uint8_t> bytes) {
  // A blob handle cannot change a value's size, so the row must already hold a value at least as
  // long as `bytes`. If it is longer, its tail stays as it was.
  const BlobHandle blob = open_blob(impl_->db, table, column, rowid, true);
  // One call takes at most INT_MAX bytes.
  constexpr size_t kStep = size_t{1} << 30;
  // A value of 1.5 GiB takes two writes, 1 GiB at offset 0 and the remaining half at offset 1 GiB.
  for (size_t at = 0; at < bytes.size(); at += kStep) {
    const size_t n = std::min(kStep, bytes.size() - at);
    const int rc = sqlite3_blob_write(blob.get(), bytes.data() + at, static_cast<int>(n),
                                      static_cast<int>(at));
    if (rc != SQLITE_OK) throw_db_error(impl_->db, rc);
  }
}

void Connection::write_blob(const char* table, const char* column, int64_t rowid,
                            const BlobPieces& write) {
  const BlobHandle blob = open_blob(impl_->db, table, column, rowid, true);
  const auto size = static_cast<size_t>(sqlite3_blob_bytes(blob.get()));
  size_t at = 0;
  write([&](std::span<const uint8_t> piece) {
    // `at` does not pass `size`, so the subtraction cannot wrap. With a size of 10 and 8 bytes
    // written, a piece of 3 is refused before it is written.
    if (piece.size() > size - at) {
      throw SqliteError(SQLITE_MISUSE, "blob pieces run past the value's size");
    }
    const int rc = sqlite3_blob_write(blob.get(), piece.data(), static_cast<int>(piece.size()),
                                      static_cast<int>(at));
    if (rc != SQLITE_OK) throw_db_error(impl_->db, rc);
    at += piece.size();
  });
  // The pieces must fill the value exactly. The bytes written before this error are undone only by
  // rolling back the transaction.
  if (at != size) throw SqliteError(SQLITE_MISUSE, "blob pieces stop short of the value's size");
}

sqlite3* Connection::handle() const noexcept { return impl_->db; }

// The depth lives in ConnectionImpl, so the reference stays valid when the Connection is moved.
TransactionDepth& Connection::transaction_depth() noexcept { return impl_->depth; }

uint64_t Connection::data_version() {
  // SQLite changes this number when another connection commits, not for commits made here, so
  // values are comparable only within one connection.
  return static_cast<uint64_t>(
      query_row("PRAGMA data_version", [](const Statement& s) { return s.int64(0); }).value_or(0));
}

// SQLite itself is asked because some errors make it roll back a transaction on its own.
bool Connection::is_autocommit() const noexcept { return sqlite3_get_autocommit(impl_->db) != 0; }

int64_t Connection::last_insert_rowid() const noexcept {
  // The result is 0 until a first insert on this connection has succeeded.
  return sqlite3_last_insert_rowid(impl_->db);
}

}  // namespace norva::sqlite
