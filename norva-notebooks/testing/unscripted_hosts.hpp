// Test doubles of the host interfaces of the notebooks subsystem that answer no operation: every
// one fails with HostError "{operation} is not scripted" (norva-chat/testing/unscripted_host.hpp).
// A test derives from one, scripts the operations it uses and provides it to its chat host
// (`host.provide<S>(...)`).
//
// Test code only, header only.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat/testing/unscripted_host.hpp"
#include "norva-notebooks/src/document_host.hpp"
#include "norva-notebooks/src/folder_host.hpp"
#include "norva-notebooks/src/notebook_list_host.hpp"

namespace norva::notebooks::testing {

// Stands in for the document, notebook-list and folder hosts in tests by failing every operation
// with its own name. A derived test class overrides just the operations its scenario needs, and a
// call to one it left out ends in an error naming that operation instead of a made-up answer. The
// bodies have no return statement, which is valid only because chat::testing::unscripted leaves by
// exception. The names are plain string literals, so a renamed operation needs its literal changed
// by hand, while `override` makes the compiler catch a changed signature.
class UnscriptedDocumentHost : public DocumentHost {
 public:
  std::vector<DocumentSummary> host_list_documents(std::string_view, std::stop_token) override {
    chat::testing::unscripted("host_list_documents");
  }
  // An empty optional would be a legal answer that the code under test might quietly accept, so
  // this fails instead of returning none.
  std::optional<DocumentInfo> host_document_info(std::string_view, std::string_view,
                                                 std::stop_token) override {
    chat::testing::unscripted("host_document_info");
  }
  std::optional<std::string> host_read_document_text(std::string_view, std::string_view,
                                                     std::stop_token) override {
    chat::testing::unscripted("host_read_document_text");
  }
  std::optional<std::string> host_read_document_markdown(std::string_view, std::string_view,
                                                         std::stop_token) override {
    chat::testing::unscripted("host_read_document_markdown");
  }
  std::optional<std::vector<std::string>> host_page_texts(std::string_view, std::string_view,
                                                          std::stop_token) override {
    chat::testing::unscripted("host_page_texts");
  }
  // Either bool would pass for a real answer, so there is no neutral default to return.
  bool host_ingest_profile(std::string_view, std::stop_token) override {
    chat::testing::unscripted("host_ingest_profile");
  }
  // The span only views the caller's bytes; an override that records them for later checks must
  // copy them.
  std::optional<FileText> host_file_text(std::span<const uint8_t>, std::string_view,
                                         std::stop_token) override {
    chat::testing::unscripted("host_file_text");
  }
  std::optional<processing::ModelDocument> host_model_document(
      std::span<const uint8_t>, std::string_view, std::optional<inference::InferenceProviderId>,
      uint32_t, std::stop_token) override {
    chat::testing::unscripted("host_model_document");
  }
  // Answers StagedFileEntry values, not the StagedFile records of list_staged_files, so a script
  // has to build its own entries.
  std::vector<StagedFileEntry> host_list_staged_files(std::string_view, std::stop_token) override {
    chat::testing::unscripted("host_list_staged_files");
  }
  std::optional<StagedFileData> host_read_staged_file(std::string_view, std::string_view,
                                                      std::stop_token) override {
    chat::testing::unscripted("host_read_staged_file");
  }
  // Separate from host_read_staged_file: scripting one leaves the other failing, so a test whose
  // code uses both must override both.
  std::optional<std::vector<uint8_t>> host_read_staged_file_bytes(std::string_view,
                                                                  std::string_view,
                                                                  std::stop_token) override {
    chat::testing::unscripted("host_read_staged_file_bytes");
  }
  // The request arrives by value, so an override may move it into a member to inspect after the
  // call.
  AutoProcessResult host_auto_process(std::string_view, AutoProcessRequest,
                                      std::stop_token) override {
    chat::testing::unscripted("host_auto_process");
  }
};

// Independent of the document double: a test that needs both interfaces provides two objects, each
// with its own script.
class UnscriptedNotebookListHost : public NotebookListHost {
 public:
  std::vector<NotebookListEntry> host_list_notebooks(std::stop_token) override {
    chat::testing::unscripted("host_list_notebooks");
  }
  json::Value host_notebook_sql(std::string_view, std::string_view, std::vector<json::Value>,
                                std::stop_token) override {
    chat::testing::unscripted("host_notebook_sql");
  }
};

// Covers reading and changing folders alike, so a test that scripts only the listing also notices
// an unexpected change, which fails by name.
class UnscriptedFolderHost : public FolderHost {
 public:
  std::vector<FolderListing> host_list_notebook_index(std::stop_token) override {
    chat::testing::unscripted("host_list_notebook_index");
  }
  FolderListing host_create_notebook_folder(std::string_view, std::stop_token) override {
    chat::testing::unscripted("host_create_notebook_folder");
  }
  uint64_t host_change_notebook_folders(std::string_view, const std::vector<std::string>&,
                                        std::stop_token) override {
    chat::testing::unscripted("host_change_notebook_folders");
  }
  // A returned 0 could be taken for a real result, so the missing script is reported instead. The
  // list is passed by reference; an override must copy it to keep it beyond the call.
  uint64_t host_remove_from_notebook_folder(std::string_view, const std::vector<std::string>&,
                                            std::stop_token) override {
    chat::testing::unscripted("host_remove_from_notebook_folder");
  }
};

}  // namespace norva::notebooks::testing
