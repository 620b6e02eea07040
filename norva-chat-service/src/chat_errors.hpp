// How the errors of the chat components reach their callers: one table, applied once where an
// error leaves these components or becomes a text.
//
// The operations of the chat service and the chat sessions throw their components' own errors:
// the notebook file's NotebookDbError, the registry's NotebookLifecycleError, the catalog's
// CatalogStoreError, the runtime state's RuntimeStateError, and so on. translate_chat_error maps
// them to the kit errors callers see, and it is the `chat` family's table, so the router applies
// it to every routed call. The few places where an error leaves the chat components some other
// way apply it themselves, once:
// - a turn's failure, as the queued messages' failure report and as what the turn throws
//   (deliver_turn, delivery.hpp);
// - a catch that puts an error's text into a log line, a reply or another error (chat_error_text);
// - the operations whose callers read their errors outside a routed call (with_chat_errors:
//   load_transcript, the transcript's row writer, opening a session file, an episode trim).
// An operation keeps a mapping of its own only where the kit error depends on the step that
// failed (a page render purge, an attachment read).
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "norva-dispatch/src/error_translation.hpp"
#include "norva-sdk/src/error.hpp"

namespace norva::chat_service {

// The chat components' error table: the notebook families' rows (a NotebookDbError is Store, a
// json::Utf8Error Utf8, a NotebookIndexError NotebookIndex, a NotebookLifecycleError
// NotebookLifecycle), a CatalogStoreError is Catalog and a RuntimeStateError RuntimeState, each
// around the error. None for any other error, a kit error among them.
std::optional<sdk::SdkError> translate_chat_error(const std::exception_ptr& error);

// `error` as callers see it: the kit error the table makes of it, or `error` itself.
std::exception_ptr chat_kit_error(const std::exception_ptr& error) noexcept;

// The display text of chat_kit_error(error): what() of a std::exception, "unknown error" for
// anything else.
std::string chat_error_text(const std::exception_ptr& error);

// Runs `f`; what it throws leaves as chat_kit_error of it. For the operations whose callers
// outside the routed calls read their errors.
template <class F>
decltype(auto) with_chat_errors(F&& f) {
  return dispatch::with_translated_errors(translate_chat_error, std::forward<F>(f));
}

}  // namespace norva::chat_service
