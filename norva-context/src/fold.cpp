/*
 * Makes the store's lower-casing callable from SQL by wrapping unicode_lower in a SQLite callback
 * that is registered for one connection.
 */
#include "norva-context/src/fold.hpp"

#include <sqlite3.h>

namespace norva::context {

namespace {

void unicode_lower_function(sqlite3_context* context, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(context);
    return;
  }
  // Text is fetched before its byte count, because the fetch may convert the value to UTF-8 and
  // change its length.
  const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const std::string_view text(data == nullptr ? "" : data,
                              static_cast<size_t>(sqlite3_value_bytes(argv[0])));
  const std::string lowered = unicode_lower(text);
  // SQLITE_TRANSIENT makes SQLite copy the bytes, since lowered is destroyed on return.
  sqlite3_result_text64(context, lowered.data(), lowered.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

}  // namespace

void register_unicode_lower(sqlite::Connection& connection) {
  sqlite3* db = connection.handle();
  const int rc =
      sqlite3_create_function_v2(db, "unicode_lower", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                 nullptr, unicode_lower_function, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw sqlite::SqliteError(rc, sqlite3_errmsg(db));
}

}  // namespace norva::context
