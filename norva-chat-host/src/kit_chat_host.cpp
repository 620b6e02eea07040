#include "norva-chat-host/src/kit_chat_host.hpp"

#include <fmt/format.h>

#include "norva-sdk/src/kit.hpp"

namespace norva::chat_host {

namespace {

[[noreturn]] void not_built(std::string_view service) {
  throw chat::HostError(fmt::format("{} is not built into this addon yet", service),
                        chat::HostErrorKind::NotBuilt);
}

}  // namespace

KitChatHost::KitChatHost(std::shared_ptr<sdk::NorvaKit> kit,
                         std::shared_ptr<inference::UsageMeter> meter,
                         std::shared_ptr<const chat::ConversationScope> scope)
    : kit_(std::move(kit)), meter_(std::move(meter)), scope_(std::move(scope)) {}

sdk::LockStats lock_stats_snapshot() noexcept { return sdk::lock_stats(); }

std::vector<chat::DocumentSummary> KitChatHost::host_list_documents(std::string_view notebook_id,
                                                                    std::stop_token) {
  chat::check_notebook_scope(scope_.get(), notebook_id);
  not_built("the notebook store");
}

std::optional<chat::DocumentInfo> KitChatHost::host_document_info(std::string_view notebook_id,
                                                                  std::string_view,
                                                                  std::stop_token) {
  chat::check_notebook_scope(scope_.get(), notebook_id);
  not_built("the notebook store");
}

std::optional<std::string> KitChatHost::host_read_document_text(std::string_view notebook_id,
                                                                std::string_view, std::stop_token) {
  chat::check_notebook_scope(scope_.get(), notebook_id);
  not_built("document processing");
}

std::optional<std::string> KitChatHost::host_read_document_markdown(std::string_view notebook_id,
                                                                    std::string_view,
                                                                    std::stop_token) {
  chat::check_notebook_scope(scope_.get(), notebook_id);
  not_built("document processing");
}

std::optional<std::vector<std::string>> KitChatHost::host_page_texts(std::string_view notebook_id,
                                                                     std::string_view,
                                                                     std::stop_token) {
  chat::check_notebook_scope(scope_.get(), notebook_id);
  not_built("document processing");
}

bool KitChatHost::host_ingest_profile(std::string_view notebook_id, std::stop_token) {
  chat::check_notebook_scope(scope_.get(), notebook_id);
  not_built("document processing");
}

std::string KitChatHost::host_create_artifact(std::string_view notebook_id,
                                              const chat::NewArtifact&, std::stop_token) {
  chat::check_notebook_scope(scope_.get(), notebook_id);
  not_built("the notebook store");
}

std::string KitChatHost::host_create_artifact_from_parts(std::string_view notebook_id, std::string,
                                                         std::string, chat::Bytes,
                                                         chat::ArtifactRefs, std::stop_token) {
  chat::check_notebook_scope(scope_.get(), notebook_id);
  not_built("the notebook store");
}

std::optional<std::string> KitChatHost::host_latest_artifact_text(std::string_view notebook_id,
                                                                  std::string_view,
                                                                  std::stop_token) {
  chat::check_notebook_scope(scope_.get(), notebook_id);
  not_built("the notebook store");
}

std::vector<chat::ArtifactEntry> KitChatHost::host_find_artifacts(std::string_view notebook_id,
                                                                  std::stop_token) {
  chat::check_notebook_scope(scope_.get(), notebook_id);
  not_built("the notebook store");
}

std::optional<std::string> KitChatHost::host_read_artifact_text(std::string_view notebook_id,
                                                                std::string_view, std::stop_token) {
  chat::check_notebook_scope(scope_.get(), notebook_id);
  not_built("the notebook store");
}

std::optional<chat::ArtifactContent> KitChatHost::host_get_artifact(std::string_view notebook_id,
                                                                    std::string_view,
                                                                    std::stop_token) {
  chat::check_notebook_scope(scope_.get(), notebook_id);
  not_built("the notebook store");
}

chat::ArtifactRefs KitChatHost::host_artifact_refs(std::string_view notebook_id, std::string_view,
                                                   std::stop_token) {
  chat::check_notebook_scope(scope_.get(), notebook_id);
  not_built("the notebook store");
}

void KitChatHost::host_replace_artifact_content(std::string_view notebook_id, std::string_view,
                                                chat::Bytes, chat::ArtifactRefs, std::stop_token) {
  chat::check_notebook_scope(scope_.get(), notebook_id);
  not_built("the notebook store");
}

chat::NumberedSave KitChatHost::host_save_numbered_artifact(std::string_view notebook_id,
                                                            const chat::NewArtifact&, uint64_t,
                                                            std::stop_token) {
  chat::check_notebook_scope(scope_.get(), notebook_id);
  not_built("the notebook store");
}

json::Value KitChatHost::host_notebook_sql(std::string_view notebook_id, std::string_view,
                                           std::vector<json::Value>, std::stop_token) {
  chat::check_notebook_scope(scope_.get(), notebook_id);
  not_built("the notebook store");
}

std::vector<chat::NotebookListEntry> KitChatHost::host_list_notebooks(std::stop_token) {
  not_built("the notebook store");
}

std::vector<chat::StagedFileEntry> KitChatHost::host_list_staged_files(std::string_view notebook_id,
                                                                       std::stop_token) {
  chat::check_notebook_scope(scope_.get(), notebook_id);
  not_built("the notebook store");
}

std::optional<chat::StagedFileData> KitChatHost::host_read_staged_file(std::string_view notebook_id,
                                                                       std::string_view,
                                                                       std::stop_token) {
  chat::check_notebook_scope(scope_.get(), notebook_id);
  not_built("the notebook store");
}

std::optional<chat::Bytes> KitChatHost::host_read_staged_file_bytes(std::string_view notebook_id,
                                                                    std::string_view,
                                                                    std::stop_token) {
  chat::check_notebook_scope(scope_.get(), notebook_id);
  not_built("the notebook store");
}

chat::AutoProcessResult KitChatHost::host_auto_process(std::string_view notebook_id,
                                                       chat::AutoProcessRequest, std::stop_token) {
  chat::check_notebook_scope(scope_.get(), notebook_id);
  not_built("document processing");
}

inference::InferenceResponse KitChatHost::host_infer(const inference::CompleteRequest&,
                                                     std::stop_token) {
  not_built("the inference registry");
}

inference::InferenceResponse KitChatHost::host_infer_streaming(const inference::CompleteRequest&,
                                                               const inference::DeltaSink&,
                                                               std::stop_token) {
  not_built("the inference registry");
}

inference::GeneratedImages KitChatHost::host_generate_image(inference::ImageGenerationRequest,
                                                            std::stop_token) {
  not_built("the inference registry");
}

chat::AgentStepResult KitChatHost::host_agent_step(chat::AgentStepRequest request,
                                                   std::stop_token) {
  chat::check_notebook_scope(scope_.get(), request.notebook_id);
  not_built("the agent step runner");
}

std::vector<chat::AgentStepOutcome> KitChatHost::host_agent_batch(
    std::vector<chat::AgentStepRequest> requests, std::stop_token) {
  for (const chat::AgentStepRequest& request : requests) {
    chat::check_notebook_scope(scope_.get(), request.notebook_id);
  }
  not_built("the agent step runner");
}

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

chat::FilePreview KitChatHost::host_list_file_sheets(std::string_view notebook_id, std::string_view,
                                                     const chat::FilePreviewOptions&,
                                                     std::stop_token) {
  chat::check_notebook_scope(scope_.get(), notebook_id);
  not_built("context data");
}

chat::ImportedSource KitChatHost::host_import_context_file(std::string_view, std::string_view,
                                                           const json::Value&, std::stop_token) {
  chat::refuse_in_scoped_conversation(scope_.get(), chat::scoped_label::kImportContextFile);
  not_built("context data");
}

std::vector<std::string> KitChatHost::host_context_roles(std::stop_token) {
  not_built("context data");
}

chat::ContextRoleClaim KitChatHost::host_claim_context_role(std::string_view, std::string_view,
                                                            std::string_view, std::stop_token) {
  chat::refuse_in_scoped_conversation(scope_.get(), chat::scoped_label::kClaimContextRole);
  not_built("context data");
}

std::optional<chat::Bytes> KitChatHost::host_read_context_blob(std::string_view, std::stop_token) {
  not_built("context data");
}

chat::ContextQueryResult KitChatHost::host_query_context(std::string_view,
                                                         const std::vector<json::Value>&, uint64_t,
                                                         std::stop_token) {
  not_built("context data");
}

std::vector<chat::ContextSource> KitChatHost::host_list_context_sources(std::stop_token) {
  not_built("context data");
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

void KitChatHost::host_publish_recipe(std::string_view, std::string_view, std::string_view,
                                      std::string_view, std::stop_token) {
  chat::refuse_in_scoped_conversation(scope_.get(), chat::scoped_label::kPublishRecipe);
  not_built("the local recipe store");
}

uint32_t KitChatHost::host_remove_recipe(std::string_view, std::optional<std::string_view>,
                                         std::optional<std::string_view>, bool, std::stop_token) {
  chat::refuse_in_scoped_conversation(scope_.get(), chat::scoped_label::kRemoveRecipe);
  not_built("the local recipe store");
}

std::vector<chat::FolderListing> KitChatHost::host_list_notebook_index(std::stop_token) {
  not_built("the notebook index");
}

chat::FolderListing KitChatHost::host_create_notebook_folder(std::string_view, std::stop_token) {
  chat::refuse_in_scoped_conversation(scope_.get(), chat::scoped_label::kCreateNotebookFolder);
  not_built("the notebook index");
}

void KitChatHost::host_change_notebook_folders(std::string_view, const std::vector<std::string>&,
                                               std::stop_token) {
  chat::refuse_in_scoped_conversation(scope_.get(), chat::scoped_label::kChangeNotebookFolders);
  not_built("the notebook index");
}

void KitChatHost::host_remove_from_notebook_folder(std::string_view,
                                                   const std::vector<std::string>&,
                                                   std::stop_token) {
  chat::refuse_in_scoped_conversation(scope_.get(), chat::scoped_label::kChangeNotebookFolders);
  not_built("the notebook index");
}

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

std::vector<chat::ProductChoice> KitChatHost::host_list_products(std::stop_token) {
  not_built("the catalog");
}

std::vector<chat::RecipeListing> KitChatHost::host_list_recipes(std::stop_token) {
  not_built("the catalog");
}

std::optional<chat::RecipeEntry> KitChatHost::host_get_recipe(std::string_view,
                                                              std::optional<std::string_view>,
                                                              std::stop_token) {
  not_built("the catalog");
}

std::unique_ptr<chat::BrowserPage> KitChatHost::host_browser_page(chat::BrowserPageRequest request,
                                                                  std::stop_token) {
  chat::check_notebook_scope(scope_.get(), request.notebook);
  not_built("the browser sessions service");
}

chat::RecipeRunOutcome KitChatHost::host_run_recipe(std::string_view notebook_id, std::string_view,
                                                    std::optional<std::string_view>,
                                                    std::optional<std::string_view>,
                                                    const json::Value&, std::stop_token) {
  chat::check_notebook_scope(scope_.get(), notebook_id);
  not_built("the recipe runner");
}

chat::RecipeRunOutcome KitChatHost::host_run_recipe_with_values(std::string_view notebook_id,
                                                                std::string_view, json::Value,
                                                                std::stop_token) {
  chat::check_notebook_scope(scope_.get(), notebook_id);
  not_built("the recipe runner");
}
}  // namespace norva::chat_host
