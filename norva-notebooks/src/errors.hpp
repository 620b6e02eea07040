// How the errors of the notebook families' components reach callers: the error tables that the
// families' tables name (dispatch::FamilyTable::translate).
//
// The operations of these families throw their components' own errors (the notebook file's
// NotebookDbError, a UTF-8 check's json::Utf8Error, a processing store's ProcessingStoreError,
// the processing steps' ProcessingError and FileProfileError)
// and the families map them here, once. An operation keeps a local mapping only where the kit
// error depends on the step that failed (a busy store while resolving a notebook means "already
// open", handles.hpp).
#pragma once

#include <exception>
#include <optional>
#include <string>

#include "norva-sdk/src/error.hpp"

namespace norva::notebooks {

// The artifacts and documents families: a NotebookDbError is Store, a json::Utf8Error Utf8.
std::optional<sdk::SdkError> translate_notebook_errors(const std::exception_ptr& error);

// The notebooks, notebook and notebookDb families: those of translate_notebook_errors, and the
// notebook index's NotebookIndexError is NotebookIndex, the registry's NotebookLifecycleError
// NotebookLifecycle.
std::optional<sdk::SdkError> translate_notebooks_service_errors(const std::exception_ptr& error);

// The processing family: a ProcessingError is Processing around it, a ProcessingStoreError
// Processing around the processing error Store around it, a FileProfileError the kit kind of
// its own kind (Processing, Store, ProcessingStore, Json) around its cause.
std::optional<sdk::SdkError> translate_processing_errors(const std::exception_ptr& error);

// The stagedFiles family: a ProcessingStoreError is ProcessingStore around it, a bare
// NotebookDbError ProcessingStore around the processing store error NorvaDb around it.
std::optional<sdk::SdkError> translate_staged_errors(const std::exception_ptr& error);

// The kit error of a staged file operation's failure as the stagedFiles family gives it: a kit
// error as it is, a component error translated; rethrows anything else.
sdk::SdkError staged_failure(const std::exception_ptr& error);

// The text a caller of the notebook families sees for `error` as a kit error's display text:
// the translated kit error's, or the error's own display text when nothing translates it.
std::string notebook_error_text(const std::exception_ptr& error);

}  // namespace norva::notebooks
