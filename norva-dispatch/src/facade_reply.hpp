// The result type shared by everything on a JSON call's path: routers, family handlers,
// operations served in place, parameter readers and reply writers.
//
// Success holds the complete JSON text of the result ("null" for an operation without one).
// The failure side, FacadeError, is one of
//   Sdk            a kit error, in its own tag 0-47
//   Json           a JSON reader or writer error (tag 48)
//   UnknownMethod  the whole method name that nothing serves (tag 49)
//   InvalidParams  a ready text about parameters that are JSON but unusable (tag 50)
//   Message        a ready text from a part that has no kit error (tag 51)
// and success is tag 52. A kit error is carried unchanged, never reworded.
//
// rejection_message() is the text the JavaScript caller receives: the kit error's user-facing
// text, the JSON error's own message, "unknown norva-sdk method: {}", or the ready text. (For
// Sdk the boundary also writes the display text to standard error.)
//
// Replies are plain values: they may be moved between threads.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <variant>

#include "norva-json/src/error.hpp"
#include "norva-sdk/src/error.hpp"

namespace norva::dispatch {

inline constexpr uint8_t kJsonTag = 48;
inline constexpr uint8_t kUnknownMethodTag = 49;
inline constexpr uint8_t kInvalidParamsTag = 50;
inline constexpr uint8_t kMessageTag = 51;
inline constexpr uint8_t kSuccessTag = 52;

class FacadeError {
 public:
  enum class Kind : uint8_t { Sdk, Json, UnknownMethod, InvalidParams, Message };

  explicit FacadeError(sdk::SdkError error) : kind_(Kind::Sdk), payload_(std::move(error)) {}
  explicit FacadeError(json::Error error) : kind_(Kind::Json), payload_(std::move(error)) {}
  // Copies the whole method name.
  static FacadeError unknown_method(std::string_view method) {
    return FacadeError(Kind::UnknownMethod, std::string(method));
  }
  static FacadeError invalid_params(std::string text) {
    return FacadeError(Kind::InvalidParams, std::move(text));
  }
  static FacadeError message(std::string text) {
    return FacadeError(Kind::Message, std::move(text));
  }

  // The failure side for a caught exception: a kit error becomes Sdk, a JSON error Json, a
  // CallFailure its own error, any other exception Message with current_exception_text()
  // (the system's errors by their display text, anything else as an internal error).
  static FacadeError from_exception(const std::exception_ptr& error);

  Kind kind() const noexcept { return kind_; }
  uint8_t tag() const noexcept;

  // The kit error of Sdk, the JSON error of Json; null for the other kinds.
  const sdk::SdkError* sdk_error() const noexcept { return std::get_if<sdk::SdkError>(&payload_); }
  const json::Error* json_error() const noexcept { return std::get_if<json::Error>(&payload_); }
  // The method name of UnknownMethod, the text of InvalidParams and Message; empty otherwise.
  std::string_view text() const noexcept;

  std::string rejection_message() const;

 private:
  FacadeError(Kind kind, std::string text) : kind_(kind), payload_(std::move(text)) {}

  Kind kind_;
  std::variant<sdk::SdkError, json::Error, std::string> payload_;
};

// The dispatcher's own failures thrown by a handler: an unknown method, unusable parameters, a
// ready message. The router answers the FacadeError it carries.
class CallFailure : public std::exception {
 public:
  explicit CallFailure(FacadeError error)
      : error_(std::move(error)), what_(error_.rejection_message()) {}
  static CallFailure unknown_method(std::string_view method) {
    return CallFailure(FacadeError::unknown_method(method));
  }
  static CallFailure invalid_params(std::string text) {
    return CallFailure(FacadeError::invalid_params(std::move(text)));
  }
  static CallFailure message(std::string text) {
    return CallFailure(FacadeError::message(std::move(text)));
  }

  const FacadeError& error() const noexcept { return error_; }
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  FacadeError error_;
  std::string what_;
};

class FacadeReply {
 public:
  static FacadeReply success(std::string json) { return FacadeReply(std::move(json)); }
  FacadeReply(FacadeError error) : value_(std::move(error)) {}  // NOLINT: a failure is a reply

  bool ok() const noexcept { return std::holds_alternative<std::string>(value_); }
  uint8_t tag() const noexcept { return ok() ? kSuccessTag : error().tag(); }

  // Precondition: ok().
  const std::string& json() const& { return std::get<std::string>(value_); }
  std::string json() && { return std::get<std::string>(std::move(value_)); }
  // Precondition: !ok().
  const FacadeError& error() const& { return std::get<FacadeError>(value_); }

 private:
  explicit FacadeReply(std::string json) : value_(std::move(json)) {}

  std::variant<std::string, FacadeError> value_;
};

}  // namespace norva::dispatch
