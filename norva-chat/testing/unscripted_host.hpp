// A chat host that answers no operation: every one fails with HostError "{operation} is not
// scripted". Test hosts derive from it and script the operations their tests use; its scope is
// the member `scope` (none by default).
//
// Test code only: linked into test and benchmark executables, never into the shipped libraries.
#pragma once

#include <memory>

#include "norva-chat/src/context/chat_host.hpp"

namespace norva::chat::testing {

class UnscriptedChatHost : public ChatHost {
 public:
  std::shared_ptr<const ConversationScope> scope;

  std::shared_ptr<const ConversationScope> host_notebook_scope() const override { return scope; }
  // The process's Env.
  platform::Env& host_env() const override;

  std::vector<DocumentSummary> host_list_documents(std::string_view notebook_id,
                                                   std::stop_token stop) override;
  std::optional<DocumentInfo> host_document_info(std::string_view notebook_id,
                                                 std::string_view document_id,
                                                 std::stop_token stop) override;
  std::optional<std::string> host_read_document_text(std::string_view notebook_id,
                                                     std::string_view document_id,
                                                     std::stop_token stop) override;
  std::optional<std::string> host_read_document_markdown(std::string_view notebook_id,
                                                         std::string_view document_id,
                                                         std::stop_token stop) override;
  std::optional<std::vector<std::string>> host_page_texts(std::string_view notebook_id,
                                                          std::string_view file_id,
                                                          std::stop_token stop) override;
  bool host_ingest_profile(std::string_view notebook_id, std::stop_token stop) override;
  std::string host_create_artifact(std::string_view notebook_id, const NewArtifact& artifact,
                                   std::stop_token stop) override;
  std::string host_create_artifact_from_parts(std::string_view notebook_id,
                                              std::string artifact_type, std::string media_type,
                                              Bytes content, ArtifactRefs refs,
                                              std::stop_token stop) override;
  std::optional<std::string> host_latest_artifact_text(std::string_view notebook_id,
                                                       std::string_view artifact_type,
                                                       std::stop_token stop) override;
  std::vector<ArtifactEntry> host_find_artifacts(std::string_view notebook_id,
                                                 std::stop_token stop) override;
  std::optional<std::string> host_read_artifact_text(std::string_view notebook_id,
                                                     std::string_view artifact_id,
                                                     std::stop_token stop) override;
  std::optional<ArtifactContent> host_get_artifact(std::string_view notebook_id,
                                                   std::string_view artifact_id,
                                                   std::stop_token stop) override;
  ArtifactRefs host_artifact_refs(std::string_view notebook_id, std::string_view artifact_id,
                                  std::stop_token stop) override;
  void host_replace_artifact_content(std::string_view notebook_id, std::string_view artifact_id,
                                     Bytes content, ArtifactRefs refs,
                                     std::stop_token stop) override;
  NumberedSave host_save_numbered_artifact(std::string_view notebook_id,
                                           const NewArtifact& artifact, uint64_t expected_revision,
                                           std::stop_token stop) override;
  json::Value host_notebook_sql(std::string_view notebook_id, std::string_view sql,
                                std::vector<json::Value> params, std::stop_token stop) override;
  std::vector<NotebookListEntry> host_list_notebooks(std::stop_token stop) override;
  std::vector<StagedFileEntry> host_list_staged_files(std::string_view notebook_id,
                                                      std::stop_token stop) override;
  std::optional<StagedFileData> host_read_staged_file(std::string_view notebook_id,
                                                      std::string_view file_id,
                                                      std::stop_token stop) override;
  std::optional<Bytes> host_read_staged_file_bytes(std::string_view notebook_id,
                                                   std::string_view file_id,
                                                   std::stop_token stop) override;
  AutoProcessResult host_auto_process(std::string_view notebook_id, AutoProcessRequest request,
                                      std::stop_token stop) override;
  inference::InferenceResponse host_infer(const inference::CompleteRequest& request,
                                          std::stop_token stop) override;
  inference::InferenceResponse host_infer_streaming(const inference::CompleteRequest& request,
                                                    const inference::DeltaSink& on_delta,
                                                    std::stop_token stop) override;
  inference::GeneratedImages host_generate_image(inference::ImageGenerationRequest request,
                                                 std::stop_token stop) override;
  AgentStepResult host_agent_step(AgentStepRequest request, std::stop_token stop) override;
  std::vector<AgentStepOutcome> host_agent_batch(std::vector<AgentStepRequest> requests,
                                                 std::stop_token stop) override;
  std::vector<catalog::TaxonomyTerm> host_document_types(std::stop_token stop) override;
  std::optional<std::string> host_report_template(std::string_view template_id,
                                                  std::stop_token stop) override;
  std::vector<catalog::TaxonomyTerm> host_taxonomy_terms(std::string_view scope,
                                                         std::stop_token stop) override;
  std::optional<InstitutionMemoryEntry> host_institution_memory(std::stop_token stop) override;
  std::optional<OsUser> host_os_user(std::stop_token stop) override;
  RecipeRunSettings recipe_run_settings(std::stop_token stop) override;
  std::optional<std::string> host_connected_value(std::string_view key,
                                                  std::stop_token stop) override;
  std::optional<json::Value> host_institution_profile(std::string_view product_key,
                                                      std::string_view member_key,
                                                      std::stop_token stop) override;
  std::optional<json::Value> host_sample_rate_sheet(std::stop_token stop) override;
  std::optional<json::Value> host_posted_rate_sheet(std::stop_token stop) override;
  std::optional<json::Value> host_posted_los_setup(std::stop_token stop) override;
  std::optional<json::Value> host_sample_los_setup(std::stop_token stop) override;
  LosProviderSetting host_los_provider(std::stop_token stop) override;
  FilePreview host_list_file_sheets(std::string_view notebook_id, std::string_view file_id,
                                    const FilePreviewOptions& options,
                                    std::stop_token stop) override;
  ImportedSource host_import_context_file(std::string_view notebook_id, std::string_view file_id,
                                          const json::Value& settings,
                                          std::stop_token stop) override;
  std::vector<ContextRoleOffer> host_context_roles(std::stop_token stop) override;
  ContextRoleClaim host_claim_context_role(std::string_view notebook_id, std::string_view source,
                                           std::string_view role, std::stop_token stop) override;
  std::optional<ContextBlob> host_read_context_blob(std::string_view source_name,
                                                    std::stop_token stop) override;
  ContextQueryResult host_query_context(std::string_view sql,
                                        const std::vector<json::Value>& params, uint64_t row_cap,
                                        std::stop_token stop) override;
  std::vector<ContextSource> host_list_context_sources(std::stop_token stop) override;
  HttpReply host_connector_http_client(const ConnectorHttpRequest& request,
                                       std::stop_token stop) override;
  HttpReply host_fetch_url(std::string_view url, std::stop_token stop) override;
  HttpReply host_connector_http_bytes(const ConnectorHttpBytesRequest& request,
                                      std::stop_token stop) override;
  void host_publish_recipe(std::string_view bundle_json, std::string_view institution_id,
                           std::string_view product_key, std::string_view recipe_key,
                           std::stop_token stop) override;
  uint32_t host_remove_recipe(std::string_view recipe_key,
                              std::optional<std::string_view> product_key,
                              std::optional<std::string_view> institution_id, bool delete_entry,
                              std::stop_token stop) override;
  std::vector<FolderListing> host_list_notebook_index(std::stop_token stop) override;
  FolderListing host_create_notebook_folder(std::string_view name, std::stop_token stop) override;
  uint64_t host_change_notebook_folders(std::string_view folder_id,
                                        const std::vector<std::string>& notebook_ids,
                                        std::stop_token stop) override;
  uint64_t host_remove_from_notebook_folder(std::string_view folder_id,
                                            const std::vector<std::string>& notebook_ids,
                                            std::stop_token stop) override;
  std::vector<ZoneName> host_list_import_zones(std::stop_token stop) override;
  ZoneFolderSummary host_preview_zone_folder(std::string_view zone,
                                             std::optional<std::string_view> subfolder,
                                             std::stop_token stop) override;
  ZoneImportPlan host_plan_zone_import(const ZoneImportRequest& request,
                                       std::stop_token stop) override;
  ZoneImportPlan host_import_into_notebooks(const ZoneImportRequest& request,
                                            std::stop_token stop) override;
  std::vector<ProductChoice> host_list_products(std::stop_token stop) override;
  std::vector<RecipeListing> host_list_recipes(std::stop_token stop) override;
  std::optional<RecipeEntry> host_get_recipe(std::string_view recipe_key,
                                             std::optional<std::string_view> version,
                                             std::stop_token stop) override;
  std::unique_ptr<BrowserPage> host_browser_page(BrowserPageRequest request,
                                                 std::stop_token stop) override;
  RecipeRunOutcome host_run_recipe(std::string_view notebook_id, std::string_view recipe_key,
                                   std::optional<std::string_view> institution_id,
                                   std::optional<std::string_view> product_key,
                                   const json::Value& inputs, std::stop_token stop) override;
  RecipeRunOutcome host_run_recipe_with_values(std::string_view notebook_id,
                                               std::string_view recipe_key, json::Value submitted,
                                               std::stop_token stop) override;
};

}  // namespace norva::chat::testing
