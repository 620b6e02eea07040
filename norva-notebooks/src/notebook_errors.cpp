/*
 * Packs the details of three notebook failures into kit errors as named fields, so the query,
 * candidates, id or path travel as separate values. Each function returns its error and leaves the
 * throw to the caller.
 */
#include "norva-notebooks/src/notebook_errors.hpp"

#include <utility>

#include "norva-sdk/src/display.hpp"

namespace norva::notebooks {

using sdk::ErrorFields;
using sdk::SdkError;
using sdk::SdkErrorKind;

SdkError ambiguous_notebook(std::string query, std::vector<std::string> candidates) {
  return SdkError::with_fields(
      SdkErrorKind::AmbiguousNotebook,
      ErrorFields{{"query", std::move(query)}, {"candidates", std::move(candidates)}});
}

SdkError notebook_already_open(std::string notebook_id) {
  return SdkError::with_fields(SdkErrorKind::NotebookAlreadyOpen,
                               ErrorFields{{"notebook_id", std::move(notebook_id)}});
}

SdkError notebook_not_writable(std::string notebook_id, const std::filesystem::path& path,
                               std::exception_ptr cause) {
  // The store's exception goes in as the cause, so the original failure stays attached.
  return SdkError::with_fields(
      SdkErrorKind::NotebookNotWritable,
      ErrorFields{{"notebook_id", std::move(notebook_id)}, {"path", sdk::display_path(path)}},
      std::move(cause));
}

}  // namespace norva::notebooks
