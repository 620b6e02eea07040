#include "norva-chat-host/src/kit_chat_host.hpp"

#include <fmt/format.h>

#include "norva-chat-host/src/host_internal.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::chat_host {

void not_built(std::string_view service) {
  throw chat::HostError(fmt::format("{} is not built into this addon yet", service),
                        chat::HostErrorKind::NotBuilt);
}

KitChatHost::KitChatHost(std::shared_ptr<sdk::NorvaKit> kit,
                         std::shared_ptr<inference::UsageMeter> meter,
                         std::shared_ptr<const chat::ConversationScope> scope)
    : kit_(std::move(kit)), meter_(std::move(meter)), scope_(std::move(scope)) {}

platform::Env& KitChatHost::host_env() const { return kit_->env(); }

sdk::LockStats lock_stats_snapshot() noexcept { return sdk::lock_stats(); }

std::unique_ptr<chat::BrowserPage> KitChatHost::host_browser_page(chat::BrowserPageRequest request,
                                                                  std::stop_token) {
  chat::check_notebook_scope(scope_.get(), request.notebook);
  not_built("the browser sessions service");
}

}  // namespace norva::chat_host
