// The host's document operations: a notebook's documents, their PDFs and page texts, the
// ingest profile, and document text with transcription.
#include "norva-chat-host/src/host_internal.hpp"
#include "norva-chat-host/src/kit_chat_host.hpp"

namespace norva::chat_host {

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

}  // namespace norva::chat_host
