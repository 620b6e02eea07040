/*
 * Runs read-only SQL over the store's file and supplies the SQL functions that read numbers and
 * cents from loosely written text. A caller's own query goes through a guarded connection: it is
 * prepared, checked, bound and then collected into JSON objects under a row cap and a byte cap.
 * The store's own lookups use a plainer read-only connection under the same authorizer rule. Both
 * kinds need the number functions registered before a view that calls them is prepared. Each call
 * opens its own connection, so calls share no statement or transaction.
 */
#include "norva-context/src/query.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdlib>
#include <utility>

#include "norva-context/src/store_ops.hpp"
#include "norva-context/src/views.hpp"
#include "norva-crypto/src/encoding.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-sqlite/src/guarded.hpp"

namespace norva::context {

namespace {

using sqlite::Connection;
using sqlite::Statement;

// The message is read at once, because a later call on the same connection may replace it.
void check_sqlite(sqlite3* db, int rc) {
  if (rc != SQLITE_OK) throw sqlite::SqliteError(rc, sqlite3_errmsg(db));
}

// Reads allowed except of the two history tables; SELECT, functions and recursive common table
// expressions allowed; everything else (ATTACH, DETACH, PRAGMA, every write, transactions,
// schema changes) refused when the statement is prepared.
int authorize(void*, int action, const char* arg1, const char*, const char*, const char*) {
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_FUNCTION:
    case SQLITE_RECURSIVE: return SQLITE_OK;
    // For a read, arg1 is the table's name. SQLITE_DENY fails the whole statement, where
    // SQLITE_IGNORE would quietly give NULL for the column.
    case SQLITE_READ: return arg1 != nullptr && is_history_table(arg1) ? SQLITE_DENY : SQLITE_OK;
    default: return SQLITE_DENY;
  }
}

// The same rule for a guarded connection, whose guard decides about functions itself.
int guarded_rule(int action, const char* arg1, const char* arg2, const char* database) {
  return authorize(nullptr, action, arg1, arg2, database, nullptr);
}

// The functions of this store that a query may call beside SQLite's core ones.
constexpr std::string_view kNumberFunctions[] = {"to_number", "to_cents"};

// Accepts a sign, digits with an optional point, and an exponent. One digit on either side of the
// point is enough, so "5." and ".5" pass, while "." and "1e" fail.
bool is_finite_number_grammar(std::string_view t) {
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  size_t digits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t exponent = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++exponent;
    if (exponent == 0) return false;
  }
  // The whole text must be used up: "0x1F" stops at the x and is refused, though strtod would read
  // it.
  return i == t.size();
}

std::optional<double> read_plain_number(std::string_view t) {
  // The words for infinity and not-a-number never pass the grammar; an overflow gives an
  // infinity, refused below.
  if (!is_finite_number_grammar(t)) return std::nullopt;
  // strtod needs a terminated string, and the view may be a slice: for "(12)" it covers 12 with
  // the bracket right behind it.
  const std::string text(t);
  const double value = std::strtod(text.c_str(), nullptr);
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// The value of x as to_number reads it.
std::optional<double> number_of(sqlite3_value* x) {
  switch (sqlite3_value_type(x)) {
    // Integers become doubles, so beyond 2^53 the nearest representable value is used.
    case SQLITE_INTEGER: return static_cast<double>(sqlite3_value_int64(x));
    case SQLITE_FLOAT: {
      const double v = sqlite3_value_double(x);
      if (!std::isfinite(v)) return std::nullopt;
      return v;
    }
    case SQLITE_TEXT: {
      const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(x));
      const std::string_view text(data == nullptr ? "" : data,
                                  static_cast<size_t>(sqlite3_value_bytes(x)));
      if (!json::is_valid_utf8(text)) return std::nullopt;
      return read_number_text(text);
    }
    default: return std::nullopt;
  }
}

// Unreadable input gives NULL and not an error, so one bad cell does not stop a query. A number
// comes back as a real even for an integer argument.
void to_number_function(sqlite3_context* context, int, sqlite3_value** argv) {
  if (const auto v = number_of(argv[0])) {
    sqlite3_result_double(context, *v);
  } else {
    sqlite3_result_null(context);
  }
}

// NULL also covers a number whose cents do not fit into 64 bits.
void to_cents_function(sqlite3_context* context, int, sqlite3_value** argv) {
  const auto v = number_of(argv[0]);
  const auto cents = v ? cents_of(*v) : std::nullopt;
  if (cents) {
    sqlite3_result_int64(context, *cents);
  } else {
    sqlite3_result_null(context);
  }
}

void bind_param(Statement& statement, int index, const json::Value& value) {
  switch (value.kind()) {
    case json::Value::Kind::Null: statement.bind_at(index, nullptr); return;
    case json::Value::Kind::Bool: statement.bind_at(index, *value.as_bool()); return;
    case json::Value::Kind::String: statement.bind_at(index, value.as_string()->view()); return;
    case json::Value::Kind::Array:
    // SQLite has no type for these, so they are bound as their JSON text.
    case json::Value::Kind::Object: statement.bind_at(index, json::to_string(value)); return;
    case json::Value::Kind::Number: break;
  }
  // Integers are tried first, because going through a double would lose digits of large ones.
  if (const auto integer = value.as_i64()) {
    statement.bind_at(index, *integer);
  } else if (const auto real = value.as_f64(); real && std::isfinite(*real)) {
    statement.bind_at(index, *real);
  } else {
    // A number that fits neither form is bound as its own text.
    statement.bind_at(index, value.number_text().value_or(""));
  }
}

// Steps through the rows, counting cells against the caps.
std::vector<json::Value> collect_rows(Statement& statement, std::optional<uint64_t> max_rows) {
  sqlite3_stmt* stmt = statement.handle();
  const int columns = statement.column_count();
  std::vector<std::string> names;
  for (int i = 0; i < columns; ++i) {
    const char* name = sqlite3_column_name(stmt, i);
    names.emplace_back(name == nullptr ? "" : name);
  }
  std::vector<json::Value> rows;
  uint64_t bytes = 0;
  while (true) {
    // Checked before stepping, so a result of exactly max_rows rows is accepted. With a cap of 0
    // an empty result passes and the first row throws.
    if (max_rows && rows.size() == *max_rows) {
      // One more row means the cap is passed; none means the query ended at the cap.
      if (!statement.step()) break;
      throw ContextStoreError::query(fmt::format(
          "query returned more than {} rows; narrow it with a WHERE clause or aggregate",
          *max_rows));
    }
    if (!statement.step()) break;
    json::Value::Object row;
    for (int i = 0; i < columns; ++i) {
      // The type is read before the size, since asking for the bytes of a number converts it to
      // text and leaves its type undefined.
      const int type = sqlite3_column_type(stmt, i);
      const auto size = static_cast<uint64_t>(sqlite3_column_bytes(stmt, i));
      // A flat charge for each cell, so rows of numbers or NULLs count too. A blob counts double
      // because hex takes two digits a byte: 1000 bytes cost 16 + 2000.
      bytes += 16;
      if (type == SQLITE_TEXT) bytes += size;
      if (type == SQLITE_BLOB) bytes += 2 * size;
      // Tested before the cell is copied into a JSON value, so an oversized cell is refused
      // without building it.
      if (bytes > kQueryResultByteCap) {
        throw ContextStoreError::query(fmt::format(
            "query result exceeds {} bytes; select narrower columns (a blob content cell is the "
            "usual cause) or fewer rows",
            kQueryResultByteCap));
      }
      json::Value value;
      switch (type) {
        case SQLITE_INTEGER:
          value = json::Value(static_cast<long long>(sqlite3_column_int64(stmt, i)));
          break;
        case SQLITE_FLOAT: {
          const double v = sqlite3_column_double(stmt, i);
          // An infinity has no JSON number, so the value stays at its default, as for NULL.
          if (std::isfinite(v)) value = json::Value(v);
          break;
        }
        case SQLITE_TEXT: {
          const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
          const std::string_view text(data == nullptr ? "" : data, size);
          if (const auto fault = json::utf8_error_text(text)) {
            throw sqlite::SqliteError(
                SQLITE_MISMATCH,
                fmt::format("Conversion error from type Text at index: {}, {}", i, *fault));
          }
          value = json::Value(text);
          break;
        }
        case SQLITE_BLOB: {
          const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, i));
          value = json::Value("0x" + crypto::hex_encode(std::span<const uint8_t>(data, size)));
          break;
        }
        default: break;
      }
      // The column name is the key, so of two columns with the same name the later one remains.
      row[names[static_cast<size_t>(i)]] = std::move(value);
    }
    rows.emplace_back(std::move(row));
  }
  return rows;
}

}  // namespace

// Strips the marks, then reads the sign style: "$1,234.50" gives 1234.5, "(12.5)" gives -12.5 and
// "12-" gives -12. A percent sign does not scale, so "12%" is 12.
std::optional<double> read_number_text(std::string_view text) {
  std::string t;
  t.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Dropped wherever they stand, which means a comma is never a decimal point: "1,5" reads as
    // 15.
    if (c == ' ' || c == '$' || c == '%' || c == ',') continue;
    // U+00A0, the no-break space, is the two bytes C2 A0.
    if (static_cast<unsigned char>(c) == 0xC2 && i + 1 < text.size() &&
        static_cast<unsigned char>(text[i + 1]) == 0xA0) {
      ++i;
      continue;
    }
    t += c;
  }
  if (t.empty()) return std::nullopt;
  auto negated = [](std::string_view inner) -> std::optional<double> {
    // Refuses a second minus, as in "(-5)" or "-5-", and an empty inside, as in "()" or a lone
    // "-".
    if (inner.empty() || inner.front() == '-') return std::nullopt;
    const auto v = read_plain_number(inner);
    if (!v) return std::nullopt;
    return -*v;
  };
  if (t.size() >= 2 && t.front() == '(' && t.back() == ')') {
    return negated(std::string_view(t).substr(1, t.size() - 2));
  }
  if (t.back() == '-') return negated(std::string_view(t).substr(0, t.size() - 1));
  return read_plain_number(t);
}

std::optional<int64_t> cents_of(double value) {
  // std::round takes halves away from zero: 0.125 gives 13 and -0.125 gives -13. The product is a
  // double, so 1.005 lies just under 100.5 and gives 100.
  const double cents = std::round(value * 100.0);
  // -2^63 is exactly representable; 2^63 is the first value past the range.
  if (!(cents >= -9223372036854775808.0 && cents < 9223372036854775808.0)) return std::nullopt;
  // The range test comes first because converting a double outside the range is undefined; NaN
  // fails that test too.
  return static_cast<int64_t>(cents);
}

// SQLite keeps functions per connection, so each connection that reads the views needs this call.
void register_number_functions(Connection& connection) {
  detail::storage([&] {
    sqlite3* db = connection.handle();
    // Innocuous: the views may use them on a connection that does not trust its schema.
    constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    check_sqlite(db, sqlite3_create_function_v2(db, "to_number", 1, kFlags, nullptr,
                                                to_number_function, nullptr, nullptr, nullptr));
    check_sqlite(db, sqlite3_create_function_v2(db, "to_cents", 1, kFlags, nullptr,
                                                to_cents_function, nullptr, nullptr, nullptr));
  });
}

namespace {

// The read-only connection with its settings and authorizer, without the number functions.
Connection open_read_only(const std::filesystem::path& path) {
  return detail::storage([&] {
    // A busy timeout of 0 makes a locked database fail at once rather than wait.
    Connection c = Connection::open(
        path.string(),
        {.mode = sqlite::OpenMode::ReadOnly, .busy_timeout_ms = 0, .statement_cache_capacity = 4});
    sqlite3* db = c.handle();
    // With this off, a misspelled name in double quotes is an error and not a string literal.
    check_sqlite(db, sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr));
    check_sqlite(db, sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr));
    // Set last, so it governs statements prepared from here on. It uses no user data, so returning
    // c leaves no pointer behind.
    check_sqlite(db, sqlite3_set_authorizer(db, authorize, nullptr));
    return c;
  });
}

// The guarded connection that runs a query's own SQL, with the settings and functions of the
// read-only connection and no value longer than the result's cap.
sqlite::GuardedConnection open_guarded(const std::filesystem::path& path, platform::Env& env,
                                       std::chrono::milliseconds time_limit) {
  return detail::storage([&] {
    sqlite::GuardedConnection guarded =
        sqlite::GuardedConnection::open(path,
                                        {.rule = guarded_rule,
                                         .max_value_bytes = kQueryResultByteCap,
                                         .time_limit = time_limit,
                                         .own_functions = kNumberFunctions,
                                         .busy_timeout_ms = 0,
                                         .statement_cache_capacity = 4,
                                         // The views of the store's own schema call
                                         // json_extract, which SQLite does not mark innocuous.
                                         .trusted_schema = true},
                                        env);
    // This setting is made here because the open options above have no entry for it in this call.
    sqlite3* db = guarded.connection().handle();
    check_sqlite(db, sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr));
    register_number_functions(guarded.connection());
    return guarded;
  });
}

}  // namespace

Connection open_query_connection(const std::filesystem::path& path) {
  Connection connection = open_read_only(path);
  register_number_functions(connection);
  return connection;
}

std::vector<json::Value> query_context_views(const std::filesystem::path& path,
                                             std::string_view sql,
                                             const std::vector<json::Value>& params,
                                             std::optional<uint64_t> max_rows, platform::Env& env,
                                             std::chrono::milliseconds time_limit) {
  sqlite::GuardedConnection guarded = open_guarded(path, env, time_limit);
  try {
    return detail::storage([&] {
      // Everything from preparing to the last step happens inside run, because SQLite does the
      // query's work while stepping. The result is finished JSON, so nothing outlives the
      // statement.
      return guarded.run([&] {
        Statement statement = guarded.connection().prepare(sql);
        sqlite::GuardedConnection::check_read_only(statement);
        // SQLite treats an unbound parameter as NULL, so a count that differs is caught before
        // binding.
        statement.check_parameter_count(static_cast<int>(params.size()));
        for (size_t i = 0; i < params.size(); ++i) {
          // SQLite numbers parameters from 1, so params[0] is bound to ?1.
          bind_param(statement, static_cast<int>(i) + 1, params[i]);
        }
        return collect_rows(statement, max_rows);
      });
    });
  } catch (const sqlite::QueryGuardError& error) {
    // A refusal by the guard reaches the caller as a Query error, the same kind that the row and
    // byte caps throw.
    throw ContextStoreError::query(error.message());
  }
}

std::vector<SourceView> list_context_views(const std::filesystem::path& path) {
  Connection connection = open_query_connection(path);
  return detail::storage([&] { return detail::plan_views(connection); });
}

// None means either that no source has the name or that the source has no content; the caller
// can't tell which.
std::optional<NamedContent> read_blob_by_name(const std::filesystem::path& path,
                                              std::string_view name) {
  Connection connection = open_query_connection(path);
  return detail::storage([&]() -> std::optional<NamedContent> {
    std::optional<SourceRecord> source = detail::get_source_by_name(connection, name);
    if (!source) return std::nullopt;
    std::optional<StoredContent> content = detail::read_source_blob(connection, source->id);
    if (!content) return std::nullopt;
    return NamedContent{std::move(*source), std::move(*content)};
  });
}

}  // namespace norva::context
