// How the registry's operations turn the failures of what they call into NotebookLifecycleError:
// a notebook file's store error is Store, an index error Registry, a file-system error Io.
// Internal to norva-notebooks.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "norva-notebook-file/src/error.hpp"
#include "norva-notebook-index/src/error.hpp"
#include "norva-sdk/src/core_errors.hpp"

namespace norva::notebooks::detail {

template <class Body>
decltype(auto) on_store(Body&& body) {
  try {
    return std::forward<Body>(body)();
  } catch (const notebook_file::NotebookDbError&) {
    throw sdk::NotebookLifecycleError::store(std::current_exception());
  }
}

template <class Body>
decltype(auto) on_index(Body&& body) {
  try {
    return std::forward<Body>(body)();
  } catch (const notebook_index::NotebookIndexError&) {
    throw sdk::NotebookLifecycleError::registry(std::current_exception());
  }
}

template <class Body>
decltype(auto) on_files(Body&& body) {
  try {
    return std::forward<Body>(body)();
  } catch (const std::system_error&) {
    throw sdk::NotebookLifecycleError::io(std::current_exception());
  }
}

// An Io error for `path` with the text "{path}: {what}".
sdk::NotebookLifecycleError io_error(const std::filesystem::path& path, const std::string& what);

}  // namespace norva::notebooks::detail
