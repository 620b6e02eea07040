// The error of preparing a recipe bundle for the catalog.
//
// Its display text is the message the publishing caller shows after "workflow run failed: "
// (the kit wraps it as a WorkflowRun error). A bundle that is not JSON keeps the JSON reader's
// error as its cause.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "norva-error/src/error.hpp"

namespace norva::catalog {

enum class RecipeBundleErrorKind : uint8_t {
  NotJson,        // the reader's message
  NotObject,      // "recipe bundle must be a JSON object"
  ScriptRefused,  // the script checker's refusal message
};

class RecipeBundleError : public norva::KindedError<RecipeBundleErrorKind> {
 public:
  RecipeBundleError(RecipeBundleErrorKind kind, const std::string& message,
                    std::exception_ptr cause = nullptr)
      : KindedError(kind, message, std::move(cause)) {}

  std::string_view domain() const noexcept override { return "recipe-bundle"; }
};

}  // namespace norva::catalog
