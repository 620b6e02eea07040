/*
 * Turns an exception in flight into a HostError of kind Failed by trying it against a table of
 * rows, each pairing an error type with the function that builds the result. The tables differ in
 * which types they match and whether the text is the error's own or that of a kit error wrapped
 * around it. An exception no row matches gives no HostError.
 */
#include "norva-chat-host/src/host_errors.hpp"

#include "norva-catalog-store/src/error.hpp"
#include "norva-context/src/error.hpp"
#include "norva-json/src/text.hpp"
#include "norva-notebook-index/src/error.hpp"
#include "norva-sdk/src/error.hpp"

namespace norva::chat_host {

namespace {

using chat::HostError;
using dispatch::Maps;
using sdk::SdkError;
using sdk::SdkErrorKind;

HostError with_own_text(const std::exception& error, const std::exception_ptr& cause) {
  return HostError(error.what(), chat::HostErrorKind::Failed, cause);
}

// Uses message() where with_own_text uses what(), so the two tables can word the same error
// differently.
HostError with_own_message(const norva::Error& error, const std::exception_ptr& cause) {
  return HostError(error.message(), chat::HostErrorKind::Failed, cause);
}

// The text of the kit error Kind around the failure; the failure itself stays the cause.
template <SdkErrorKind Kind>
HostError inside_kit_error(const norva::Error&, const std::exception_ptr& cause) {
  return HostError(SdkError::wrap(Kind, cause).what(), chat::HostErrorKind::Failed, cause);
}

HostError inside_kit_utf8_error(const json::Utf8Error&, const std::exception_ptr& cause) {
  return HostError(SdkError::wrap(SdkErrorKind::Utf8, cause).message(), chat::HostErrorKind::Failed,
                   cause);
}

// Listed before the wider rows, so an error that is already a HostError keeps its kind and cause
// and is not wrapped again.
HostError unchanged(const HostError& error, const std::exception_ptr&) { return error; }

// The workspace table, with `CatalogRow` for a catalog store error.
template <auto CatalogRow>
std::optional<HostError> translate_workspace_errors(const std::exception_ptr& error) {
  return dispatch::translate_errors_to<
      HostError, Maps<SdkError, with_own_text>, Maps<catalog::CatalogStoreError, CatalogRow>,
      Maps<context::ContextStoreError, inside_kit_error<SdkErrorKind::Context>>,
      Maps<notebook_index::NotebookIndexError, with_own_text>>(error);
}

}  // namespace

std::optional<HostError> translate_host_errors(const std::exception_ptr& error) {
  return translate_workspace_errors<inside_kit_error<SdkErrorKind::Catalog>>(error);
}

std::optional<HostError> translate_host_errors_catalog_text(const std::exception_ptr& error) {
  return translate_workspace_errors<with_own_text>(error);
}

std::optional<HostError> translate_document_host_errors(const std::exception_ptr& error) {
  return dispatch::translate_errors_to<
      HostError, Maps<HostError, unchanged>, Maps<json::Utf8Error, inside_kit_utf8_error>,
      Maps<norva::Error, with_own_message>, Maps<std::exception, with_own_text>>(error);
}

std::optional<HostError> translate_notebook_host_errors(const std::exception_ptr& error) {
  // Has no row for std::exception, unlike the document table: a plain standard exception such as
  // std::bad_alloc passes through untranslated.
  return dispatch::translate_errors_to<HostError, Maps<HostError, unchanged>,
                                       Maps<norva::Error, with_own_text>>(error);
}

}  // namespace norva::chat_host
