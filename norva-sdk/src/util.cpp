#include "norva-sdk/src/util.hpp"

namespace norva::sdk {

std::string utc_timestamp_millis(const platform::Env& clock) { return now_rfc3339_millis(clock); }

NotebookStepError sdk_error_from_display(SdkError&& error) {
  std::string text = error.what();
  return NotebookStepError::message(text, std::make_exception_ptr(std::move(error)));
}

}  // namespace norva::sdk
