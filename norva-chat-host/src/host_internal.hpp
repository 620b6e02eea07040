// What the host's operation files share: the answer of an operation whose service is not part of
// this addon yet, the plain translation of the system's errors into host errors, and a filled
// runtime-state value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "norva-chat/src/context/chat_host.hpp"
#include "norva-error/src/error.hpp"

namespace norva::runtime_state {
class RuntimeStateStore;
}

namespace norva::chat_host {

// Throws HostError NotBuilt "{service} is not built into this addon yet".
[[noreturn]] void not_built(std::string_view service);

// Runs `read`, turning the system's errors into host errors with their display texts.
template <class F>
auto as_host_error(F&& read) -> decltype(read()) {
  try {
    return read();
  } catch (const chat::HostError&) {
    throw;
  } catch (const norva::Error& e) {
    throw chat::HostError(e.message());
  }
}

// A runtime-state value that is present and not empty.
std::optional<std::string> filled_state_value(runtime_state::RuntimeStateStore& store,
                                              std::string_view key);

}  // namespace norva::chat_host
