// The host's artifact operations, the notebook's own database, its staged files and processing.
#include "norva-chat-host/src/host_internal.hpp"
#include "norva-chat-host/src/kit_chat_host.hpp"

namespace norva::chat_host {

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

}  // namespace norva::chat_host
