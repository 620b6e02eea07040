// The host's context-store operations, local recipe publishing, notebook folders, products,
// recipes and recipe runs.
#include "norva-chat-host/src/host_internal.hpp"
#include "norva-chat-host/src/kit_chat_host.hpp"

namespace norva::chat_host {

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
