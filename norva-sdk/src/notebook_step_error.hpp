// The error of the notebook-handle steps that automatic processing runs.
//
// Only the variant that carries a ready message exists so far; the steps that need other
// variants add them here.
#pragma once

#include <exception>
#include <string>

#include "norva-error/src/error.hpp"

namespace norva::sdk {

enum class NotebookStepErrorKind : uint8_t {
  Message,  // a ready message, shown as it is
};

class NotebookStepError : public norva::KindedError<NotebookStepErrorKind> {
 public:
  // `cause`, when given, is the error the message was taken from.
  static NotebookStepError message(const std::string& text, std::exception_ptr cause = nullptr) {
    return NotebookStepError(NotebookStepErrorKind::Message, text, std::move(cause));
  }

  std::string_view domain() const noexcept override { return "notebook-step"; }

 private:
  using KindedError::KindedError;
};

}  // namespace norva::sdk
