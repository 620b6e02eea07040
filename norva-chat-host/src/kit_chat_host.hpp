// KitChatHost: the kit's implementation of the chat host interface (norva-chat's chat_host.hpp).
//
// One host object serves one chat or voice turn, recipe run, lending or intake flow, or direct
// tool run: it holds the kit, the usage meter that consents to and records its model calls (none:
// model calls are neither refused nor metered) and the conversation's notebook scope (none: an
// unrestricted conversation). Nothing in it changes after it is built.
//
// Scope. Every operation that names a notebook checks it against the scope before the notebook
// is resolved or anything is read ('Notebook "{id}" is not available in this conversation.');
// the operations that change the workspace outside the conversation's own notebook refuse in a
// scoped conversation before any other check, lock or effect ("{label} is not available in this
// conversation."). Operations whose service is not part of this addon yet apply that rule and
// then fail with HostError NotBuilt "{service} is not built into this addon yet".
//
// Threads: any number of threads may call one host object at once. The stores serialise their
// own statements; the kit's state lock is taken only to read or swap the kit's shared state,
// never around a store statement or across a wait.
#pragma once

#include <memory>

#include "norva-chat/src/context/chat_host.hpp"
#include "norva-sdk/src/state_lock.hpp"

namespace norva::sdk {
class NorvaKit;
}
namespace norva::inference {
class UsageMeter;
}

namespace norva::chat_host {

class KitChatHost final : public chat::ChatHost {
 public:
  KitChatHost(std::shared_ptr<sdk::NorvaKit> kit, std::shared_ptr<inference::UsageMeter> meter,
              std::shared_ptr<const chat::ConversationScope> scope);

  const std::shared_ptr<sdk::NorvaKit>& kit() const noexcept { return kit_; }
  const std::shared_ptr<inference::UsageMeter>& usage_meter() const noexcept { return meter_; }

  std::shared_ptr<const chat::ConversationScope> host_notebook_scope() const override {
    return scope_;
  }
  platform::Env& host_env() const override;

  std::vector<chat::DocumentSummary> host_list_documents(std::string_view notebook_id,
                                                         std::stop_token stop) override;
  std::optional<chat::DocumentInfo> host_document_info(std::string_view notebook_id,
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
  std::string host_create_artifact(std::string_view notebook_id, const chat::NewArtifact& artifact,
                                   std::stop_token stop) override;
  std::string host_create_artifact_from_parts(std::string_view notebook_id,
                                              std::string artifact_type, std::string media_type,
                                              chat::Bytes content, chat::ArtifactRefs refs,
                                              std::stop_token stop) override;
  std::optional<std::string> host_latest_artifact_text(std::string_view notebook_id,
                                                       std::string_view artifact_type,
                                                       std::stop_token stop) override;
  std::vector<chat::ArtifactEntry> host_find_artifacts(std::string_view notebook_id,
                                                       std::stop_token stop) override;
  std::optional<std::string> host_read_artifact_text(std::string_view notebook_id,
                                                     std::string_view artifact_id,
                                                     std::stop_token stop) override;
  std::optional<chat::ArtifactContent> host_get_artifact(std::string_view notebook_id,
                                                         std::string_view artifact_id,
                                                         std::stop_token stop) override;
  chat::ArtifactRefs host_artifact_refs(std::string_view notebook_id, std::string_view artifact_id,
                                        std::stop_token stop) override;
  void host_replace_artifact_content(std::string_view notebook_id, std::string_view artifact_id,
                                     chat::Bytes content, chat::ArtifactRefs refs,
                                     std::stop_token stop) override;
  chat::NumberedSave host_save_numbered_artifact(std::string_view notebook_id,
                                                 const chat::NewArtifact& artifact,
                                                 uint64_t expected_revision,
                                                 std::stop_token stop) override;
  json::Value host_notebook_sql(std::string_view notebook_id, std::string_view sql,
                                std::vector<json::Value> params, std::stop_token stop) override;
  std::vector<chat::NotebookListEntry> host_list_notebooks(std::stop_token stop) override;
  std::vector<chat::StagedFileEntry> host_list_staged_files(std::string_view notebook_id,
                                                            std::stop_token stop) override;
  std::optional<chat::StagedFileData> host_read_staged_file(std::string_view notebook_id,
                                                            std::string_view file_id,
                                                            std::stop_token stop) override;
  std::optional<chat::Bytes> host_read_staged_file_bytes(std::string_view notebook_id,
                                                         std::string_view file_id,
                                                         std::stop_token stop) override;
  chat::AutoProcessResult host_auto_process(std::string_view notebook_id,
                                            chat::AutoProcessRequest request,
                                            std::stop_token stop) override;
  inference::InferenceResponse host_infer(const inference::CompleteRequest& request,
                                          std::stop_token stop) override;
  inference::InferenceResponse host_infer_streaming(const inference::CompleteRequest& request,
                                                    const inference::DeltaSink& on_delta,
                                                    std::stop_token stop) override;
  inference::GeneratedImages host_generate_image(inference::ImageGenerationRequest request,
                                                 std::stop_token stop) override;
  chat::AgentStepResult host_agent_step(chat::AgentStepRequest request,
                                        std::stop_token stop) override;
  std::vector<chat::AgentStepOutcome> host_agent_batch(std::vector<chat::AgentStepRequest> requests,
                                                       std::stop_token stop) override;
  std::vector<catalog::TaxonomyTerm> host_document_types(std::stop_token stop) override;
  std::optional<std::string> host_report_template(std::string_view template_id,
                                                  std::stop_token stop) override;
  std::vector<catalog::TaxonomyTerm> host_taxonomy_terms(std::string_view scope,
                                                         std::stop_token stop) override;
  std::optional<chat::InstitutionMemoryEntry> host_institution_memory(
      std::stop_token stop) override;
  std::optional<chat::OsUser> host_os_user(std::stop_token stop) override;
  chat::RecipeRunSettings recipe_run_settings(std::stop_token stop) override;
  std::optional<std::string> host_connected_value(std::string_view key,
                                                  std::stop_token stop) override;
  std::optional<json::Value> host_institution_profile(std::string_view product_key,
                                                      std::string_view member_key,
                                                      std::stop_token stop) override;
  std::optional<json::Value> host_sample_rate_sheet(std::stop_token stop) override;
  std::optional<json::Value> host_posted_rate_sheet(std::stop_token stop) override;
  std::optional<json::Value> host_posted_los_setup(std::stop_token stop) override;
  std::optional<json::Value> host_sample_los_setup(std::stop_token stop) override;
  chat::LosProviderSetting host_los_provider(std::stop_token stop) override;
  chat::FilePreview host_list_file_sheets(std::string_view notebook_id, std::string_view file_id,
                                          const chat::FilePreviewOptions& options,
                                          std::stop_token stop) override;
  chat::ImportedSource host_import_context_file(std::string_view notebook_id,
                                                std::string_view file_id,
                                                const json::Value& settings,
                                                std::stop_token stop) override;
  std::vector<chat::ContextRoleOffer> host_context_roles(std::stop_token stop) override;
  chat::ContextRoleClaim host_claim_context_role(std::string_view notebook_id,
                                                 std::string_view source, std::string_view role,
                                                 std::stop_token stop) override;
  std::optional<chat::ContextBlob> host_read_context_blob(std::string_view source_name,
                                                          std::stop_token stop) override;
  chat::ContextQueryResult host_query_context(std::string_view sql,
                                              const std::vector<json::Value>& params,
                                              uint64_t row_cap, std::stop_token stop) override;
  std::vector<chat::ContextSource> host_list_context_sources(std::stop_token stop) override;
  chat::HttpReply host_connector_http_client(const chat::ConnectorHttpRequest& request,
                                             std::stop_token stop) override;
  chat::HttpReply host_fetch_url(std::string_view url, std::stop_token stop) override;
  chat::HttpReply host_connector_http_bytes(const chat::ConnectorHttpBytesRequest& request,
                                            std::stop_token stop) override;
  void host_publish_recipe(std::string_view bundle_json, std::string_view institution_id,
                           std::string_view product_key, std::string_view recipe_key,
                           std::stop_token stop) override;
  uint32_t host_remove_recipe(std::string_view recipe_key,
                              std::optional<std::string_view> product_key,
                              std::optional<std::string_view> institution_id, bool delete_entry,
                              std::stop_token stop) override;
  std::vector<chat::FolderListing> host_list_notebook_index(std::stop_token stop) override;
  chat::FolderListing host_create_notebook_folder(std::string_view name,
                                                  std::stop_token stop) override;
  uint64_t host_change_notebook_folders(std::string_view folder_id,
                                        const std::vector<std::string>& notebook_ids,
                                        std::stop_token stop) override;
  uint64_t host_remove_from_notebook_folder(std::string_view folder_id,
                                            const std::vector<std::string>& notebook_ids,
                                            std::stop_token stop) override;
  std::vector<chat::ZoneName> host_list_import_zones(std::stop_token stop) override;
  chat::ZoneFolderSummary host_preview_zone_folder(std::string_view zone,
                                                   std::optional<std::string_view> subfolder,
                                                   std::stop_token stop) override;
  chat::ZoneImportPlan host_plan_zone_import(const chat::ZoneImportRequest& request,
                                             std::stop_token stop) override;
  chat::ZoneImportPlan host_import_into_notebooks(const chat::ZoneImportRequest& request,
                                                  std::stop_token stop) override;
  std::vector<chat::ProductChoice> host_list_products(std::stop_token stop) override;
  std::vector<chat::RecipeListing> host_list_recipes(std::stop_token stop) override;
  std::optional<chat::RecipeEntry> host_get_recipe(std::string_view recipe_key,
                                                   std::optional<std::string_view> version,
                                                   std::stop_token stop) override;
  std::unique_ptr<chat::BrowserPage> host_browser_page(chat::BrowserPageRequest request,
                                                       std::stop_token stop) override;
  chat::RecipeRunOutcome host_run_recipe(std::string_view notebook_id, std::string_view recipe_key,
                                         std::optional<std::string_view> institution_id,
                                         std::optional<std::string_view> product_key,
                                         const json::Value& inputs, std::stop_token stop) override;
  chat::RecipeRunOutcome host_run_recipe_with_values(std::string_view notebook_id,
                                                     std::string_view recipe_key,
                                                     json::Value submitted,
                                                     std::stop_token stop) override;

 private:
  std::shared_ptr<sdk::NorvaKit> kit_;
  std::shared_ptr<inference::UsageMeter> meter_;
  std::shared_ptr<const chat::ConversationScope> scope_;
};

// The statistics of the kit state lock: acquisitions, contended acquisitions, total wait and
// longest wait in microseconds. Each counter is read on its own; the four are not one snapshot.
sdk::LockStats lock_stats_snapshot() noexcept;

}  // namespace norva::chat_host
