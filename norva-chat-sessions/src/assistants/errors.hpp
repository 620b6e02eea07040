// How the errors of the user assistants' operations reach their callers: one table, applied once
// where an error leaves the operations.
//
// The operations of service.hpp throw the assistants' store's CatalogStoreError as it is, beside
// the kit errors of their own refusals. translate_assistant_errors makes it the kit error Catalog
// around it, and it is the `userAssistants` family's table, so the router applies it to every
// routed call. The places that call these operations outside that family apply it themselves,
// once (with_assistant_errors): the theme hooks of a chat turn (service.cpp) and readiness's
// assistant check in the plugins service.
#pragma once

#include <exception>
#include <optional>
#include <utility>

#include "norva-dispatch/src/error_translation.hpp"
#include "norva-sdk/src/error.hpp"

namespace norva::chat_sessions {

// The assistants' error table: a CatalogStoreError is Catalog around the error. None for any
// other error, a kit error among them.
std::optional<sdk::SdkError> translate_assistant_errors(const std::exception_ptr& error);

// Runs `f`; what it throws leaves as the table maps it. For the callers outside the family.
template <class F>
decltype(auto) with_assistant_errors(F&& f) {
  return dispatch::with_translated_errors(translate_assistant_errors, std::forward<F>(f));
}

}  // namespace norva::chat_sessions
