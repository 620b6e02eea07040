// The failure of a recipe tool's call that carries a message of its own (a check's message
// without its cause chain, a failed route and seal); the engine hands the model "Error: " and
// the message.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include "norva-error/src/error.hpp"

namespace norva::recipe_tools {

enum class RecipeToolErrorKind : uint8_t { Failed };

class RecipeToolError : public norva::KindedError<RecipeToolErrorKind> {
 public:
  explicit RecipeToolError(const std::string& message)
      : KindedError(RecipeToolErrorKind::Failed, message) {}
  std::string_view domain() const noexcept override { return "recipe-tools"; }
};

// The error's text and its causes' texts, joined by ": ", leaving out a cause whose text repeats
// the one before it (the kit's host keeps the error it translated as its cause, with the same
// text).
std::string message_chain(const std::exception& e);

// Runs a host operation whose failure fails the tool call with the host's message alone: the
// kit's host keeps the error it translated as the cause of its own, with the same text.
template <class F>
decltype(auto) with_host_message(F&& f) {
  try {
    return std::forward<F>(f)();
  } catch (const std::exception& e) {
    throw RecipeToolError(e.what());
  }
}

}  // namespace norva::recipe_tools
