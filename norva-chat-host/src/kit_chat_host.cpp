#include "norva-chat-host/src/kit_chat_host.hpp"

#include <fmt/format.h>

#include "norva-chat-host/src/host_internal.hpp"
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

sdk::LockStats lock_stats_snapshot() noexcept { return sdk::lock_stats(); }

std::vector<chat::ZoneName> KitChatHost::host_list_import_zones(std::stop_token) {
  chat::refuse_in_scoped_conversation(scope_.get(), chat::scoped_label::kImportZones);
  not_built("document intake");
}

chat::ZoneFolderSummary KitChatHost::host_preview_zone_folder(std::string_view,
                                                              std::optional<std::string_view>,
                                                              std::stop_token) {
  chat::refuse_in_scoped_conversation(scope_.get(), chat::scoped_label::kImportZones);
  not_built("document intake");
}

chat::ZoneImportPlan KitChatHost::host_plan_zone_import(const chat::ZoneImportRequest&,
                                                        std::stop_token) {
  chat::refuse_in_scoped_conversation(scope_.get(), chat::scoped_label::kImportZones);
  not_built("document intake");
}

chat::ZoneImportPlan KitChatHost::host_import_into_notebooks(const chat::ZoneImportRequest&,
                                                             std::stop_token) {
  chat::refuse_in_scoped_conversation(scope_.get(), chat::scoped_label::kImportIntoNotebooks);
  not_built("document intake");
}

std::unique_ptr<chat::BrowserPage> KitChatHost::host_browser_page(chat::BrowserPageRequest request,
                                                                  std::stop_token) {
  chat::check_notebook_scope(scope_.get(), request.notebook);
  not_built("the browser sessions service");
}

}  // namespace norva::chat_host
