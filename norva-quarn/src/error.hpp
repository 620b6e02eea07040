// QuarnError: the one error of every PDF engine operation.
//
// Its display text is the variant's prefix followed by the carried text:
//   Io              "PDF io error: {}"
//   Parse           "PDF parse error: {}"
//   Process         "PDF process error: {}"
//   NotImplemented  "PDF core method not implemented: {}"
// Roughly: Parse covers trouble reading or writing PDF objects and finding a page; Process
// covers PDFium itself, encoding images and looking for the library.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "norva-error/src/error.hpp"

namespace norva::quarn {

enum class QuarnErrorKind { Io, Parse, Process, NotImplemented };

class QuarnError : public norva::KindedError<QuarnErrorKind> {
 public:
  QuarnError(QuarnErrorKind kind, std::string message, std::exception_ptr cause = nullptr);

  static QuarnError parse(std::string message) {
    return {QuarnErrorKind::Parse, std::move(message)};
  }
  static QuarnError process(std::string message) {
    return {QuarnErrorKind::Process, std::move(message)};
  }

  // The carried text, without the prefix.
  const std::string& message() const noexcept { return message_; }
  std::string_view domain() const noexcept override { return "quarn"; }

 private:
  std::string message_;
};

}  // namespace norva::quarn
