// The error of the Dalvo script checks: one message for the author, and nothing else.
//
// Syntax: the parser's message ("{module}:{line}:{col}: {message}"), the parser's error kept as
// the cause. Header: a header declaration that does not check. Vocabulary: a script that declares
// DALVO = 1 and uses older global names. Reach: a script that declares DALVO = 1 and reaches
// other than it declares.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "norva-error/src/error.hpp"

namespace norva::recipe_check {

enum class DalvoCheckErrorKind : uint8_t { Syntax, Header, Vocabulary, Reach };

class DalvoCheckError : public norva::KindedError<DalvoCheckErrorKind> {
 public:
  DalvoCheckError(DalvoCheckErrorKind kind, const std::string& message,
                  std::exception_ptr cause = nullptr)
      : KindedError(kind, message, std::move(cause)) {}

  std::string_view domain() const noexcept override { return "dalvo-check"; }
};

}  // namespace norva::recipe_check
