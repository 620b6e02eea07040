// How the errors of the plugins service reach its callers: one table, applied once where an
// error leaves the service.
//
// The operations of service.hpp throw their components' own errors: the plugin file's
// PluginError, the catalog's CatalogStoreError and the HQ's HqSyncError, beside the kit errors
// of their own refusals. translate_plugin_errors maps them to the kit errors callers see, and it
// is the `plugins` family's table, so the router applies it to every routed call. The places
// where these operations are called outside a routed call apply it themselves, once
// (with_plugin_errors): the chat agents' directory (kit_install.cpp) and readiness's assistant
// check (assistant_check.cpp). An operation keeps a mapping of its own only where the kit error
// depends on the step that failed (opening an installed file, the file work of an install).
#pragma once

#include <exception>
#include <optional>
#include <utility>

#include "norva-dispatch/src/error_translation.hpp"
#include "norva-sdk/src/error.hpp"

namespace norva::plugins_service {

// The plugins service's error table: a PluginError is Plugin with the plugin file's text, a
// CatalogStoreError is Catalog and an HqSyncError HqSync, each around the error. None for any
// other error, a kit error among them.
std::optional<sdk::SdkError> translate_plugin_errors(const std::exception_ptr& error);

// Runs `f`; what it throws leaves as the table maps it. For the callers outside the routed calls.
template <class F>
decltype(auto) with_plugin_errors(F&& f) {
  return dispatch::with_translated_errors(translate_plugin_errors, std::forward<F>(f));
}

}  // namespace norva::plugins_service
