// What the host's operation files share: the answer of an operation whose service is not part of
// this addon yet, the scope as a question, the plain translation of the system's errors into host
// errors, and the institution of the workstation.
#pragma once

#include <cstdint>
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

// Whether a deprovisioning mark hides the institution: a workstation that Norva HQ deprovisioned
// ("deauthorizedAt" filled) sees no institution configuration, while its institution memory
// stays readable.
enum class Deprovisioned : uint8_t { Hides, Ignored };

// The institution this workstation belongs to: the runtime state's "institutionId" when it is
// filled; none without a runtime-state store, and, when the mark `Hides`, none for a
// deprovisioned workstation (both keys are read, the id first). The runtime state serialises
// its own reads.
std::optional<std::string> enrolled_institution(sdk::NorvaKit& kit, Deprovisioned mark);

}  // namespace norva::chat_host
