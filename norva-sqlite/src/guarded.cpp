#include "norva-sqlite/src/guarded.hpp"

#include <fmt/format.h>
#include <sqlite3.h>
#include <strings.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "norva-platform/src/env.hpp"

namespace norva::sqlite {

namespace {

// SQLite's core scalar, aggregate and window, date and time, JSON and math functions. Anything
// else, such as load_extension, fts3_tokenizer, the full-text and R*Tree helpers or a function
// added later, is refused when the statement is prepared.
constexpr std::string_view kScalarFunctions[] = {
    "abs",
    "changes",
    "char",
    "coalesce",
    "format",
    "glob",
    "hex",
    "ifnull",
    "iif",
    "instr",
    "last_insert_rowid",
    "length",
    "like",
    "likelihood",
    "likely",
    "lower",
    "ltrim",
    "max",
    "min",
    "nullif",
    "printf",
    "quote",
    "random",
    "randomblob",
    "replace",
    "round",
    "rtrim",
    "sign",
    "soundex",
    "sqlite_compileoption_get",
    "sqlite_compileoption_used",
    "sqlite_source_id",
    "sqlite_version",
    "substr",
    "substring",
    "total_changes",
    "trim",
    "typeof",
    "unicode",
    "unlikely",
    "upper",
    "zeroblob",
};
constexpr std::string_view kAggregateFunctions[] = {
    "avg",  "count",       "group_concat", "sum",       "total", "row_number",
    "rank", "dense_rank",  "percent_rank", "cume_dist", "ntile", "lag",
    "lead", "first_value", "last_value",   "nth_value",
};
constexpr std::string_view kDateFunctions[] = {
    "date",     "time",         "datetime",     "julianday",         "unixepoch",
    "strftime", "current_date", "current_time", "current_timestamp",
};
// -> and ->> are the operators.
constexpr std::string_view kJsonFunctions[] = {
    "json",        "json_array", "json_array_length", "json_extract",     "json_insert",
    "json_object", "json_patch", "json_quote",        "json_remove",      "json_replace",
    "json_set",    "json_type",  "json_valid",        "json_group_array", "json_group_object",
    "->",          "->>",
};
constexpr std::string_view kMathFunctions[] = {
    "acos", "acosh",   "asin",    "asinh", "atan", "atan2", "atanh", "ceil", "ceiling", "cos",
    "cosh", "degrees", "exp",     "floor", "ln",   "log",   "log10", "log2", "mod",     "pi",
    "pow",  "power",   "radians", "sin",   "sinh", "sqrt",  "tan",   "tanh", "trunc",
};

// How often the progress handler looks at the clock, in virtual-machine instructions.
constexpr int kProgressStep = 1000;

void check_sqlite(sqlite3* db, int rc) {
  if (rc != SQLITE_OK) throw SqliteError(rc, sqlite3_errmsg(db));
}

// The widths and precisions that the conversions of a printf format ask for, added up, reading
// each "*" from the arguments after the format in order. Every width is written in full, and so
// is a precision of most conversions (the repeats of %c, the digits of %d or %f); of a string
// conversion it is a most, counted all the same. SQLite writes %c's repeats one by one even
// past the value cap, so a format that asks for more than the cap is refused before it runs.
int64_t asked_size(std::string_view format, int argc, sqlite3_value** argv) {
  constexpr int64_t kMost = int64_t{1} << 40;
  int next_arg = 1;
  const auto star = [&]() -> int64_t {
    if (next_arg >= argc) return 0;
    const int64_t v = sqlite3_value_int64(argv[next_arg++]);
    return v < 0 ? (v < -kMost ? kMost : -v) : std::min(v, kMost);
  };
  const auto number = [&](size_t& at) -> int64_t {
    if (at < format.size() && format[at] == '*') {
      ++at;
      return star();
    }
    int64_t v = 0;
    while (at < format.size() && format[at] >= '0' && format[at] <= '9') {
      v = std::min(kMost, v * 10 + (format[at] - '0'));
      ++at;
    }
    return v;
  };
  int64_t total = 0;
  for (size_t at = 0; at < format.size(); ++at) {
    if (format[at] != '%') continue;
    ++at;
    while (at < format.size() &&
           std::string_view("-+ #0,!").find(format[at]) != std::string_view::npos)
      ++at;
    const int64_t width = number(at);
    int64_t precision = 0;
    if (at < format.size() && format[at] == '.') {
      ++at;
      precision = number(at);
    }
    while (at < format.size() && format[at] == 'l') ++at;
    if (at >= format.size()) break;
    if (format[at] != '%') ++next_arg;  // the converted value
    total = std::min(kMost, total + std::max(width, precision));
  }
  return total;
}

// printf and format as SQLite has them, run on a private in-memory connection with the same
// value cap, answering SQLITE_TOOBIG where SQLite's own would answer NULL for a result past the
// cap (only a NULL format gives NULL otherwise), and before it runs for a format that asks for
// more than the cap.
class Formatter {
 public:
  explicit Formatter(int max_value_bytes) : max_value_bytes_(max_value_bytes) {}
  Formatter(const Formatter&) = delete;
  Formatter& operator=(const Formatter&) = delete;
  ~Formatter() {
    for (auto& [count, stmt] : statements_) sqlite3_finalize(stmt);
    sqlite3_close(db_);
  }

  static void call(sqlite3_context* context, int argc, sqlite3_value** argv) {
    auto* self = static_cast<Formatter*>(sqlite3_user_data(context));
    if (argc >= 1 && sqlite3_value_type(argv[0]) != SQLITE_NULL) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
      const std::string_view format(text == nullptr ? "" : text,
                                    static_cast<size_t>(sqlite3_value_bytes(argv[0])));
      if (asked_size(format, argc, argv) > self->max_value_bytes_) {
        sqlite3_result_error_toobig(context);
        return;
      }
    }
    sqlite3_stmt* stmt = self->statement(argc);
    if (stmt == nullptr) {
      sqlite3_result_error(context,
                           self->db_ == nullptr ? "out of memory" : sqlite3_errmsg(self->db_), -1);
      return;
    }
    for (int i = 0; i < argc; ++i) sqlite3_bind_value(stmt, i + 1, argv[i]);
    const int rc = sqlite3_step(stmt);
    if (rc != SQLITE_ROW) {
      sqlite3_result_error(context, sqlite3_errmsg(self->db_), -1);
      sqlite3_result_error_code(context, rc);
    } else if (sqlite3_column_type(stmt, 0) == SQLITE_NULL && argc >= 1 &&
               sqlite3_value_type(argv[0]) != SQLITE_NULL) {
      sqlite3_result_error_toobig(context);
    } else {
      sqlite3_result_value(context, sqlite3_column_value(stmt, 0));
    }
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }

  static void destroy(void* self) { delete static_cast<Formatter*>(self); }

 private:
  // "SELECT printf(?1, ..., ?argc)", prepared once for each count of arguments on the private
  // connection, which is opened at the first call; null when either fails.
  sqlite3_stmt* statement(int argc) {
    for (auto& [count, stmt] : statements_) {
      if (count == argc) return stmt;
    }
    if (db_ == nullptr) {
      if (sqlite3_open_v2(":memory:", &db_,
                          SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY | SQLITE_OPEN_NOMUTEX,
                          nullptr) != SQLITE_OK) {
        sqlite3_close(db_);
        db_ = nullptr;
        return nullptr;
      }
      sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, max_value_bytes_);
    }
    std::string sql = "SELECT printf(";
    for (int i = 1; i <= argc; ++i) sql += fmt::format("{}?{}", i == 1 ? "" : ",", i);
    sql += ")";
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) !=
        SQLITE_OK) {
      return nullptr;
    }
    statements_.emplace_back(argc, stmt);
    return stmt;
  }

  int max_value_bytes_;
  sqlite3* db_ = nullptr;
  std::vector<std::pair<int, sqlite3_stmt*>> statements_;
};

// Puts one formatter in place of printf and format; the connection owns it (printf's
// registration deletes it when the connection closes, or at once when it fails).
void install_formatter(sqlite3* db, int max_value_bytes) {
  auto formatter = std::make_unique<Formatter>(max_value_bytes);
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  check_sqlite(db, sqlite3_create_function_v2(db, "format", -1, kFlags, formatter.get(),
                                              Formatter::call, nullptr, nullptr, nullptr));
  check_sqlite(
      db, sqlite3_create_function_v2(db, "printf", -1, kFlags, formatter.release(), Formatter::call,
                                     nullptr, nullptr, Formatter::destroy));
}

}  // namespace

struct GuardedConnection::State {
  GuardRule rule;
  std::span<const std::string_view> own_functions;
  std::chrono::milliseconds time_limit;
  platform::Env* env;
  std::chrono::steady_clock::time_point deadline;
  bool passed = false;

  static int authorize(void* data, int action, const char* arg1, const char* arg2,
                       const char* database, const char*) {
    const auto* state = static_cast<const State*>(data);
    if (action == SQLITE_FUNCTION) {
      if (arg2 == nullptr) return SQLITE_DENY;
      const std::string_view name(arg2);
      return is_core_function(name) || name_is_one_of(name, state->own_functions) ? SQLITE_OK
                                                                                  : SQLITE_DENY;
    }
    return state->rule(action, arg1, arg2, database);
  }

  static int check_deadline(void* data) noexcept {
    auto* state = static_cast<State*>(data);
    if (state->env->monotonic_now() < state->deadline) return 0;
    state->passed = true;
    return 1;  // interrupts the statement
  }
};

bool name_is_one_of(std::string_view name, std::span<const std::string_view> names) noexcept {
  return std::any_of(names.begin(), names.end(), [&](std::string_view candidate) {
    return name.size() == candidate.size() &&
           strncasecmp(name.data(), candidate.data(), name.size()) == 0;
  });
}

bool is_core_function(std::string_view name) noexcept {
  return name_is_one_of(name, kScalarFunctions) || name_is_one_of(name, kAggregateFunctions) ||
         name_is_one_of(name, kDateFunctions) || name_is_one_of(name, kJsonFunctions) ||
         name_is_one_of(name, kMathFunctions);
}

GuardedConnection GuardedConnection::open(const std::filesystem::path& path,
                                          const GuardOptions& options, platform::Env& env) {
  auto state = std::make_unique<State>(State{.rule = options.rule,
                                             .own_functions = options.own_functions,
                                             .time_limit = options.time_limit,
                                             .env = &env,
                                             .deadline = env.monotonic_now() + options.time_limit});
  Connection connection = Connection::open(
      path.string(), {.mode = OpenMode::ReadOnly,
                      .busy_timeout_ms = options.busy_timeout_ms,
                      .statement_cache_capacity = options.statement_cache_capacity});
  sqlite3* db = connection.handle();
  check_sqlite(db, sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr));
  check_sqlite(db, sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA,
                                     options.trusted_schema ? 1 : 0, nullptr));
  check_sqlite(db, sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr));
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
  const int max_value_bytes = static_cast<int>(
      std::min<uint64_t>(options.max_value_bytes, std::numeric_limits<int>::max()));
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, max_value_bytes);
  install_formatter(db, max_value_bytes);
  check_sqlite(db, sqlite3_set_authorizer(db, State::authorize, state.get()));
  sqlite3_progress_handler(db, kProgressStep, State::check_deadline, state.get());
  return GuardedConnection(std::move(state), std::move(connection));
}

GuardedConnection::GuardedConnection(std::unique_ptr<State> state, Connection connection) noexcept
    : state_(std::move(state)), connection_(std::move(connection)) {}
GuardedConnection::GuardedConnection(GuardedConnection&&) noexcept = default;
GuardedConnection& GuardedConnection::operator=(GuardedConnection&&) noexcept = default;
GuardedConnection::~GuardedConnection() = default;

void GuardedConnection::check_read_only(const Statement& statement) {
  if (sqlite3_stmt_readonly(statement.handle()) == 0) {
    throw SqliteError(SQLITE_READONLY, "attempt to write a readonly database");
  }
}

void GuardedConnection::start_clock() noexcept {
  state_->deadline = state_->env->monotonic_now() + state_->time_limit;
  state_->passed = false;
}

void GuardedConnection::rethrow_limit(const SqliteError& error) {
  if (state_->passed) {
    throw QueryGuardError(
        QueryGuardErrorKind::TimeLimit,
        fmt::format("query stopped after running longer than {} ms", state_->time_limit.count()),
        std::current_exception());
  }
  if (error.primary_code() == SQLITE_TOOBIG) {
    throw QueryGuardError(QueryGuardErrorKind::TooLarge,
                          fmt::format("query has a value larger than {} bytes",
                                      sqlite3_limit(connection_.handle(), SQLITE_LIMIT_LENGTH, -1)),
                          std::current_exception());
  }
}

}  // namespace norva::sqlite
