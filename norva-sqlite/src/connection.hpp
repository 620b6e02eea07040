// SQLite connections and prepared statements, the one wrapper every store uses.
//
// Ownership: a Connection owns one sqlite3 handle and closes it when destroyed. A Statement
// owns one prepared statement; it must not outlive the Connection that prepared it. A
// statement taken from the connection's cache (prepare_cached) goes back to the cache, reset
// and with its bindings cleared, when the Statement is destroyed.
//
// Threads: a connection is opened without SQLite's own per-connection mutex, so a Connection
// and its Statements are used by one thread at a time; the owner (a store) serialises access.
//
// Errors: every failing SQLite call throws SqliteError with SQLite's extended result code and
// SQLite's message. The wrapper's own refusals throw SqliteError too: more than one statement
// in a text given to prepare, or a NUL character in it (SQLITE_MISUSE), a wrong number of bound
// values (SQLITE_RANGE), a statement run with execute() that returns rows (SQLITE_MISUSE), a
// column read as the wrong type or an unknown column name (SQLITE_MISMATCH / SQLITE_RANGE).
//
// SQL text is fixed by the program; every value from outside is bound as a parameter.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "norva-sqlite/src/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace norva::platform {
class Env;
}

namespace norva::sqlite {

class Connection;
struct ConnectionImpl;

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class>
inline constexpr bool dependent_false = false;
}  // namespace detail

// One value of any of SQLite's storage classes: NULL, INTEGER, REAL, TEXT or BLOB (in the order
// of the alternatives), for code that moves values without knowing their columns' types.
using SqlValue = std::variant<std::nullptr_t, int64_t, double, std::string, std::vector<uint8_t>>;

// One prepared statement. Parameters are bound by position (?1, ?2, ...); rows are read from
// the current row after step() returned true, by column name or index.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  int parameter_count() const noexcept;
  // Fails (SQLITE_RANGE) when `given` differs from the statement's parameter count; what
  // bind_all checks, for callers that bind values one by one (bind_at).
  void check_parameter_count(int given) const;

  // Binds one value per parameter, in order: text to TEXT, byte vectors to BLOB, integers to
  // 64-bit INTEGER, booleans to 0/1, doubles to REAL, and an empty optional or std::nullopt to
  // NULL. Fails before anything runs when the number of values differs from
  // the statement's parameter count.
  template <class... Args>
  Statement& bind_all(const Args&... args) {
    check_parameter_count(static_cast<int>(sizeof...(Args)));
    int index = 0;
    (bind_value(++index, args), ...);
    return *this;
  }

  // The same as bind_all, but texts and blobs are not copied: SQLite reads them where they are.
  // They must stay alive and unchanged until the statement is destroyed or bound again.
  template <class... Args>
  Statement& bind_all_in_place(const Args&... args) {
    borrow_ = true;
    struct Restore {
      bool& flag;
      ~Restore() { flag = false; }
    } restore{borrow_};
    return bind_all(args...);
  }

  // Binds one value at position `index` (from 1) by the same rules, for statements whose number
  // of parameters is known only at run time; pair it with check_parameter_count.
  template <class T>
  Statement& bind_at(int index, const T& value) {
    bind_value(index, value);
    return *this;
  }
  // Binds `values` in order, each with its own storage class; the same count check as bind_all.
  Statement& bind_values(std::span<const SqlValue> values);

  // Advances to the next row: true when a row is available, false when the statement is done.
  bool step();
  // Runs the statement to its end and returns the number of rows it changed. A statement that
  // produces a row is refused (use step() for queries and RETURNING).
  int64_t execute();
  // Steps through every remaining row (the rows of a RETURNING clause one does not need).
  void finish();
  // Makes the statement ready to run again; bindings are kept.
  void reset() noexcept;

  // Current row. Getters check SQLite's storage class of the value: text() wants TEXT,
  // int64() INTEGER, real() INTEGER or REAL, blob() BLOB; the optional_ forms accept NULL too.
  int column_count() const noexcept;
  int column_index(std::string_view name) const;
  bool is_null(int index) const;
  std::string text(int index) const;
  std::optional<std::string> optional_text(int index) const;
  // The same texts without a copy: valid until the next step, reset or destruction.
  std::string_view text_view(int index) const;
  std::optional<std::string_view> optional_text_view(int index) const;
  int64_t int64(int index) const;
  std::optional<int64_t> optional_int64(int index) const;
  double real(int index) const;
  std::vector<uint8_t> blob(int index) const;
  // The value as stored, whatever its storage class.
  SqlValue value(int index) const;

  bool is_null(std::string_view name) const { return is_null(column_index(name)); }
  std::string text(std::string_view name) const { return text(column_index(name)); }
  std::optional<std::string> optional_text(std::string_view name) const {
    return optional_text(column_index(name));
  }
  int64_t int64(std::string_view name) const { return int64(column_index(name)); }
  std::optional<int64_t> optional_int64(std::string_view name) const {
    return optional_int64(column_index(name));
  }
  double real(std::string_view name) const { return real(column_index(name)); }
  std::vector<uint8_t> blob(std::string_view name) const { return blob(column_index(name)); }

  // The raw statement, for the few callers that read values whose types are known only at run
  // time (raw queries). Owned by the Statement.
  sqlite3_stmt* handle() const noexcept { return stmt_; }

 private:
  friend class Connection;
  Statement(ConnectionImpl* owner, sqlite3_stmt* stmt,
            std::optional<std::string> cache_key) noexcept;

  void bind_null(int index);
  void bind_int64(int index, int64_t value);
  void bind_double(int index, double value);
  void bind_text(int index, std::string_view value);
  void bind_blob(int index, std::span<const uint8_t> value);
  [[noreturn]] void fail() const;
  void check_column_type(int index, int wanted, bool null_ok) const;
  void release() noexcept;

  template <class T>
  void bind_value(int index, const T& value) {
    if constexpr (detail::is_optional<T>::value) {
      if (value) {
        bind_value(index, *value);
      } else {
        bind_null(index);
      }
    } else if constexpr (std::is_same_v<T, std::nullopt_t> || std::is_same_v<T, std::nullptr_t>) {
      bind_null(index);
    } else if constexpr (std::is_same_v<T, bool>) {
      bind_int64(index, value ? 1 : 0);
    } else if constexpr (std::is_integral_v<T>) {
      static_assert(std::is_signed_v<T> || sizeof(T) < sizeof(int64_t),
                    "unsigned 64-bit values do not fit SQLite's INTEGER");
      bind_int64(index, static_cast<int64_t>(value));
    } else if constexpr (std::is_floating_point_v<T>) {
      bind_double(index, static_cast<double>(value));
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      bind_text(index, std::string_view(value));
    } else if constexpr (std::is_convertible_v<const T&, std::span<const uint8_t>>) {
      bind_blob(index, std::span<const uint8_t>(value));
    } else {
      static_assert(detail::dependent_false<T>, "no SQLite binding for this type");
    }
  }

  ConnectionImpl* owner_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  // The text the statement was cached under; empty for an uncached statement.
  std::optional<std::string> cache_key_;
  // While bind_all_in_place binds: texts and blobs are bound without a copy.
  bool borrow_ = false;
};

enum class OpenMode {
  ReadWriteCreate,  // read-write, creating a missing file
  ReadWrite,        // read-write, the file must exist
  ReadOnly,         // every write fails with SQLite's read-only error
  ReadOnlyUri,      // the same, the name read as a URI ("file:...?immutable=1")
};

struct OpenOptions {
  OpenMode mode = OpenMode::ReadWriteCreate;
  // Every new connection waits this long for a lock held elsewhere before failing busy.
  int busy_timeout_ms = 5000;
  // How many prepared statements the connection keeps for prepare_cached. Size it to the
  // store's number of distinct statements, so a store's working set never thrashes.
  std::size_t statement_cache_capacity = 64;
};

// The transactions open on a connection (kept by the connection for transaction.hpp).
struct TransactionDepth {
  int level = 0;             // 0: none; 1: a BEGIN; more: savepoints inside it
  bool outer_write = false;  // the outermost one is a write transaction
};

class Connection {
 public:
  // Opens `path` (URI file names allowed, without SQLite's per-connection mutex). Throws
  // SqliteError when the file cannot be opened, and before trying when the path holds a NUL
  // character (SQLite would read it only up to the NUL).
  static Connection open(const std::string& path, const OpenOptions& options = {});

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  const std::string& path() const noexcept;
  void set_busy_timeout(int milliseconds);

  // Runs a batch of statements without parameters (pragmas, for instance); rows are ignored.
  void execute_batch(std::string_view sql);
  // Runs one statement of transaction control (BEGIN, COMMIT, SAVEPOINT, RELEASE, ROLLBACK),
  // a fixed text of the program, prepared the first time and kept for the connection's life
  // (transaction.hpp's, which runs several for every transaction).
  void execute_control(std::string_view sql);

  // Sets the journal mode ("WAL", "DELETE"), which `mode` must be a fixed word of the program.
  // Switching a file to WAL needs it to itself for a moment, and SQLite then answers "database
  // is locked" at once, without its busy handler, when another connection is opening the same
  // file: the switch is retried, on `env`'s clock, until the connection's busy timeout has
  // passed.
  void set_journal_mode(std::string_view mode, platform::Env& env);

  // Prepares a single statement; SQL with anything more after the first statement is refused
  // up front, before any of it runs.
  Statement prepare(std::string_view sql);
  // The same, through the connection's cache of recently used statements (prepared as
  // persistent statements). The lookup copies nothing; a statement in use is out of the cache,
  // so the same text can be prepared twice at once.
  Statement prepare_cached(std::string_view sql);

  // Prepares (cached), binds and runs one statement that returns no rows; answers the number
  // of rows changed. Here and in query_row / query_rows the values outlive the statement, so
  // texts and blobs are bound in place, without a copy.
  template <class... Args>
  int64_t execute(std::string_view sql, const Args&... args) {
    Statement statement = prepare_cached(sql);
    statement.bind_all_in_place(args...);
    return statement.execute();
  }

  // Runs a query (cached) with its values bound and maps its first row with `map`, which is
  // called with the statement positioned on the row; none when there is no row.
  template <class Map, class... Args>
  auto query_row(std::string_view sql, Map&& map, const Args&... args)
      -> std::optional<std::invoke_result_t<Map&, const Statement&>> {
    Statement statement = prepare_cached(sql);
    statement.bind_all_in_place(args...);
    if (!statement.step()) return std::nullopt;
    return map(std::as_const(statement));
  }

  // The same for every row, in the order the query returns them.
  template <class Map, class... Args>
  auto query_rows(std::string_view sql, Map&& map, const Args&... args)
      -> std::vector<std::invoke_result_t<Map&, const Statement&>> {
    Statement statement = prepare_cached(sql);
    statement.bind_all_in_place(args...);
    std::vector<std::invoke_result_t<Map&, const Statement&>> rows;
    while (statement.step()) rows.push_back(map(std::as_const(statement)));
    return rows;
  }

  // The whole value of `column` in the row `rowid` of `table` (names fixed by the program), read
  // by incremental blob I/O straight into the answer, without SQLite's own copy of the value.
  // The value must be a BLOB (or TEXT, read as its bytes); a missing row fails. Reads in the
  // connection's open transaction when there is one: callers that looked the row up keep that
  // statement on its row (or a transaction open) until this returns, so the row cannot change
  // in between.
  std::vector<uint8_t> read_blob(const char* table, const char* column, int64_t rowid);
  // Writes `bytes` over the value of `column` in the row `rowid` of `table` by incremental blob
  // I/O, from offset 0; the value must be a BLOB of at least that size (one made with
  // zeroblob(N), say). The bytes go straight into the value's pages.
  void write_blob(const char* table, const char* column, int64_t rowid,
                  std::span<const uint8_t> bytes);
  // The same for a value made piece by piece: `write` hands its pieces, in order, to the sink
  // it is given; together they must fill the value exactly (more, or fewer, throws SqliteError
  // SQLITE_MISUSE).
  using BlobPieces =
      std::function<void(const std::function<void(std::span<const uint8_t> piece)>& sink)>;
  void write_blob(const char* table, const char* column, int64_t rowid, const BlobPieces& write);

  // The file's data version (PRAGMA data_version): it changes when another connection commits
  // to the file, never for this connection's own commits.
  uint64_t data_version();

  // True when no transaction is open on the connection.
  bool is_autocommit() const noexcept;
  int64_t last_insert_rowid() const noexcept;

  // The raw handle, for the few callers that install SQLite hooks (authorizer, progress
  // handler, limits). Owned by the connection.
  sqlite3* handle() const noexcept;
  // Used by WriteTransaction / ReadTransaction.
  TransactionDepth& transaction_depth() noexcept;

 private:
  explicit Connection(std::unique_ptr<ConnectionImpl> impl) noexcept;
  std::unique_ptr<ConnectionImpl> impl_;
};

}  // namespace norva::sqlite
