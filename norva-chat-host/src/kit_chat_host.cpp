/*
 * Builds the host object that a chat turn or recipe run works through, and answers the scope and
 * enrolment questions asked around it. The constructor stores the shared handles first and then
 * lets each entry of kHostParts attach the host interface it serves. The factory hands the result
 * out as the plain chat interface, so its callers need not name the class. The enrolment lookup
 * reads the kit's runtime state on each call and caches nothing.
 */
#include "norva-chat-host/src/kit_chat_host.hpp"

#include <fmt/format.h>

#include "norva-chat-host/src/host_internal.hpp"
#include "norva-chat-host/src/host_parts.hpp"
#include "norva-chat-host/src/kit_host_factory.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::chat_host {

void not_built(std::string_view service) {
  throw chat::HostError(fmt::format("{} is not built into this addon yet", service),
                        chat::HostErrorKind::NotBuilt);
}

namespace {

// A runtime-state value that is present and not empty.
std::optional<std::string> filled_state_value(runtime_state::RuntimeStateStore& store,
                                              std::string_view key) {
  std::optional<std::string> value = store.get_runtime_state_value(key);
  // An empty stored value counts as unset, so a blank deauthorizedAt does not mark the kit as
  // deprovisioned.
  if (value && value->empty()) return std::nullopt;
  return value;
}

}  // namespace

bool scope_allows(const chat::ConversationScope* scope, std::string_view notebook_id) {
  // No scope means an unrestricted conversation; the null test comes first because it also guards
  // the dereferences after it.
  return scope == nullptr || notebook_id == scope->own_notebook ||
         scope->other_notebooks.contains(notebook_id);
}

std::optional<std::string> enrolled_institution(sdk::NorvaKit& kit, Deprovisioned mark) {
  runtime_state::RuntimeStateStore* runtime = kit.stores().runtime_state.get();
  if (runtime == nullptr) return std::nullopt;
  std::optional<std::string> institution = filled_state_value(*runtime, "institutionId");
  // The institution id can still be stored once deauthorizedAt is set; a caller that passes Hides
  // then gets nothing, while others still see the id.
  if (mark == Deprovisioned::Hides && filled_state_value(*runtime, "deauthorizedAt")) {
    return std::nullopt;
  }
  return institution;
}

KitChatHost::KitChatHost(std::shared_ptr<sdk::NorvaKit> kit,
                         std::shared_ptr<inference::UsageMeter> meter,
                         std::shared_ptr<const chat::ConversationScope> scope,
                         std::shared_ptr<notebooks::NotebookCallHold> hold)
    : kit_(std::move(kit)),
      meter_(std::move(meter)),
      scope_(std::move(scope)),
      hold_(std::move(hold)) {
  // Every host interface it serves (host_parts.hpp).
  for (void (*serve)(KitChatHost&) : kHostParts) serve(*this);
}

platform::Env& KitChatHost::host_env() const { return kit_->env(); }

std::shared_ptr<chat::ChatHost> make_kit_host(std::shared_ptr<sdk::NorvaKit> kit,
                                              std::shared_ptr<inference::UsageMeter> meter,
                                              std::shared_ptr<const chat::ConversationScope> scope,
                                              std::shared_ptr<notebooks::NotebookCallHold> hold) {
  return std::make_shared<KitChatHost>(std::move(kit), std::move(meter), std::move(scope),
                                       std::move(hold));
}

sdk::LockStats lock_stats_snapshot() noexcept { return sdk::lock_stats(); }

}  // namespace norva::chat_host
