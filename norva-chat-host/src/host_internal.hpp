// What the host's operation files share: the answer of an operation whose service is not part of
// this addon yet, the scope as a question, the plain translation of the system's errors into host
// errors, and the institution of the workstation.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "norva-chat/src/context/chat_host.hpp"
#include "norva-error/src/error.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::chat_host {

// Throws HostError NotBuilt "{service} is not built into this addon yet".
[[noreturn]] void not_built(std::string_view service);

// Whether the conversation may see `notebook_id`: no scope, its own notebook or one of its
// others (byte equality); the answering form of chat::check_notebook_scope.
bool scope_allows(const chat::ConversationScope* scope, std::string_view notebook_id);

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

// The institution this workstation belongs to: the runtime state's "institutionId" when it is
// filled; none without a runtime-state store, and none for a workstation that Norva HQ
// deprovisioned ("deauthorizedAt" filled), which keeps no institution configuration or memory.
// The runtime state serialises its own reads.
std::optional<std::string> enrolled_institution(sdk::NorvaKit& kit);

}  // namespace norva::chat_host
