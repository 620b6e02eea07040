// The error of setting up either end of the bridge socket.
#pragma once

#include <string>

#include "norva-error/src/error.hpp"

namespace norva::native_host {

enum class BridgeErrorKind {
  BadAddress,  // the socket path can't be a socket address
  PathInUse,   // something other than a socket of this user is at the socket path
  System,      // a system call failed; error_number() holds errno
  Publish,     // native-bridge.json couldn't be written
};

class BridgeError : public norva::Error {
 public:
  BridgeError(BridgeErrorKind kind, const std::string& text, int error_number = 0,
              std::exception_ptr cause = nullptr)
      : Error(text, std::move(cause)), kind_(kind), errno_(error_number) {}
  // A failed system call, with the system's text for `err`.
  static BridgeError system(int err);

  BridgeErrorKind kind() const noexcept { return kind_; }
  int error_number() const noexcept { return errno_; }
  std::string_view domain() const noexcept override { return "bridge"; }
  int kind_code() const noexcept override { return static_cast<int>(kind_); }

 private:
  BridgeErrorKind kind_;
  int errno_;
};

}  // namespace norva::native_host
