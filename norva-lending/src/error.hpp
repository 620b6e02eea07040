// How the `lending` family reports failures: every failure of the loan-application layer, of an
// adapter, a gateway or a host call reaches JavaScript as the kit's Lending error, whose text is
// the failure's message followed by each cause after ": "; kit errors pass unchanged.
//
// Plain functions; any thread.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "norva-sdk/src/error.hpp"

namespace norva::lending {

// The kit's Lending error carrying the failure's text with its causes.
sdk::SdkError lending_error(const std::exception& failure);
sdk::SdkError lending_error(std::string message);

// The family's error table: kit errors stay as they are; every other error becomes
// lending_error of it.
std::optional<sdk::SdkError> translate_lending_error(const std::exception_ptr& error);

// The failure's text with its causes, each after ": ".
std::string failure_text(const std::exception_ptr& error);

// Runs `f`; a failure that is not a kit error leaves as lending_error of it.
template <class F>
decltype(auto) with_lending_errors(F&& f) {
  try {
    return std::forward<F>(f)();
  } catch (const sdk::SdkError&) {
    throw;
  } catch (const std::exception& e) {
    throw lending_error(e);
  }
}

}  // namespace norva::lending
