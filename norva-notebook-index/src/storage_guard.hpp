// Internal: runs an index operation, turning a SqliteError into the index's storage error.
#pragma once

#include <utility>

#include "norva-notebook-index/src/error.hpp"

namespace norva::notebook_index::detail {

template <class Body>
decltype(auto) index_storage(Body&& body) {
  return sqlite::rethrow_sqlite_as(
      [](const sqlite::SqliteError& error, std::exception_ptr cause) {
        return NotebookIndexError::sqlite(error, std::move(cause));
      },
      std::forward<Body>(body));
}

}  // namespace norva::notebook_index::detail
