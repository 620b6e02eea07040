// The error of the host-configuration operations (finding the user data directory, rewriting
// host-config.json). what() is the message alone, as the desktop application shows it.
#pragma once

#include <cstdint>
#include <string>

#include "norva-error/src/error.hpp"

namespace norva::host_config {

enum class HostConfigErrorKind : uint8_t {
  Paths,      // no platform directory could be determined
  Io,         // creating, writing or renaming failed
  Serialize,  // the file content could not be serialised
};

class HostConfigError : public norva::Error {
 public:
  HostConfigError(HostConfigErrorKind kind, const std::string& message,
                  std::exception_ptr cause = nullptr)
      : Error(message, std::move(cause)), kind_(kind) {}
  HostConfigErrorKind kind() const noexcept { return kind_; }
  std::string_view domain() const noexcept override { return "host-config"; }
  int kind_code() const noexcept override { return static_cast<int>(kind_); }

 private:
  HostConfigErrorKind kind_;
};

}  // namespace norva::host_config
