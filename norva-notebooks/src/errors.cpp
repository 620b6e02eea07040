/*
 * Converts exceptions held in an exception_ptr into kit errors, using one table of rows per group
 * of families. A Wraps row pairs an exception type with a fixed kit kind; a Maps row calls a
 * function of the unnamed namespace, which nests the error deeper or picks the kind from it. When
 * no row matches, the result is empty and the caller decides: staged_failure rethrows,
 * notebook_error_text falls back to the error's own text.
 */
#include "norva-notebooks/src/errors.hpp"

#include "norva-dispatch/src/error_translation.hpp"
#include "norva-json/src/text.hpp"
#include "norva-notebook-file/src/error.hpp"
#include "norva-notebook-index/src/error.hpp"
#include "norva-processing/src/error.hpp"
#include "norva-processing/src/file_profile.hpp"
#include "norva-sdk/src/core_errors.hpp"

namespace norva::notebooks {

namespace {

using sdk::SdkErrorKind;

// The typed parameter only selects the table row. The chain is built from the pointer, so the
// store's exception stays reachable as the innermost cause.
sdk::SdkError processing_failure(const processing::ProcessingStoreError&,
                                 const std::exception_ptr& error) {
  return sdk::SdkError::wrap(SdkErrorKind::Processing,
                             std::make_exception_ptr(processing::ProcessingError::store(error)));
}

// The kit error of a file profile failure wraps what the profile failed on (its cause).
sdk::SdkError file_profile_failure(const processing::FileProfileError& profile_error,
                                   const std::exception_ptr&) {
  // Without a default label, a compiler that checks enum switches can report a new enumerator; at
  // run time such a value would keep Processing.
  SdkErrorKind kind = SdkErrorKind::Processing;
  switch (profile_error.kind()) {
    case processing::FileProfileErrorKind::Processing: kind = SdkErrorKind::Processing; break;
    case processing::FileProfileErrorKind::Store: kind = SdkErrorKind::Store; break;
    case processing::FileProfileErrorKind::ProcessingStore:
      kind = SdkErrorKind::ProcessingStore;
      break;
    case processing::FileProfileErrorKind::Json: kind = SdkErrorKind::Json; break;
  }
  // The FileProfileError itself drops out of the chain: a profile failure of kind Json becomes a
  // kit Json error directly around its cause.
  return sdk::SdkError::wrap(kind, profile_error.cause());
}

// The same exception type that processing_failure puts under Processing gets the kind
// ProcessingStore here, with no layer between.
sdk::SdkError staged_store_failure(const processing::ProcessingStoreError&,
                                   const std::exception_ptr& error) {
  return sdk::SdkError::wrap(SdkErrorKind::ProcessingStore, error);
}

// The added ProcessingStoreError layer gives a bare database error the same outer shape as a row
// of staged_store_failure, so readers of the cause find one type in both cases.
sdk::SdkError staged_db_failure(const notebook_file::NotebookDbError&,
                                const std::exception_ptr& error) {
  return sdk::SdkError::wrap(
      SdkErrorKind::ProcessingStore,
      std::make_exception_ptr(processing::ProcessingStoreError::norva_db(error)));
}

}  // namespace

std::optional<sdk::SdkError> translate_notebook_errors(const std::exception_ptr& error) {
  return dispatch::translate_errors<
      dispatch::Wraps<notebook_file::NotebookDbError, SdkErrorKind::Store>,
      dispatch::Wraps<json::Utf8Error, SdkErrorKind::Utf8>>(error);
}

// The first two rows repeat translate_notebook_errors, so a changed mapping has to be made in both
// tables.
std::optional<sdk::SdkError> translate_notebooks_service_errors(const std::exception_ptr& error) {
  return dispatch::translate_errors<
      dispatch::Wraps<notebook_file::NotebookDbError, SdkErrorKind::Store>,
      dispatch::Wraps<json::Utf8Error, SdkErrorKind::Utf8>,
      dispatch::Wraps<notebook_index::NotebookIndexError, SdkErrorKind::NotebookIndex>,
      dispatch::Wraps<sdk::NotebookLifecycleError, SdkErrorKind::NotebookLifecycle>>(error);
}

std::optional<sdk::SdkError> translate_processing_errors(const std::exception_ptr& error) {
  return dispatch::translate_errors<
      dispatch::Wraps<processing::ProcessingError, SdkErrorKind::Processing>,
      dispatch::Maps<processing::ProcessingStoreError, processing_failure>,
      dispatch::Maps<processing::FileProfileError, file_profile_failure>>(error);
}

// The order of kinds differs from translate_processing_errors on purpose of the table: only the
// family decides what a ProcessingStoreError becomes.
std::optional<sdk::SdkError> translate_staged_errors(const std::exception_ptr& error) {
  return dispatch::translate_errors<
      dispatch::Maps<processing::ProcessingStoreError, staged_store_failure>,
      dispatch::Maps<notebook_file::NotebookDbError, staged_db_failure>>(error);
}

sdk::SdkError staged_failure(const std::exception_ptr& error) {
  try {
    // The pointer must hold an exception, since rethrowing a null one is undefined. An SdkError is
    // caught first and returned as it is, so it is not wrapped a second time.
    std::rethrow_exception(error);
  } catch (const sdk::SdkError& kit_error) {
    return kit_error;
  } catch (...) {
  }
  if (std::optional<sdk::SdkError> kit_error = translate_staged_errors(error)) return *kit_error;
  // Reached only for a type that no row names; the function then leaves by the original exception
  // and returns nothing.
  std::rethrow_exception(error);
}

// Only the two-row table is consulted, so a NotebookIndexError, for example, yields its own
// display text here although the notebooks family would translate it.
std::string notebook_error_text(const std::exception_ptr& error) {
  if (std::optional<sdk::SdkError> kit_error = translate_notebook_errors(error)) {
    return kit_error->what();
  }
  return sdk::cause_display(error);
}

}  // namespace norva::notebooks
