// The chat host interface: the one way the chat loop, the tools, agent steps and recipe built-ins
// reach the kit's services while they work for a conversation or a recipe run.
//
// `ChatHost` is the union of three groups, in this order: `NotebookHost` (documents, artifacts,
// the notebook database, notebook listing, staged files, automatic processing, the time),
// `ModelHost` (model calls and agent steps) and `KitHost` (catalog and institution data,
// workstation settings, lending values, context data, outbound HTTP, recipes, notebook folders,
// import zones, browser pages, recipe runs). A holder of the whole interface hands out any one
// group (`notebook_host`, `model_host`, `kit_host`, and the shared forms below).
//
// Calls. Every operation but `host_notebook_scope` and `host_now` blocks its thread until it is
// done and watches the caller's stop token: a requested token ends it early (model calls throw
// inference::InferenceCancelled). A failure is a HostError whose text is meant for the user (a
// kit error's display text, a store error's own text, or the operation's fixed refusal); the
// reads that "never fail" answer nothing instead. Model calls keep the inference errors of the
// registry, which the chat loop tells apart.
//
// Threads: a host object is shared by the tools and tasks of a turn and must accept calls from
// several threads at once. Nothing in it changes after it is built.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "norva-catalog-store/src/rows.hpp"
#include "norva-chat/src/context/host_records.hpp"
#include "norva-error/src/error.hpp"
#include "norva-inference/src/images.hpp"
#include "norva-inference/src/providers/provider.hpp"
#include "norva-inference/src/records.hpp"
#include "norva-json/src/value.hpp"

namespace norva::platform {
class Env;
}  // namespace norva::platform

namespace norva::chat {

enum class HostErrorKind : uint8_t {
  Failed,         // the operation's own failure; the text says what
  OutOfScope,     // a notebook outside the conversation's notebook scope
  ScopedRefusal,  // a workspace-changing operation in a scoped conversation
  NotBuilt,       // the service behind the operation is not part of this addon yet
};

// The failure of a host operation, with the text the user reads.
class HostError : public norva::KindedError<HostErrorKind> {
 public:
  explicit HostError(const std::string& text, HostErrorKind kind = HostErrorKind::Failed,
                     std::exception_ptr cause = nullptr)
      : KindedError(kind, text, std::move(cause)) {}
  std::string_view domain() const noexcept override { return "chat-host"; }
};

// Succeeds when `notebook_id` is the scope's own notebook or one of its other notebooks (byte
// equality), or when there is no scope; otherwise throws HostError OutOfScope
// 'Notebook "{id}" is not available in this conversation.'.
void check_notebook_scope(const ConversationScope* scope, std::string_view notebook_id);

// The labels of the operations that change the workspace outside the conversation's own
// notebook.
namespace scoped_label {
inline constexpr std::string_view kImportContextFile = "Importing into the context store";
inline constexpr std::string_view kClaimContextRole = "Claiming a context role";
inline constexpr std::string_view kPublishRecipe = "Publishing a recipe";
inline constexpr std::string_view kRemoveRecipe = "Removing a recipe";
inline constexpr std::string_view kCreateNotebookFolder = "Creating a notebook folder";
inline constexpr std::string_view kChangeNotebookFolders = "Changing notebook folders";
inline constexpr std::string_view kImportZones = "Import zones";
inline constexpr std::string_view kImportIntoNotebooks = "Importing into new notebooks";
}  // namespace scoped_label

// Throws HostError ScopedRefusal "{label} is not available in this conversation." when there is
// a scope; does nothing without one.
void refuse_in_scoped_conversation(const ConversationScope* scope, std::string_view label);

class NotebookHost {
 public:
  virtual ~NotebookHost() = default;

  virtual std::vector<DocumentSummary> host_list_documents(std::string_view notebook_id,
                                                           std::stop_token stop) = 0;
  virtual std::optional<DocumentInfo> host_document_info(std::string_view notebook_id,
                                                         std::string_view document_id,
                                                         std::stop_token stop) = 0;
  virtual std::optional<std::string> host_read_document_text(std::string_view notebook_id,
                                                             std::string_view document_id,
                                                             std::stop_token stop) = 0;
  virtual std::optional<std::string> host_read_document_markdown(std::string_view notebook_id,
                                                                 std::string_view document_id,
                                                                 std::stop_token stop) = 0;
  virtual std::optional<std::vector<std::string>> host_page_texts(std::string_view notebook_id,
                                                                  std::string_view file_id,
                                                                  std::stop_token stop) = 0;
  // True for the `reference` ingest profile.
  virtual bool host_ingest_profile(std::string_view notebook_id, std::stop_token stop) = 0;

  // Artifacts. The new artifact's id is answered.
  virtual std::string host_create_artifact(std::string_view notebook_id,
                                           const NewArtifact& artifact, std::stop_token stop) = 0;
  virtual std::string host_create_artifact_from_parts(std::string_view notebook_id,
                                                      std::string artifact_type,
                                                      std::string media_type, Bytes content,
                                                      ArtifactRefs refs, std::stop_token stop) = 0;
  virtual std::optional<std::string> host_latest_artifact_text(std::string_view notebook_id,
                                                               std::string_view artifact_type,
                                                               std::stop_token stop) = 0;
  // Oldest first.
  virtual std::vector<ArtifactEntry> host_find_artifacts(std::string_view notebook_id,
                                                         std::stop_token stop) = 0;
  virtual std::optional<std::string> host_read_artifact_text(std::string_view notebook_id,
                                                             std::string_view artifact_id,
                                                             std::stop_token stop) = 0;
  virtual std::optional<ArtifactContent> host_get_artifact(std::string_view notebook_id,
                                                           std::string_view artifact_id,
                                                           std::stop_token stop) = 0;
  // In stored order; empty for an unknown artifact.
  virtual ArtifactRefs host_artifact_refs(std::string_view notebook_id,
                                          std::string_view artifact_id, std::stop_token stop) = 0;
  // Replaces the artifact's stored content and makes `refs` its whole reference list, in this
  // order, in one transaction: afterwards the artifact holds exactly these references, whatever
  // it held before. An artifact without stored content is left unchanged and the call fails
  // ("artifact {id} has no stored content to replace"); any failure changes nothing.
  virtual void host_replace_artifact_content(std::string_view notebook_id,
                                             std::string_view artifact_id, Bytes content,
                                             ArtifactRefs refs, std::stop_token stop) = 0;
  virtual NumberedSave host_save_numbered_artifact(std::string_view notebook_id,
                                                   const NewArtifact& artifact,
                                                   uint64_t expected_revision,
                                                   std::stop_token stop) = 0;

  // {"columns": [...], "rows": [[...], ...]}.
  virtual json::Value host_notebook_sql(std::string_view notebook_id, std::string_view sql,
                                        std::vector<json::Value> params, std::stop_token stop) = 0;
  // The host object's scope, or null for an unrestricted conversation. Answers at once.
  virtual std::shared_ptr<const ConversationScope> host_notebook_scope() const = 0;
  virtual std::vector<NotebookListEntry> host_list_notebooks(std::stop_token stop) = 0;
  virtual std::vector<StagedFileEntry> host_list_staged_files(std::string_view notebook_id,
                                                              std::stop_token stop) = 0;
  virtual std::optional<StagedFileData> host_read_staged_file(std::string_view notebook_id,
                                                              std::string_view file_id,
                                                              std::stop_token stop) = 0;
  virtual std::optional<Bytes> host_read_staged_file_bytes(std::string_view notebook_id,
                                                           std::string_view file_id,
                                                           std::stop_token stop) = 0;
  virtual AutoProcessResult host_auto_process(std::string_view notebook_id,
                                              AutoProcessRequest request, std::stop_token stop) = 0;
  // The clocks and random source of the host's work (a kit's host answers its kit's).
  virtual platform::Env& host_env() const = 0;
  // The current UTC time on host_env()'s clock as "YYYY-MM-DDTHH:MM:SS.mmmZ" (milliseconds
  // rounded down). Answers at once.
  std::string host_now() const;
};

// One answer of an agent batch: the step's result or its failure.
using AgentStepOutcome = std::variant<AgentStepResult, HostError>;

class ModelHost {
 public:
  virtual ~ModelHost() = default;

  // One model call, whole. Throws the registry's InferenceError or InferenceCancelled.
  virtual inference::InferenceResponse host_infer(const inference::CompleteRequest& request,
                                                  std::stop_token stop) = 0;
  // A streamed model call: `on_delta` is called on the calling thread with each piece of text
  // and thinking, and with ThinkingRetry when the thinking shown so far is void, before the
  // call returns the whole reply.
  virtual inference::InferenceResponse host_infer_streaming(
      const inference::CompleteRequest& request, const inference::DeltaSink& on_delta,
      std::stop_token stop) = 0;
  virtual inference::GeneratedImages host_generate_image(inference::ImageGenerationRequest request,
                                                         std::stop_token stop) = 0;
  virtual AgentStepResult host_agent_step(AgentStepRequest request, std::stop_token stop) = 0;
  // One outcome per request, in request order.
  virtual std::vector<AgentStepOutcome> host_agent_batch(std::vector<AgentStepRequest> requests,
                                                         std::stop_token stop) = 0;
};

class KitHost {
 public:
  virtual ~KitHost() = default;

  virtual std::vector<catalog::TaxonomyTerm> host_document_types(std::stop_token stop) = 0;
  virtual std::optional<std::string> host_report_template(std::string_view template_id,
                                                          std::stop_token stop) = 0;
  virtual std::vector<catalog::TaxonomyTerm> host_taxonomy_terms(std::string_view scope,
                                                                 std::stop_token stop) = 0;
  virtual std::optional<InstitutionMemoryEntry> host_institution_memory(std::stop_token stop) = 0;
  // Never fails.
  virtual std::optional<OsUser> host_os_user(std::stop_token stop) = 0;
  // Never fails.
  virtual RecipeRunSettings recipe_run_settings(std::stop_token stop) = 0;
  virtual std::optional<std::string> host_connected_value(std::string_view key,
                                                          std::stop_token stop) = 0;
  virtual std::optional<json::Value> host_institution_profile(std::string_view product_key,
                                                              std::string_view member_key,
                                                              std::stop_token stop) = 0;
  // The lending values the desktop application handed over. Never fail.
  virtual std::optional<json::Value> host_sample_rate_sheet(std::stop_token stop) = 0;
  virtual std::optional<json::Value> host_posted_rate_sheet(std::stop_token stop) = 0;
  virtual std::optional<json::Value> host_posted_los_setup(std::stop_token stop) = 0;
  virtual std::optional<json::Value> host_sample_los_setup(std::stop_token stop) = 0;
  virtual LosProviderSetting host_los_provider(std::stop_token stop) = 0;

  // Context data.
  virtual FilePreview host_list_file_sheets(std::string_view notebook_id, std::string_view file_id,
                                            const FilePreviewOptions& options,
                                            std::stop_token stop) = 0;
  virtual ImportedSource host_import_context_file(std::string_view notebook_id,
                                                  std::string_view file_id,
                                                  const json::Value& settings,
                                                  std::stop_token stop) = 0;
  // The built-in roles, then each further role in normal form that a source holds (sources by
  // name), each once, with the name of the source that holds it.
  virtual std::vector<ContextRoleOffer> host_context_roles(std::stop_token stop) = 0;
  virtual ContextRoleClaim host_claim_context_role(std::string_view notebook_id,
                                                   std::string_view source, std::string_view role,
                                                   std::stop_token stop) = 0;
  virtual std::optional<ContextBlob> host_read_context_blob(std::string_view source_name,
                                                            std::stop_token stop) = 0;
  virtual ContextQueryResult host_query_context(std::string_view sql,
                                                const std::vector<json::Value>& params,
                                                uint64_t row_cap, std::stop_token stop) = 0;
  virtual std::vector<ContextSource> host_list_context_sources(std::stop_token stop) = 0;

  // Outbound HTTP.
  virtual HttpReply host_connector_http_client(const ConnectorHttpRequest& request,
                                               std::stop_token stop) = 0;
  virtual HttpReply host_fetch_url(std::string_view url, std::stop_token stop) = 0;
  virtual HttpReply host_connector_http_bytes(const ConnectorHttpBytesRequest& request,
                                              std::stop_token stop) = 0;

  // Recipes and notebook folders.
  virtual void host_publish_recipe(std::string_view bundle_json, std::string_view institution_id,
                                   std::string_view product_key, std::string_view recipe_key,
                                   std::stop_token stop) = 0;
  // The number of rows changed.
  virtual uint32_t host_remove_recipe(std::string_view recipe_key,
                                      std::optional<std::string_view> product_key,
                                      std::optional<std::string_view> institution_id,
                                      bool delete_entry, std::stop_token stop) = 0;
  virtual std::vector<FolderListing> host_list_notebook_index(std::stop_token stop) = 0;
  virtual FolderListing host_create_notebook_folder(std::string_view name,
                                                    std::stop_token stop) = 0;
  // The number of memberships added (one that exists is left as it is).
  virtual uint64_t host_change_notebook_folders(std::string_view folder_id,
                                                const std::vector<std::string>& notebook_ids,
                                                std::stop_token stop) = 0;
  // The number of memberships removed.
  virtual uint64_t host_remove_from_notebook_folder(std::string_view folder_id,
                                                    const std::vector<std::string>& notebook_ids,
                                                    std::stop_token stop) = 0;

  // Import zones.
  virtual std::vector<ZoneName> host_list_import_zones(std::stop_token stop) = 0;
  virtual ZoneFolderSummary host_preview_zone_folder(std::string_view zone,
                                                     std::optional<std::string_view> subfolder,
                                                     std::stop_token stop) = 0;
  virtual ZoneImportPlan host_plan_zone_import(const ZoneImportRequest& request,
                                               std::stop_token stop) = 0;
  virtual ZoneImportPlan host_import_into_notebooks(const ZoneImportRequest& request,
                                                    std::stop_token stop) = 0;

  // Products, recipes, browser pages and recipe runs.
  virtual std::vector<ProductChoice> host_list_products(std::stop_token stop) = 0;
  virtual std::vector<RecipeListing> host_list_recipes(std::stop_token stop) = 0;
  virtual std::optional<RecipeEntry> host_get_recipe(std::string_view recipe_key,
                                                     std::optional<std::string_view> version,
                                                     std::stop_token stop) = 0;
  virtual std::unique_ptr<BrowserPage> host_browser_page(BrowserPageRequest request,
                                                         std::stop_token stop) = 0;
  virtual RecipeRunOutcome host_run_recipe(std::string_view notebook_id,
                                           std::string_view recipe_key,
                                           std::optional<std::string_view> institution_id,
                                           std::optional<std::string_view> product_key,
                                           const json::Value& inputs, std::stop_token stop) = 0;
  virtual RecipeRunOutcome host_run_recipe_with_values(std::string_view notebook_id,
                                                       std::string_view recipe_key,
                                                       json::Value submitted,
                                                       std::stop_token stop) = 0;
};

class ChatHost : public NotebookHost, public ModelHost, public KitHost {
 public:
  ~ChatHost() override = default;

  NotebookHost& notebook_host() noexcept { return *this; }
  ModelHost& model_host() noexcept { return *this; }
  KitHost& kit_host() noexcept { return *this; }
};

// One group of a shared host, sharing its ownership.
std::shared_ptr<NotebookHost> shared_notebook_host(const std::shared_ptr<ChatHost>& host);
std::shared_ptr<ModelHost> shared_model_host(const std::shared_ptr<ChatHost>& host);
std::shared_ptr<KitHost> shared_kit_host(const std::shared_ptr<ChatHost>& host);

}  // namespace norva::chat
