// The diagnostic text of the InferenceError that `f` throws, or "no error", for tests.
#pragma once

#include <string>

#include "norva-inference/src/error.hpp"

namespace norva::inference::testing {

template <class F>
std::string error_text(F&& f) {
  try {
    f();
  } catch (const InferenceError& e) {
    return e.debug_text();
  }
  return "no error";
}

}  // namespace norva::inference::testing
