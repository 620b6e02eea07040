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

}  // namespace norva::recipe_tools
