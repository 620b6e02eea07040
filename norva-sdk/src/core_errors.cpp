/*
 * Builds the notebook lifecycle errors, one factory per kind. Each composes its full display text
 * at once, so what() later needs no look at the cause. The three wrapping factories put the text
 * of the lower error after a prefix and keep that error as the cause; the others have no cause.
 */
#include "norva-sdk/src/core_errors.hpp"

#include <fmt/format.h>

#include "norva-sdk/src/display.hpp"
#include "norva-sdk/src/error.hpp"

namespace norva::sdk {

namespace {

// The display text of a wrapping variant: its prefix and the cause's display text.
std::string around(std::string_view prefix, const std::exception_ptr& cause) {
  return fmt::format("{}{}", prefix, cause_display(cause));
}

}  // namespace

using LifecycleKind = NotebookLifecycleErrorKind;

// The cause is used twice, first for the text and then as the stored cause. A null cause leaves
// the bare prefix, since cause_display returns an empty text for it.
NotebookLifecycleError NotebookLifecycleError::io(std::exception_ptr cause) {
  return {LifecycleKind::Io, around("notebook lifecycle I/O error: ", cause), cause};
}

NotebookLifecycleError NotebookLifecycleError::store(std::exception_ptr cause) {
  return {LifecycleKind::Store, around("notebook store error: ", cause), cause};
}

NotebookLifecycleError NotebookLifecycleError::registry(std::exception_ptr cause) {
  return {LifecycleKind::Registry, around("notebook registry error: ", cause), cause};
}

NotebookLifecycleError NotebookLifecycleError::file_not_found(std::string_view what) {
  return {LifecycleKind::FileNotFound, fmt::format("file not found: {}", what)};
}

NotebookLifecycleError NotebookLifecycleError::notebook_not_found(std::string_view notebook) {
  return {LifecycleKind::NotebookNotFound, fmt::format("notebook \"{}\" not found", notebook)};
}

// The path goes through display_path, so a name that is not UTF-8 still gives a readable message.
NotebookLifecycleError NotebookLifecycleError::invalid_notebook_file(
    const std::filesystem::path& path) {
  return {
      LifecycleKind::InvalidNotebookFile,
      fmt::format("invalid .norvanb file: no notebook metadata found ({})", display_path(path))};
}

NotebookLifecycleError NotebookLifecycleError::invalid_notebook_status(
    const std::filesystem::path& path, std::string_view message) {
  return {LifecycleKind::InvalidNotebookStatus,
          fmt::format("invalid notebook status in {}: {}", display_path(path), message)};
}

// The reason continues the sentence straight after the id, so it must be worded as a predicate: id
// "a/b" with "contains a slash" ends in "its notebook id a/b contains a slash".
NotebookLifecycleError NotebookLifecycleError::unsafe_notebook_id(std::string_view id,
                                                                  std::string_view reason) {
  return {LifecycleKind::UnsafeNotebookId,
          fmt::format("invalid .norvanb file: its notebook id {} {}", id, reason)};
}

}  // namespace norva::sdk
