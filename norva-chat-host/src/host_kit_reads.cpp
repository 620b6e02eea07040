// The host's reads of the institution, catalog and lending settings; recipe settings, the
// operating-system user, connected values and outbound HTTP.
#include "norva-chat-host/src/host_internal.hpp"
#include "norva-chat-host/src/kit_chat_host.hpp"

namespace norva::chat_host {

std::vector<catalog::TaxonomyTerm> KitChatHost::host_document_types(std::stop_token) {
  not_built("the catalog");
}

std::optional<std::string> KitChatHost::host_report_template(std::string_view, std::stop_token) {
  not_built("the catalog");
}

std::vector<catalog::TaxonomyTerm> KitChatHost::host_taxonomy_terms(std::string_view,
                                                                    std::stop_token) {
  not_built("the catalog");
}

std::optional<chat::InstitutionMemoryEntry> KitChatHost::host_institution_memory(std::stop_token) {
  not_built("institution memory");
}

std::optional<chat::OsUser> KitChatHost::host_os_user(std::stop_token) {
  not_built("the recipe vocabulary");
}

chat::RecipeRunSettings KitChatHost::recipe_run_settings(std::stop_token) {
  not_built("the recipe runner");
}

std::optional<std::string> KitChatHost::host_connected_value(std::string_view, std::stop_token) {
  not_built("the credential vault");
}

std::optional<json::Value> KitChatHost::host_institution_profile(std::string_view, std::string_view,
                                                                 std::stop_token) {
  not_built("the lending service");
}

std::optional<json::Value> KitChatHost::host_sample_rate_sheet(std::stop_token) {
  not_built("the lending service");
}

std::optional<json::Value> KitChatHost::host_posted_rate_sheet(std::stop_token) {
  not_built("the lending service");
}

std::optional<json::Value> KitChatHost::host_posted_los_setup(std::stop_token) {
  not_built("the lending service");
}

std::optional<json::Value> KitChatHost::host_sample_los_setup(std::stop_token) {
  not_built("the lending service");
}

chat::LosProviderSetting KitChatHost::host_los_provider(std::stop_token) {
  not_built("the lending service");
}

chat::HttpReply KitChatHost::host_connector_http_client(const chat::ConnectorHttpRequest&,
                                                        std::stop_token) {
  not_built("outbound HTTP");
}

chat::HttpReply KitChatHost::host_fetch_url(std::string_view, std::stop_token) {
  not_built("outbound HTTP");
}

chat::HttpReply KitChatHost::host_connector_http_bytes(const chat::ConnectorHttpBytesRequest&,
                                                       std::stop_token) {
  not_built("outbound HTTP");
}

}  // namespace norva::chat_host
