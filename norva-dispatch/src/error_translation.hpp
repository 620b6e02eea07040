// A family's error table: which component error reaches callers as which kit error.
//
// A family lists one row per component error its handlers may throw, most specific type first
// (the first row whose type matches wins), and names the result as its table's `translate`:
//
//   constexpr auto kTranslate = dispatch::translate_errors<
//       dispatch::Wraps<notebook_file::NotebookDbError, sdk::SdkErrorKind::Store>,
//       dispatch::Maps<sdk::NotebookLifecycleError, lifecycle_failure>>;
//
// Wraps<E, Kind> wraps an E as the kit error Kind around it (SdkError::wrap, so its display
// text is the kind's prefix followed by E's text, and the cause chain keeps E). Maps<E, f> hands
// an E to f, for an error whose kit kind depends on the error's own kind. An error that no row
// matches is left as it is.
#pragma once

#include <exception>
#include <optional>

#include "norva-sdk/src/error.hpp"

namespace norva::dispatch {

template <class Error, sdk::SdkErrorKind Kind>
struct Wraps {
  static std::optional<sdk::SdkError> apply(const std::exception_ptr& error) {
    try {
      std::rethrow_exception(error);
    } catch (const Error&) {
      return sdk::SdkError::wrap(Kind, error);
    } catch (...) {
    }
    return std::nullopt;
  }
};

// `Map` receives the error and the pointer it was caught through (to keep as a cause).
template <class Error, sdk::SdkError (*Map)(const Error&, const std::exception_ptr&)>
struct Maps {
  static std::optional<sdk::SdkError> apply(const std::exception_ptr& error) {
    try {
      std::rethrow_exception(error);
    } catch (const Error& e) {
      return Map(e, error);
    } catch (...) {
    }
    return std::nullopt;
  }
};

template <class... Rows>
std::optional<sdk::SdkError> translate_errors(const std::exception_ptr& error) {
  std::optional<sdk::SdkError> mapped;
  ((mapped = Rows::apply(error)) || ...);
  return mapped;
}

}  // namespace norva::dispatch
