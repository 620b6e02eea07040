// Errors of the kit core that end up inside the kit error, and how each is displayed: the
// notebook lifecycle error here, plus the catalog store error and the workspace lock error,
// which their own components define.
//
// They follow the pattern of norva-sdk/src/error.hpp: what() is the display text, a wrapping
// variant keeps the lower error as its cause (pass std::current_exception() inside the catch),
// and paths are shown in their display form. Each depends only on norva-error, so a store that
// raises one of them can own it without depending on the kit.
#pragma once

#include <exception>
#include <filesystem>
#include <string>

#include "norva-catalog-store/src/error.hpp"
#include "norva-error/src/error.hpp"
#include "norva-platform/src/workspace_lock.hpp"

namespace norva::sdk {

enum class NotebookLifecycleErrorKind : uint8_t {
  Io,                     // wraps an I/O error
  Store,                  // wraps a NotebookDbError
  Registry,               // wraps a NotebookIndexError
  FileNotFound,           // text
  NotebookNotFound,       // text
  InvalidNotebookFile,    // path
  InvalidNotebookStatus,  // path, message
  UnsafeNotebookId,       // id, reason
};

class NotebookLifecycleError : public norva::KindedError<NotebookLifecycleErrorKind> {
 public:
  static NotebookLifecycleError io(std::exception_ptr cause);
  static NotebookLifecycleError store(std::exception_ptr cause);
  static NotebookLifecycleError registry(std::exception_ptr cause);
  static NotebookLifecycleError file_not_found(std::string_view what);
  static NotebookLifecycleError notebook_not_found(std::string_view notebook);
  static NotebookLifecycleError invalid_notebook_file(const std::filesystem::path& path);
  static NotebookLifecycleError invalid_notebook_status(const std::filesystem::path& path,
                                                        std::string_view message);
  static NotebookLifecycleError unsafe_notebook_id(std::string_view id, std::string_view reason);

  std::string_view domain() const noexcept override { return "notebook-lifecycle"; }

 private:
  using KindedError::KindedError;
};

// The catalog store's error belongs to the catalog component, the workspace lock's to the
// platform layer; the kit names them here with the other errors it wraps.
using catalog::CatalogStoreError;
using catalog::CatalogStoreErrorKind;
using platform::WorkspaceLockError;
using platform::WorkspaceLockErrorKind;

}  // namespace norva::sdk
