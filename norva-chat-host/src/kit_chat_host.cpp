#include "norva-chat-host/src/kit_chat_host.hpp"

#include <fmt/format.h>

#include "norva-chat-host/src/host_internal.hpp"
#include "norva-chat-host/src/host_parts.hpp"
#include "norva-chat-host/src/kit_host_factory.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::chat_host {

namespace {

// The host interfaces the kit's host serves, one line each (host_parts.hpp).
constexpr void (*kParts[])(KitChatHost&) = {
    serve_documents,    serve_notebook_list, serve_folders,      serve_context,
    serve_import_zones, serve_catalog,       serve_recipe_store, serve_recipe_runs,
    serve_workstation,  serve_connectors,    serve_lending,      serve_browser_pages,
};

}  // namespace

void not_built(std::string_view service) {
  throw chat::HostError(fmt::format("{} is not built into this addon yet", service),
                        chat::HostErrorKind::NotBuilt);
}

std::optional<std::string> filled_state_value(runtime_state::RuntimeStateStore& store,
                                              std::string_view key) {
  std::optional<std::string> value = store.get_runtime_state_value(key);
  if (value && value->empty()) return std::nullopt;
  return value;
}

KitChatHost::KitChatHost(std::shared_ptr<sdk::NorvaKit> kit,
                         std::shared_ptr<inference::UsageMeter> meter,
                         std::shared_ptr<const chat::ConversationScope> scope)
    : kit_(std::move(kit)), meter_(std::move(meter)), scope_(std::move(scope)) {
  for (void (*serve)(KitChatHost&) : kParts) serve(*this);
}

platform::Env& KitChatHost::host_env() const { return kit_->env(); }

std::shared_ptr<chat::ChatHost> make_kit_host(
    std::shared_ptr<sdk::NorvaKit> kit, std::shared_ptr<inference::UsageMeter> meter,
    std::shared_ptr<const chat::ConversationScope> scope) {
  return std::make_shared<KitChatHost>(std::move(kit), std::move(meter), std::move(scope));
}

sdk::LockStats lock_stats_snapshot() noexcept { return sdk::lock_stats(); }

}  // namespace norva::chat_host
