/*
 * Wraps a kit error as a notebook step error, copying its text before the move.
 */
#include "norva-sdk/src/util.hpp"

namespace norva::sdk {

NotebookStepError sdk_error_from_display(SdkError&& error) {
  std::string text = error.what();
  return NotebookStepError::message(text, std::make_exception_ptr(std::move(error)));
}

}  // namespace norva::sdk
