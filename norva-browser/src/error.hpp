// The engine's errors.
//
// EngineError is a failure of the bridge, the proxy or the policy's lookups: a plain text,
// possibly wrapping the lower error it came from (its display text with causes is
// norva::chain_text). BrowserError is the failure of a browser session's operation, with the
// kind its callers tell apart.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "norva-error/src/error.hpp"

namespace norva::browser {

class EngineError : public norva::Error {
 public:
  explicit EngineError(const std::string& text, std::exception_ptr cause = nullptr)
      : Error(text, std::move(cause)) {}
  std::string_view domain() const noexcept override { return "browser"; }
  int kind_code() const noexcept override { return 0; }
};

enum class BrowserErrorKind : uint8_t {
  NotFound,
  Ambiguous,
  Blocked,
  Timeout,
  Download,
  Dialog,
  Engine,
  Cancelled,
};

// "not_found", "ambiguous", "blocked", ...
std::string_view browser_error_kind_name(BrowserErrorKind kind) noexcept;

class BrowserError : public norva::KindedError<BrowserErrorKind> {
 public:
  BrowserError(BrowserErrorKind kind, const std::string& message) : KindedError(kind, message) {}
  std::string_view domain() const noexcept override { return "browser-step"; }
};

}  // namespace norva::browser
