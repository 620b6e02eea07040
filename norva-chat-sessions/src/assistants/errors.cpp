/*
 * Hands the stored exception to the dispatch translator with one mapping, from the catalogue
 * store's error to kind Catalog.
 */
#include "norva-chat-sessions/src/assistants/errors.hpp"

#include "norva-catalog-store/src/error.hpp"

namespace norva::chat_sessions {

std::optional<sdk::SdkError> translate_assistant_errors(const std::exception_ptr& error) {
  return dispatch::translate_errors<
      dispatch::Wraps<catalog::CatalogStoreError, sdk::SdkErrorKind::Catalog>>(error);
}

}  // namespace norva::chat_sessions
