// The guarded read-only connection: where SQL written outside the program (by a user, a model
// or a recipe script) runs. Every store that answers such SQL opens its file this way, so each
// entry point gets the same hardening:
// - read-only, defensive, no extension loading, no attached databases, and an untrusted schema
//   unless the store's own views need functions SQLite does not mark innocuous;
// - an authorizer that admits only SQLite's core scalar, aggregate, window, date, JSON and math
//   functions, plus the functions the store itself defines on the connection (so never
//   load_extension, fts3_tokenizer, which hands out and takes native pointers, or the
//   full-text and R*Tree helpers), and asks the store's own rule about every other action;
// - no string or blob longer than the store's result cap (SQLITE_LIMIT_LENGTH), so a value
//   that could never be answered stops the statement with SQLITE_TOOBIG inside the function
//   that builds it, instead of growing to gigabytes where no time limit is looked at (printf
//   and format, which SQLite answers with NULL past the cap, fail the same way here);
// - a wall-clock time limit, looked at by the progress handler every 1000 virtual-machine
//   instructions, measured on the caller's Env from the start of run().
// SQL text handed to it must also have passed the store's own text checks; a statement that
// would still write is refused by the read-only open and by check_read_only().
//
// Ownership: a GuardedConnection owns its connection; its Statements must not outlive it.
// Threads: one thread at a time, like any Connection. Errors: SqliteError for what SQLite
// refuses (opening, preparing, a function outside the allowed ones: "not authorized to use
// function: {name}"); QueryGuardError for the time limit and for a value past the cap.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "norva-error/src/error.hpp"
#include "norva-sqlite/src/connection.hpp"

namespace norva::platform {
class Env;
}

namespace norva::sqlite {

// How long one guarded query may run. Real queries over a notebook or the context store answer
// in milliseconds; only a runaway (an endless recursive query, a cross join of large views)
// comes near this.
inline constexpr std::chrono::milliseconds kGuardedQueryTimeLimit{10'000};

enum class QueryGuardErrorKind : uint8_t {
  TimeLimit,  // "query stopped after running longer than {} ms"
  TooLarge,   // "query has a value larger than {} bytes"
  LaneFull,   // "too many SQL queries at once: ..." (query_lane.hpp)
};

class QueryGuardError : public norva::KindedError<QueryGuardErrorKind> {
 public:
  QueryGuardError(QueryGuardErrorKind kind, const std::string& text,
                  std::exception_ptr cause = nullptr)
      : KindedError(kind, text, std::move(cause)) {}
  std::string_view domain() const noexcept override { return "sqlite-guard"; }
};

// The store's answer for one authorizer action other than SQLITE_FUNCTION (SQLITE_OK or
// SQLITE_DENY), given SQLite's arguments (either may be null) and the database name.
using GuardRule = int (*)(int action, const char* arg1, const char* arg2, const char* database);

struct GuardOptions {
  GuardRule rule = nullptr;
  // The longest string or blob a statement may hold: the store's result cap.
  uint64_t max_value_bytes = 0;
  std::chrono::milliseconds time_limit = kGuardedQueryTimeLimit;
  // Functions the store defines on the connection itself, allowed beside the core ones.
  std::span<const std::string_view> own_functions = {};
  int busy_timeout_ms = 0;
  std::size_t statement_cache_capacity = 1;
  // Whether the schema's views may call functions not marked innocuous (json_extract, say): only
  // for a file the store itself writes.
  bool trusted_schema = false;
};

// Whether SQLite's core set holds the function (ASCII letters in any case).
bool is_core_function(std::string_view name) noexcept;
// Whether `names` holds `name`, ASCII letters in any case (as SQLite compares names).
bool name_is_one_of(std::string_view name, std::span<const std::string_view> names) noexcept;

class GuardedConnection {
 public:
  // Opens `path` read-only (never creating it) with the hardening above. `env` gives the clock
  // and must outlive the connection. Throws SqliteError.
  static GuardedConnection open(const std::filesystem::path& path, const GuardOptions& options,
                                platform::Env& env);

  GuardedConnection(GuardedConnection&&) noexcept;
  GuardedConnection& operator=(GuardedConnection&&) noexcept;
  ~GuardedConnection();

  Connection& connection() noexcept { return connection_; }

  // Runs `body` (which prepares and steps statements on connection()) with the time limit
  // counted from now. A statement the time limit stopped, or one that met a value past the cap,
  // fails with QueryGuardError (the SqliteError as its cause); anything else passes unchanged.
  template <class F>
  decltype(auto) run(F&& body) {
    start_clock();
    try {
      return std::forward<F>(body)();
    } catch (const SqliteError& error) {
      rethrow_limit(error);
      throw;
    }
  }

  // Refuses a prepared statement that would write (SQLITE_READONLY).
  static void check_read_only(const Statement& statement);

 private:
  struct State;
  GuardedConnection(std::unique_ptr<State> state, Connection connection) noexcept;
  void start_clock() noexcept;
  // Throws QueryGuardError when `error` came from the time limit or the value cap.
  void rethrow_limit(const SqliteError& error);

  std::unique_ptr<State> state_;  // the authorizer's and progress handler's, at a fixed address
  Connection connection_;
};

}  // namespace norva::sqlite
