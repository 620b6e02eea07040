// Full Unicode lower-casing of text, and the SQL function `unicode_lower` that does the same on
// the store's connection, so that the search folds the query and the rows' text alike.
//
// Pure functions; any thread may call them.
#pragma once

#include <string>
#include <string_view>

#include "norva-sqlite/src/connection.hpp"

namespace norva::context {

// `text` (UTF-8; ill-formed bytes become U+FFFD) with every letter lower-cased by the Unicode
// rules of the root locale.
std::string unicode_lower(std::string_view text);

// Defines `unicode_lower(x)` on the connection: NULL for NULL, otherwise the lower-cased text of
// x. Throws sqlite::SqliteError.
void register_unicode_lower(sqlite::Connection& connection);

}  // namespace norva::context
