// The error of recipe bundles, tools and the recipe conversation: one kinded error whose
// display text is the message the user reads ("recipe bundle has no steps", "no uploaded
// payload named 'x'", ...). Callers that report a run failure show its text, with the causes it
// wraps.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "norva-error/src/error.hpp"

namespace norva::recipe {

enum class RecipeErrorKind : uint8_t {
  Bundle,     // the bundle does not read: its JSON, its steps, its `requires`
  Seal,       // the bundle's seal is missing or does not match
  Tool,       // a recipe tool refused its input or its host failed it
  NotBuilt,   // the service behind a tool is not part of this addon yet
  Truncated,  // a model reply hit its token ceiling
  Refused,    // the model declined the turn
};

class RecipeError : public norva::KindedError<RecipeErrorKind> {
 public:
  RecipeError(RecipeErrorKind kind, const std::string& text, std::exception_ptr cause = nullptr)
      : KindedError(kind, text, std::move(cause)) {}
  std::string_view domain() const noexcept override { return "recipe"; }
};

}  // namespace norva::recipe
