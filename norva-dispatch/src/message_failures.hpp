// For families whose every failure reaches JavaScript as the call's message alone (never a kit
// error): runs a handler's body and turns whatever it throws into CallFailure::message with the
// exception's display text.
#pragma once

#include <exception>
#include <string>

#include "norva-dispatch/src/facade_reply.hpp"
#include "norva-error/src/error.hpp"

namespace norva::dispatch {

template <class F>
std::string as_message_failures(F&& serve) {
  try {
    return serve();
  } catch (const std::exception& e) {
    throw CallFailure::message(norva::exception_text(e));
  }
}

}  // namespace norva::dispatch
