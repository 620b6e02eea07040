// How each failure of the addon's work reaches JavaScript.
//
// Every failure becomes an AddonError with the status GenericFailure and a finished message;
// JavaScript tells failures apart by the message alone. Kit errors also write one line to
// standard error with the kit error's own display text, while JavaScript gets the friendlier
// text; the line's prefix depends on the entry point (the KitErrorLine of its mapper).
//
// The entry mappers (ErrorMapper) take the exception that ended a call body; they run on the
// thread that ends the call (a pool thread for promise calls, the JavaScript thread for
// synchronous ones) and pass an AddonError through unchanged.
#pragma once

#include <exception>
#include <string_view>

#include "norva-node/src/lib/js_error.hpp"

namespace norva::json {
class Error;
}
namespace norva::sdk {
class SdkError;
}
namespace norva::dispatch {
class BlockingTaskError;
class FacadeError;
}  // namespace norva::dispatch

namespace norva::node {

// Writes "{prefix}{text}\n" to standard error in one write, so that lines of concurrent
// failures never interleave; the text's control characters are escaped (debug::log_line_text).
void write_stderr_line(std::string_view prefix, std::string_view text);

// The named mappers.
// The failure of a JSON call: a kit error writes "[norva-node] norva-sdk error: {}" (its display
// text) and gives its user-facing text; a JSON error its message; an unknown method
// "unknown norva-sdk method: {}"; a ready message its text.
AddonError sdk_reply_to_js_error(const dispatch::FacadeError& error);
// A kit error outside a facade reply: writes "{line_prefix}{display}" and gives the user-facing
// text. In a process whose kit was opened for the command line (host kind "cli") no line is
// written: the command line prints each failure itself, once.
AddonError kit_error_to_js(const sdk::SdkError& error, std::string_view line_prefix);
AddonError blocking_task_error_to_js(const dispatch::BlockingTaskError& error);
AddonError json_error_to_js(const json::Error& error);
// The errors whose display text is the whole message: the inference error, the PDF engine's
// error, the host-configuration error.
AddonError display_error_to_js(const std::exception& error);

// Entry mappers, by the standard-error line that a kit error writes.
// JSON calls, kit opening, browser transports: "[norva-node] norva-sdk error: {}".
AddonError map_sdk_error(std::exception_ptr failure);
// Secrets, vault and API-key methods: "[norva-node] keychain error: {}".
AddonError map_keychain_error(std::exception_ptr failure);
// Companion methods: "[norva-node] companion store error: {}"; the companion store's own refusals
// (kind Companion) reject with their text and write no line.
AddonError map_companion_error(std::exception_ptr failure);
// Everything else: the display text of the error.
AddonError map_plain_error(std::exception_ptr failure);

}  // namespace norva::node
