// The error of a Dalvo run's own steps: a message for the person running the recipe.
//
// Run: a step of the run refused (a parameter, a context role, a connector, the prelude); the
// message is the step's text. Internal: a fault of the program, such as a member called while
// no run state is bound to the thread.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "norva-error/src/error.hpp"

namespace norva::dalvo {

enum class DalvoErrorKind : uint8_t { Run, Internal };

class DalvoError : public norva::KindedError<DalvoErrorKind> {
 public:
  DalvoError(DalvoErrorKind kind, const std::string& message, std::exception_ptr cause = nullptr)
      : KindedError(kind, message, std::move(cause)) {}
  std::string_view domain() const noexcept override { return "dalvo"; }
};

}  // namespace norva::dalvo
