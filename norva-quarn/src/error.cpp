#include "norva-quarn/src/error.hpp"

namespace norva::quarn {

namespace {

std::string display(QuarnErrorKind kind, const std::string& message) {
  switch (kind) {
    case QuarnErrorKind::Io: return "PDF io error: " + message;
    case QuarnErrorKind::Parse: return "PDF parse error: " + message;
    case QuarnErrorKind::Process: return "PDF process error: " + message;
    case QuarnErrorKind::NotImplemented: return "PDF core method not implemented: " + message;
  }
  return message;
}

}  // namespace

QuarnError::QuarnError(QuarnErrorKind kind, std::string message, std::exception_ptr cause)
    : KindedError(kind, display(kind, message), std::move(cause)), message_(std::move(message)) {}

}  // namespace norva::quarn
