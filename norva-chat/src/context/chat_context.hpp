// The per-turn handle that the turn loop and every tool receive (`ChatContext`).
//
// It says for which chat (notebook), agent and turn the work is done, and reaches every kit
// service through its host (chat_host.hpp). Each operation forwards to one host operation and
// passes its answer or its error through unchanged; what the context adds is the chat's own
// notebook for the "this chat" operations, turn provenance on the artifacts it stores, two
// composite artifact operations (`upsert_artifact`, `refresh_artifact_turn`) and a JSON fetch.
//
// Ownership: the context owns its texts and its optional shared host; the borrowed `host` must
// outlive it (a runner that builds the host stores it as `shared_host` as well). Threads: the
// context is shared read-only by the loop and the tools of one turn; operations may run on
// several threads at once, each blocking its own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat/src/context/chat_host.hpp"
#include "norva-inference/src/providers/provider.hpp"
#include "norva-inference/src/records.hpp"

namespace norva::chat {

// The User-Agent of the context's JSON fetches.
inline constexpr std::string_view kFetchUserAgent = "norva-agent";

struct ChatContext {
  // The turn's number in the chat; absent for tool runs outside a turn.
  std::optional<uint64_t> turn;
  // The chat's notebook (every chat session is one): the notebook of the "this chat"
  // operations, the cache key of the turn's model calls and the key of the repeated-call
  // registries.
  std::string notebook_id;
  // The agent or profile that runs the turn; chooses the tools and fills the log labels.
  std::string agent_key;
  // The turn runner's extra text; no operation of the context reads it.
  std::optional<std::string> turn_note;
  // The notebook that tools read as the source instead of asking for a selection.
  std::optional<std::string> pinned_source;
  // The host every operation forwards to; borrowed.
  ChatHost* host = nullptr;
  // Keeps the host alive where the context travels (tool tasks, agent steps).
  std::shared_ptr<ChatHost> shared_host;
  // The user started the tool directly, not the model: the repeated-call check stands aside.
  bool direct_run = false;
  // The turn belongs to a typed chat (typed-chat-only tools are offered).
  bool typed_chat = false;
  // The turn runs the plain agent.
  bool plain_agent = false;
  // A voice turn: stored artifacts carry ("spoken", "true").
  bool spoken = false;

  const std::string& session_id() const noexcept { return notebook_id; }

  // The provenance pairs to append to `existing`: none without a turn or when a "turn" pair is
  // there already; else ("turn", n), then ("spoken", "true") in a voice turn.
  ArtifactRefs stamp_turn_meta(const ArtifactRefs& existing) const;

  // ---- documents (the caller names the notebook)
  std::vector<DocumentSummary> list_documents_in(std::string_view notebook,
                                                 std::stop_token stop = {}) const {
    return host->host_list_documents(notebook, std::move(stop));
  }
  std::optional<DocumentInfo> document_info(std::string_view notebook, std::string_view document,
                                            std::stop_token stop = {}) const {
    return host->host_document_info(notebook, document, std::move(stop));
  }
  std::optional<std::string> read_document_text(std::string_view notebook,
                                                std::string_view document,
                                                std::stop_token stop = {}) const {
    return host->host_read_document_text(notebook, document, std::move(stop));
  }
  std::optional<std::vector<std::string>> page_texts(std::string_view notebook,
                                                     std::string_view file,
                                                     std::stop_token stop = {}) const {
    return host->host_page_texts(notebook, file, std::move(stop));
  }
  bool ingest_profile(std::string_view notebook, std::stop_token stop = {}) const {
    return host->host_ingest_profile(notebook, std::move(stop));
  }

  // ---- artifacts of this chat (and of a named notebook for the "_in" forms)
  // Stores the artifact with the provenance pairs appended to its refs; answers its id.
  std::string save_artifact(NewArtifact artifact, std::stop_token stop = {}) const;
  std::string save_artifact_parts(std::string artifact_type, std::string media_type, Bytes content,
                                  ArtifactRefs refs, std::stop_token stop = {}) const;
  // Stores the artifact unless an equivalent one of its type is in this chat already; see the
  // implementation for what counts as equivalent. Answers the id kept or made.
  std::string upsert_artifact(NewArtifact artifact, const std::vector<std::string>& identity_keys,
                              std::stop_token stop = {}) const;
  std::optional<std::string> latest_artifact_text(std::string_view artifact_type,
                                                  std::stop_token stop = {}) const {
    return host->host_latest_artifact_text(notebook_id, artifact_type, std::move(stop));
  }
  std::vector<ArtifactEntry> find_artifacts(std::stop_token stop = {}) const {
    return host->host_find_artifacts(notebook_id, std::move(stop));
  }
  std::vector<ArtifactEntry> find_artifacts_in(std::string_view notebook,
                                               std::stop_token stop = {}) const {
    return host->host_find_artifacts(notebook, std::move(stop));
  }
  std::optional<std::string> read_artifact_text(std::string_view artifact_id,
                                                std::stop_token stop = {}) const {
    return host->host_read_artifact_text(notebook_id, artifact_id, std::move(stop));
  }
  std::optional<std::string> read_artifact_text_in(std::string_view notebook,
                                                   std::string_view artifact_id,
                                                   std::stop_token stop = {}) const {
    return host->host_read_artifact_text(notebook, artifact_id, std::move(stop));
  }
  std::optional<ArtifactContent> get_artifact(std::string_view artifact_id,
                                              std::stop_token stop = {}) const {
    return host->host_get_artifact(notebook_id, artifact_id, std::move(stop));
  }
  std::optional<ArtifactContent> get_artifact_in(std::string_view notebook,
                                                 std::string_view artifact_id,
                                                 std::stop_token stop = {}) const {
    return host->host_get_artifact(notebook, artifact_id, std::move(stop));
  }
  ArtifactRefs read_artifact_refs(std::string_view artifact_id, std::stop_token stop = {}) const {
    return host->host_artifact_refs(notebook_id, artifact_id, std::move(stop));
  }
  // Afterwards the artifact holds `content` and exactly `refs`.
  void replace_artifact_content(std::string_view artifact_id, Bytes content, ArtifactRefs refs,
                                std::stop_token stop = {}) const {
    host->host_replace_artifact_content(notebook_id, artifact_id, std::move(content),
                                        std::move(refs), std::move(stop));
  }
  // Moves the artifact's first "turn" reference forward to this turn: rewrites the artifact
  // with `content` and `refs` (that pair changed) when the pair holds no number, or a number
  // below the current turn. Writes nothing without a turn, without a "turn" pair, or when the
  // pair is current.
  void refresh_artifact_turn(std::string_view artifact_id, Bytes content, ArtifactRefs refs,
                             std::stop_token stop = {}) const;
  NumberedSave save_numbered_artifact(const NewArtifact& artifact, uint64_t expected_revision,
                                      std::stop_token stop = {}) const {
    return host->host_save_numbered_artifact(notebook_id, artifact, expected_revision,
                                             std::move(stop));
  }

  // ---- notebooks and staged files
  json::Value notebook_sql(std::string_view notebook, std::string_view sql,
                           std::vector<json::Value> params, std::stop_token stop = {}) const {
    return host->host_notebook_sql(notebook, sql, std::move(params), std::move(stop));
  }
  std::vector<NotebookListEntry> list_notebooks(std::stop_token stop = {}) const {
    return host->host_list_notebooks(std::move(stop));
  }
  std::vector<StagedFileEntry> staged_files(std::stop_token stop = {}) const {
    return host->host_list_staged_files(notebook_id, std::move(stop));
  }
  std::optional<StagedFileData> read_staged_file(std::string_view notebook, std::string_view file,
                                                 std::stop_token stop = {}) const {
    return host->host_read_staged_file(notebook, file, std::move(stop));
  }

  // ---- model calls
  inference::InferenceResponse infer(const inference::CompleteRequest& request,
                                     std::stop_token stop = {}) const {
    return host->host_infer(request, std::move(stop));
  }
  // Throws InferenceCancelled without calling the host when `stop` is requested already: a
  // cancellation that is set wins over the call.
  inference::InferenceResponse infer_streaming(const inference::CompleteRequest& request,
                                               const inference::DeltaSink& on_delta,
                                               std::stop_token stop = {}) const;
  inference::GeneratedImages request_image(inference::ImageGenerationRequest request,
                                           std::stop_token stop = {}) const {
    return host->host_generate_image(std::move(request), std::move(stop));
  }

  // ---- institution, catalog and lending values
  std::vector<catalog::TaxonomyTerm> document_types(std::stop_token stop = {}) const {
    return host->host_document_types(std::move(stop));
  }
  std::optional<InstitutionMemoryEntry> read_institution_memory(std::stop_token stop = {}) const {
    return host->host_institution_memory(std::move(stop));
  }
  std::optional<std::string> connected_value(std::string_view key,
                                             std::stop_token stop = {}) const {
    return host->host_connected_value(key, std::move(stop));
  }
  std::optional<json::Value> institution_profile(std::string_view product_key,
                                                 std::string_view member_key,
                                                 std::stop_token stop = {}) const {
    return host->host_institution_profile(product_key, member_key, std::move(stop));
  }
  std::optional<json::Value> sample_rate_sheet(std::stop_token stop = {}) const {
    return host->host_sample_rate_sheet(std::move(stop));
  }
  std::optional<json::Value> posted_rate_sheet(std::stop_token stop = {}) const {
    return host->host_posted_rate_sheet(std::move(stop));
  }
  std::optional<json::Value> posted_los_setup(std::stop_token stop = {}) const {
    return host->host_posted_los_setup(std::move(stop));
  }
  std::optional<json::Value> sample_los_setup(std::stop_token stop = {}) const {
    return host->host_sample_los_setup(std::move(stop));
  }
  LosProviderSetting los_provider(std::stop_token stop = {}) const {
    return host->host_los_provider(std::move(stop));
  }

  // ---- context data (file operations on this chat's attachments)
  FilePreview list_file_sheets(std::string_view file_id, const FilePreviewOptions& options,
                               std::stop_token stop = {}) const {
    return host->host_list_file_sheets(notebook_id, file_id, options, std::move(stop));
  }
  ImportedSource import_file_as_context(std::string_view file_id, const json::Value& settings,
                                        std::stop_token stop = {}) const {
    return host->host_import_context_file(notebook_id, file_id, settings, std::move(stop));
  }
  std::vector<ContextRoleOffer> context_roles(std::stop_token stop = {}) const {
    return host->host_context_roles(std::move(stop));
  }
  ContextRoleClaim claim_source_role(std::string_view source, std::string_view role,
                                     std::stop_token stop = {}) const {
    return host->host_claim_context_role(notebook_id, source, role, std::move(stop));
  }
  std::optional<ContextBlob> context_source_blob(std::string_view source_name,
                                                 std::stop_token stop = {}) const {
    return host->host_read_context_blob(source_name, std::move(stop));
  }
  ContextQueryResult query_context_store(std::string_view sql,
                                         const std::vector<json::Value>& params, uint64_t row_cap,
                                         std::stop_token stop = {}) const {
    return host->host_query_context(sql, params, row_cap, std::move(stop));
  }
  std::vector<ContextSource> context_source_list(std::stop_token stop = {}) const {
    return host->host_list_context_sources(std::move(stop));
  }

  // ---- outbound HTTP
  HttpReply connector_http_client(const ConnectorHttpRequest& request,
                                  std::stop_token stop = {}) const {
    return host->host_connector_http_client(request, std::move(stop));
  }
  // GET `url` with one header ("user-agent", kFetchUserAgent) and read the body as JSON. A
  // status outside 200..299 fails with HostError "HTTP {status}"; a body that is not JSON fails
  // with the JSON reader's error.
  json::Value fetch_json(std::string_view url, std::stop_token stop = {}) const;

  // ---- notebook folders
  std::vector<FolderListing> list_notebook_index(std::stop_token stop = {}) const {
    return host->host_list_notebook_index(std::move(stop));
  }
  FolderListing add_notebook_folder(std::string_view name, std::stop_token stop = {}) const {
    return host->host_create_notebook_folder(name, std::move(stop));
  }
  uint64_t change_notebook_folders(std::string_view folder_id,
                                   const std::vector<std::string>& notebook_ids,
                                   std::stop_token stop = {}) const {
    return host->host_change_notebook_folders(folder_id, notebook_ids, std::move(stop));
  }
  uint64_t remove_from_notebook_folder(std::string_view folder_id,
                                       const std::vector<std::string>& notebook_ids,
                                       std::stop_token stop = {}) const {
    return host->host_remove_from_notebook_folder(folder_id, notebook_ids, std::move(stop));
  }

  // ---- import zones
  std::vector<ZoneName> import_zones(std::stop_token stop = {}) const {
    return host->host_list_import_zones(std::move(stop));
  }
  ZoneFolderSummary preview_zone_folder(std::string_view zone,
                                        std::optional<std::string_view> subfolder,
                                        std::stop_token stop = {}) const {
    return host->host_preview_zone_folder(zone, subfolder, std::move(stop));
  }
  ZoneImportPlan plan_zone_import(const ZoneImportRequest& request,
                                  std::stop_token stop = {}) const {
    return host->host_plan_zone_import(request, std::move(stop));
  }
  ZoneImportPlan import_into_notebooks(const ZoneImportRequest& request,
                                       std::stop_token stop = {}) const {
    return host->host_import_into_notebooks(request, std::move(stop));
  }

  // ---- products, recipes and runs
  std::vector<ProductChoice> list_products(std::stop_token stop = {}) const {
    return host->host_list_products(std::move(stop));
  }
  std::vector<RecipeListing> recipe_list(std::stop_token stop = {}) const {
    return host->host_list_recipes(std::move(stop));
  }
  std::optional<RecipeEntry> get_recipe(std::string_view recipe_key,
                                        std::optional<std::string_view> version,
                                        std::stop_token stop = {}) const {
    return host->host_get_recipe(recipe_key, version, std::move(stop));
  }
  RecipeRunOutcome launch_recipe_run(std::string_view notebook, std::string_view recipe_key,
                                     std::optional<std::string_view> institution_id,
                                     std::optional<std::string_view> product_key,
                                     const json::Value& inputs, std::stop_token stop = {}) const {
    return host->host_run_recipe(notebook, recipe_key, institution_id, product_key, inputs,
                                 std::move(stop));
  }
  RecipeRunOutcome launch_recipe_run_with_values(std::string_view notebook,
                                                 std::string_view recipe_key, json::Value submitted,
                                                 std::stop_token stop = {}) const {
    return host->host_run_recipe_with_values(notebook, recipe_key, std::move(submitted),
                                             std::move(stop));
  }
};

// Adaptive thinking with "summarized" display for model ids that begin with "claude-opus-5",
// "claude-sonnet-5", "claude-haiku-5" or "claude-fable-5"; none for any other id.
std::optional<inference::InferenceThinkingConfig> thinking_for_model(std::string_view model);

}  // namespace norva::chat
