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

NotebookLifecycleError NotebookLifecycleError::unsafe_notebook_id(std::string_view id,
                                                                  std::string_view reason) {
  return {LifecycleKind::UnsafeNotebookId,
          fmt::format("invalid .norvanb file: its notebook id {} {}", id, reason)};
}

WorkflowConfigError WorkflowConfigError::invalid_config(std::string_view workflow_id,
                                                        std::exception_ptr json_error) {
  auto text = fmt::format("workflow {} has invalid workflow config JSON: {}", workflow_id,
                          cause_display(json_error));
  return {WorkflowConfigErrorKind::InvalidConfig, text, std::move(json_error)};
}

WorkflowConfigError WorkflowConfigError::invalid_output_contract(std::string_view workflow_id,
                                                                 std::exception_ptr json_error) {
  auto text = fmt::format("workflow {} has invalid output contract JSON: {}", workflow_id,
                          cause_display(json_error));
  return {WorkflowConfigErrorKind::InvalidOutputContract, text, std::move(json_error)};
}

ProcessingStoreError ProcessingStoreError::norva_db(std::exception_ptr cause) {
  return {ProcessingStoreErrorKind::NorvaDb, cause_display(cause), cause};
}

ProcessingStoreError ProcessingStoreError::json(std::exception_ptr cause) {
  return {ProcessingStoreErrorKind::Json, around("processing JSON error: ", cause), cause};
}

ProcessingStoreError ProcessingStoreError::missing_staged_file(std::string_view file_id) {
  return {ProcessingStoreErrorKind::MissingStagedFile,
          fmt::format("staged file {} not found", file_id)};
}

}  // namespace norva::sdk
