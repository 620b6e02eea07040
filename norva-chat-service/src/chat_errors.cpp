/*
 * Finds the kit error for an exception from the chat components by asking the notebook services'
 * table first and then, only if that gives none, the catalog and runtime state rows. The pointer
 * and text forms both go through this one lookup, so a caller's exception and a logged message
 * agree.
 */
#include "norva-chat-service/src/chat_errors.hpp"

#include "norva-catalog-store/src/error.hpp"
#include "norva-dispatch/src/error_translation.hpp"
#include "norva-notebooks/src/errors.hpp"
#include "norva-runtime-state/src/error.hpp"

namespace norva::chat_service {

std::optional<sdk::SdkError> translate_chat_error(const std::exception_ptr& error) {
  if (std::optional<sdk::SdkError> kit_error =
          notebooks::translate_notebooks_service_errors(error)) {
    return kit_error;
  }
  return dispatch::translate_errors<
      dispatch::Wraps<catalog::CatalogStoreError, sdk::SdkErrorKind::Catalog>,
      dispatch::Wraps<runtime_state::RuntimeStateError, sdk::SdkErrorKind::RuntimeState>>(error);
}

std::exception_ptr chat_kit_error(const std::exception_ptr& error) noexcept {
  return dispatch::translated_error(translate_chat_error, error);
}

std::string chat_error_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(chat_kit_error(error));
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace norva::chat_service
