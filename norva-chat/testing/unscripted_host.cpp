#include "norva-chat/testing/unscripted_host.hpp"

#include <string_view>

#include "norva-platform/src/env.hpp"

namespace norva::chat::testing {

namespace {

[[noreturn]] void unscripted(std::string_view operation) {
  throw HostError(std::string(operation) + " is not scripted");
}

}  // namespace

platform::Env& UnscriptedChatHost::host_env() const { return platform::default_env(); }

std::vector<DocumentSummary> UnscriptedChatHost::host_list_documents(std::string_view,
                                                                     std::stop_token) {
  unscripted("host_list_documents");
}

std::optional<DocumentInfo> UnscriptedChatHost::host_document_info(std::string_view,
                                                                   std::string_view,
                                                                   std::stop_token) {
  unscripted("host_document_info");
}

std::optional<std::string> UnscriptedChatHost::host_read_document_text(std::string_view,
                                                                       std::string_view,
                                                                       std::stop_token) {
  unscripted("host_read_document_text");
}

std::optional<std::string> UnscriptedChatHost::host_read_document_markdown(std::string_view,
                                                                           std::string_view,
                                                                           std::stop_token) {
  unscripted("host_read_document_markdown");
}

std::optional<std::vector<std::string>> UnscriptedChatHost::host_page_texts(std::string_view,
                                                                            std::string_view,
                                                                            std::stop_token) {
  unscripted("host_page_texts");
}

bool UnscriptedChatHost::host_ingest_profile(std::string_view, std::stop_token) {
  unscripted("host_ingest_profile");
}

std::string UnscriptedChatHost::host_create_artifact(std::string_view, const NewArtifact&,
                                                     std::stop_token) {
  unscripted("host_create_artifact");
}

std::string UnscriptedChatHost::host_create_artifact_from_parts(std::string_view, std::string,
                                                                std::string, Bytes, ArtifactRefs,
                                                                std::stop_token) {
  unscripted("host_create_artifact_from_parts");
}

std::optional<std::string> UnscriptedChatHost::host_latest_artifact_text(std::string_view,
                                                                         std::string_view,
                                                                         std::stop_token) {
  unscripted("host_latest_artifact_text");
}

std::vector<ArtifactEntry> UnscriptedChatHost::host_find_artifacts(std::string_view,
                                                                   std::stop_token) {
  unscripted("host_find_artifacts");
}

std::optional<std::string> UnscriptedChatHost::host_read_artifact_text(std::string_view,
                                                                       std::string_view,
                                                                       std::stop_token) {
  unscripted("host_read_artifact_text");
}

std::optional<ArtifactContent> UnscriptedChatHost::host_get_artifact(std::string_view,
                                                                     std::string_view,
                                                                     std::stop_token) {
  unscripted("host_get_artifact");
}

ArtifactRefs UnscriptedChatHost::host_artifact_refs(std::string_view, std::string_view,
                                                    std::stop_token) {
  unscripted("host_artifact_refs");
}

void UnscriptedChatHost::host_replace_artifact_content(std::string_view, std::string_view, Bytes,
                                                       ArtifactRefs, std::stop_token) {
  unscripted("host_replace_artifact_content");
}

NumberedSave UnscriptedChatHost::host_save_numbered_artifact(std::string_view, const NewArtifact&,
                                                             uint64_t, std::stop_token) {
  unscripted("host_save_numbered_artifact");
}

json::Value UnscriptedChatHost::host_notebook_sql(std::string_view, std::string_view,
                                                  std::vector<json::Value>, std::stop_token) {
  unscripted("host_notebook_sql");
}

std::vector<NotebookListEntry> UnscriptedChatHost::host_list_notebooks(std::stop_token) {
  unscripted("host_list_notebooks");
}

std::vector<StagedFileEntry> UnscriptedChatHost::host_list_staged_files(std::string_view,
                                                                        std::stop_token) {
  unscripted("host_list_staged_files");
}

std::optional<StagedFileData> UnscriptedChatHost::host_read_staged_file(std::string_view,
                                                                        std::string_view,
                                                                        std::stop_token) {
  unscripted("host_read_staged_file");
}

std::optional<Bytes> UnscriptedChatHost::host_read_staged_file_bytes(std::string_view,
                                                                     std::string_view,
                                                                     std::stop_token) {
  unscripted("host_read_staged_file_bytes");
}

AutoProcessResult UnscriptedChatHost::host_auto_process(std::string_view, AutoProcessRequest,
                                                        std::stop_token) {
  unscripted("host_auto_process");
}

inference::InferenceResponse UnscriptedChatHost::host_infer(const inference::CompleteRequest&,
                                                            std::stop_token) {
  unscripted("host_infer");
}

inference::InferenceResponse UnscriptedChatHost::host_infer_streaming(
    const inference::CompleteRequest&, const inference::DeltaSink&, std::stop_token) {
  unscripted("host_infer_streaming");
}

inference::GeneratedImages UnscriptedChatHost::host_generate_image(
    inference::ImageGenerationRequest, std::stop_token) {
  unscripted("host_generate_image");
}

AgentStepResult UnscriptedChatHost::host_agent_step(AgentStepRequest, std::stop_token) {
  unscripted("host_agent_step");
}

std::vector<AgentStepOutcome> UnscriptedChatHost::host_agent_batch(std::vector<AgentStepRequest>,
                                                                   std::stop_token) {
  unscripted("host_agent_batch");
}

std::vector<catalog::TaxonomyTerm> UnscriptedChatHost::host_document_types(std::stop_token) {
  unscripted("host_document_types");
}

std::optional<std::string> UnscriptedChatHost::host_report_template(std::string_view,
                                                                    std::stop_token) {
  unscripted("host_report_template");
}

std::vector<catalog::TaxonomyTerm> UnscriptedChatHost::host_taxonomy_terms(std::string_view,
                                                                           std::stop_token) {
  unscripted("host_taxonomy_terms");
}

std::optional<InstitutionMemoryEntry> UnscriptedChatHost::host_institution_memory(std::stop_token) {
  unscripted("host_institution_memory");
}

std::optional<OsUser> UnscriptedChatHost::host_os_user(std::stop_token) {
  unscripted("host_os_user");
}

RecipeRunSettings UnscriptedChatHost::recipe_run_settings(std::stop_token) {
  unscripted("recipe_run_settings");
}

std::optional<std::string> UnscriptedChatHost::host_connected_value(std::string_view,
                                                                    std::stop_token) {
  unscripted("host_connected_value");
}

std::optional<json::Value> UnscriptedChatHost::host_institution_profile(std::string_view,
                                                                        std::string_view,
                                                                        std::stop_token) {
  unscripted("host_institution_profile");
}

std::optional<json::Value> UnscriptedChatHost::host_sample_rate_sheet(std::stop_token) {
  unscripted("host_sample_rate_sheet");
}

std::optional<json::Value> UnscriptedChatHost::host_posted_rate_sheet(std::stop_token) {
  unscripted("host_posted_rate_sheet");
}

std::optional<json::Value> UnscriptedChatHost::host_posted_los_setup(std::stop_token) {
  unscripted("host_posted_los_setup");
}

std::optional<json::Value> UnscriptedChatHost::host_sample_los_setup(std::stop_token) {
  unscripted("host_sample_los_setup");
}

LosProviderSetting UnscriptedChatHost::host_los_provider(std::stop_token) {
  unscripted("host_los_provider");
}

FilePreview UnscriptedChatHost::host_list_file_sheets(std::string_view, std::string_view,
                                                      const FilePreviewOptions&, std::stop_token) {
  unscripted("host_list_file_sheets");
}

ImportedSource UnscriptedChatHost::host_import_context_file(std::string_view, std::string_view,
                                                            const json::Value&, std::stop_token) {
  unscripted("host_import_context_file");
}

std::vector<ContextRoleOffer> UnscriptedChatHost::host_context_roles(std::stop_token) {
  unscripted("host_context_roles");
}

ContextRoleClaim UnscriptedChatHost::host_claim_context_role(std::string_view, std::string_view,
                                                             std::string_view, std::stop_token) {
  unscripted("host_claim_context_role");
}

std::optional<ContextBlob> UnscriptedChatHost::host_read_context_blob(std::string_view,
                                                                      std::stop_token) {
  unscripted("host_read_context_blob");
}

ContextQueryResult UnscriptedChatHost::host_query_context(std::string_view,
                                                          const std::vector<json::Value>&, uint64_t,
                                                          std::stop_token) {
  unscripted("host_query_context");
}

std::vector<ContextSource> UnscriptedChatHost::host_list_context_sources(std::stop_token) {
  unscripted("host_list_context_sources");
}

HttpReply UnscriptedChatHost::host_connector_http_client(const ConnectorHttpRequest&,
                                                         std::stop_token) {
  unscripted("host_connector_http_client");
}

HttpReply UnscriptedChatHost::host_fetch_url(std::string_view, std::stop_token) {
  unscripted("host_fetch_url");
}

HttpReply UnscriptedChatHost::host_connector_http_bytes(const ConnectorHttpBytesRequest&,
                                                        std::stop_token) {
  unscripted("host_connector_http_bytes");
}

void UnscriptedChatHost::host_publish_recipe(std::string_view, std::string_view, std::string_view,
                                             std::string_view, std::stop_token) {
  unscripted("host_publish_recipe");
}

uint32_t UnscriptedChatHost::host_remove_recipe(std::string_view, std::optional<std::string_view>,
                                                std::optional<std::string_view>, bool,
                                                std::stop_token) {
  unscripted("host_remove_recipe");
}

std::vector<FolderListing> UnscriptedChatHost::host_list_notebook_index(std::stop_token) {
  unscripted("host_list_notebook_index");
}

FolderListing UnscriptedChatHost::host_create_notebook_folder(std::string_view, std::stop_token) {
  unscripted("host_create_notebook_folder");
}

uint64_t UnscriptedChatHost::host_change_notebook_folders(std::string_view,
                                                          const std::vector<std::string>&,
                                                          std::stop_token) {
  unscripted("host_change_notebook_folders");
}

uint64_t UnscriptedChatHost::host_remove_from_notebook_folder(std::string_view,
                                                              const std::vector<std::string>&,
                                                              std::stop_token) {
  unscripted("host_remove_from_notebook_folder");
}

std::vector<ZoneName> UnscriptedChatHost::host_list_import_zones(std::stop_token) {
  unscripted("host_list_import_zones");
}

ZoneFolderSummary UnscriptedChatHost::host_preview_zone_folder(std::string_view,
                                                               std::optional<std::string_view>,
                                                               std::stop_token) {
  unscripted("host_preview_zone_folder");
}

ZoneImportPlan UnscriptedChatHost::host_plan_zone_import(const ZoneImportRequest&,
                                                         std::stop_token) {
  unscripted("host_plan_zone_import");
}

ZoneImportPlan UnscriptedChatHost::host_import_into_notebooks(const ZoneImportRequest&,
                                                              std::stop_token) {
  unscripted("host_import_into_notebooks");
}

std::vector<ProductChoice> UnscriptedChatHost::host_list_products(std::stop_token) {
  unscripted("host_list_products");
}

std::vector<RecipeListing> UnscriptedChatHost::host_list_recipes(std::stop_token) {
  unscripted("host_list_recipes");
}

std::optional<RecipeEntry> UnscriptedChatHost::host_get_recipe(std::string_view,
                                                               std::optional<std::string_view>,
                                                               std::stop_token) {
  unscripted("host_get_recipe");
}

std::unique_ptr<BrowserPage> UnscriptedChatHost::host_browser_page(BrowserPageRequest,
                                                                   std::stop_token) {
  unscripted("host_browser_page");
}

RecipeRunOutcome UnscriptedChatHost::host_run_recipe(std::string_view, std::string_view,
                                                     std::optional<std::string_view>,
                                                     std::optional<std::string_view>,
                                                     const json::Value&, std::stop_token) {
  unscripted("host_run_recipe");
}

RecipeRunOutcome UnscriptedChatHost::host_run_recipe_with_values(std::string_view, std::string_view,
                                                                 json::Value, std::stop_token) {
  unscripted("host_run_recipe_with_values");
}
}  // namespace norva::chat::testing
