/*
 * Gives each kind of browser error a fixed lower-case name, returned as a view of a string literal
 * and so valid for the whole run.
 */
#include "norva-browser/src/error.hpp"

namespace norva::browser {

std::string_view browser_error_kind_name(BrowserErrorKind kind) noexcept {
  switch (kind) {
    case BrowserErrorKind::NotFound: return "not_found";
    case BrowserErrorKind::Ambiguous: return "ambiguous";
    case BrowserErrorKind::Blocked: return "blocked";
    case BrowserErrorKind::Timeout: return "timeout";
    case BrowserErrorKind::Download: return "download";
    case BrowserErrorKind::Dialog: return "dialog";
    case BrowserErrorKind::Engine: return "engine";
    case BrowserErrorKind::Cancelled: return "cancelled";
  }
  // A value outside the enumeration is reported as an engine error.
  return "engine";
}

}  // namespace norva::browser
