// How the host's operations turn the errors of the kit and its stores into host errors: the
// host's error tables, written like a family's (norva-dispatch/src/error_translation.hpp).
//
// The chat engine that calls the host knows no kit error, and no router stands between them, so
// each host operation applies its table once, around its whole body:
//
//   return dispatch::with_translated_errors(translate_host_errors, [&] { ... });
//
// Every row makes a HostError Failed that keeps the failure as its cause. What no row matches (a
// HostError among them) leaves as it is.
#pragma once

#include <exception>
#include <optional>

#include "norva-chat/src/context/chat_host.hpp"
#include "norva-dispatch/src/error_translation.hpp"

namespace norva::chat_host {

// The workspace and context-data operations: a kit error with its display text, a catalog store
// error inside the kit's catalog error, a context store error inside the kit's context error, a
// notebook index error with its own text.
std::optional<chat::HostError> translate_host_errors(const std::exception_ptr& error);

// Those of translate_host_errors, but a catalog store error with its own text (the removal of a
// recipe).
std::optional<chat::HostError> translate_host_errors_catalog_text(const std::exception_ptr& error);

// The document operations: a HostError unchanged; a text that is not UTF-8 as the kit error
// Utf8; any other error with its own display text (a kit error, a store error, a processing
// error).
std::optional<chat::HostError> translate_document_host_errors(const std::exception_ptr& error);

// The operations on one notebook's artifacts, database and staged files (artifacts_notebook.hpp):
// a HostError unchanged; any other of the system's errors (a kit error, a notebook store's, a
// processing store's) with its own display text.
std::optional<chat::HostError> translate_notebook_host_errors(const std::exception_ptr& error);

}  // namespace norva::chat_host
