// Errors bound for JavaScript.
//
// AddonError is what every failure becomes before it reaches JavaScript: the Node-API status
// whose name becomes the error's `code` (absent only for the refusing constructor, whose error
// has no code) and the finished message. Code on the JavaScript thread throws it to abort a
// callback; the entry points catch it and throw it into JavaScript. Promise bodies on the pools
// map their failures to an AddonError there (facade/errors.hpp) and the promise is rejected
// with it on the JavaScript thread.
#pragma once

#include <node_api.h>

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "norva-error/src/error.hpp"

namespace norva::node {

class AddonError : public norva::Error {
 public:
  AddonError(std::optional<napi_status> status, std::string message)
      : Error(message), status_(status) {}

  // The error every failure of the addon's own work carries.
  static AddonError generic(std::string message) {
    return AddonError(napi_generic_failure, std::move(message));
  }

  const std::optional<napi_status>& status() const noexcept { return status_; }
  std::string_view domain() const noexcept override { return "node"; }
  int kind_code() const noexcept override { return status_ ? static_cast<int>(*status_) : -1; }

 private:
  std::optional<napi_status> status_;
};

// Turns the exception that ended a call's work into the error JavaScript sees.
using ErrorMapper = AddonError (*)(std::exception_ptr failure);

// The name of a Node-API status as JavaScript sees it in `code` ("InvalidArg",
// "StringExpected", "GenericFailure", ...).
const char* status_name(napi_status status) noexcept;

// Throws AddonError(status, message) unless status is napi_ok.
inline void check(napi_status status, std::string_view message) {
  if (status != napi_ok) throw AddonError(status, std::string(message));
}

// A JavaScript Error with `message` and, when the status is given, `code`.
napi_value make_js_error(napi_env env, const AddonError& error);

// Throws the error into JavaScript, unless an exception is already pending, which then stays.
void throw_into(napi_env env, const AddonError& error);

}  // namespace norva::node
