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
//
// The router applies a family's table to what its handlers throw. Code that calls a component's
// operations outside a routed call (a chat turn, a kit hook) applies the component's table
// itself, once, with translated_error or with_translated_errors.
//
// A caller that reports another error type than the kit error (the chat host, whose engine knows
// no kit error) writes its table with translate_errors_to<Target, Maps<E, f>...>, each f giving a
// Target, and applies it the same way.
#pragma once

#include <exception>
#include <optional>
#include <utility>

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
template <class Error, auto Map>
struct Maps {
  using Result =
      decltype(Map(std::declval<const Error&>(), std::declval<const std::exception_ptr&>()));
  static std::optional<Result> apply(const std::exception_ptr& error) {
    try {
      std::rethrow_exception(error);
    } catch (const Error& e) {
      return Map(e, error);
    } catch (...) {
    }
    return std::nullopt;
  }
};

template <class Target, class... Rows>
std::optional<Target> translate_errors_to(const std::exception_ptr& error) {
  std::optional<Target> mapped;
  ((mapped = Rows::apply(error)) || ...);
  return mapped;
}

template <class... Rows>
std::optional<sdk::SdkError> translate_errors(const std::exception_ptr& error) {
  return translate_errors_to<sdk::SdkError, Rows...>(error);
}

// `error` as the table `translate` maps it, or `error` itself when no row matches (what the
// table itself throws, when it throws).
template <class Target>
std::exception_ptr translated_error(std::optional<Target> (*translate)(const std::exception_ptr&),
                                    const std::exception_ptr& error) noexcept {
  try {
    if (std::optional<Target> mapped = translate(error)) {
      return std::make_exception_ptr(std::move(*mapped));
    }
  } catch (...) {
    return std::current_exception();
  }
  return error;
}

// Runs `f`; what it throws leaves as translated_error(translate, ·) of it.
template <class Target, class F>
decltype(auto) with_translated_errors(std::optional<Target> (*translate)(const std::exception_ptr&),
                                      F&& f) {
  try {
    return std::forward<F>(f)();
  } catch (...) {
    std::rethrow_exception(translated_error(translate, std::current_exception()));
  }
}

}  // namespace norva::dispatch
