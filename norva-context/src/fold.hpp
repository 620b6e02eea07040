// The SQL function `unicode_lower`, platform::unicode_lower on the store's connection, so that
// the search folds the query and the rows' text alike.
//
// Pure functions; any thread may call them.
#pragma once

#include <string>
#include <string_view>

#include "norva-platform/src/unicode_text.hpp"
#include "norva-sqlite/src/connection.hpp"

namespace norva::context {

using platform::unicode_lower;

// Defines `unicode_lower(x)` on the connection: NULL for NULL, otherwise the lower-cased text of
// x. Throws sqlite::SqliteError.
void register_unicode_lower(sqlite::Connection& connection);

}  // namespace norva::context
