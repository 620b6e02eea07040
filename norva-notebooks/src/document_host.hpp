// The host interface of a notebook's documents and of the files staged to become them, with the
// records it exchanges: what the document tools, the recipe runs and the script vocabulary read
// of a notebook besides its artifacts. The kit's host object serves it
// (norva-chat-host/src/host_documents.cpp); reach it with `host.service<DocumentHost>()`.
//
// Calls and errors follow the chat host interface (norva-chat/src/context/chat_host.hpp): each
// blocks, watches its stop token and fails with chat::HostError; a notebook outside the
// conversation's scope is refused before anything is read. Records are plain values; any thread
// may build, read or copy them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "norva-inference/src/provider_id.hpp"
#include "norva-json/src/value_fwd.hpp"
#include "norva-processing/src/model_document.hpp"

namespace norva::notebooks {

struct DocumentSummary {
  std::vector<std::string> additional_types;
  std::string id;
  std::string name;
  std::string doc_type;
  std::optional<std::string> source_file_id;
  std::optional<uint32_t> start_page;
  std::optional<uint32_t> end_page;
};

struct DocumentInfo {
  std::string name;
  std::string media_type;
  std::string data;  // the document's bytes in Base64 (standard alphabet, padded)
  std::optional<uint32_t> page_count;
};

// The text of a PDF or an image that is no document of a notebook, with the PDF's page count.
struct FileText {
  std::string text;
  std::optional<uint32_t> page_count;
};

struct StagedFileEntry {
  std::string id;
  std::string file_name;
  std::string mime_type;
};

struct StagedFileData {
  std::string file_name;
  std::string mime_type;
  std::string data;   // Base64 (standard alphabet, padded)
  uint64_t size = 0;  // bytes before encoding
};

// Automatic processing of a notebook: request and result of the processing service.
using AutoProcessRequest = json::Value;
using AutoProcessResult = json::Value;

class DocumentHost {
 public:
  static constexpr std::string_view kServiceName = "Notebook documents";

  virtual ~DocumentHost() = default;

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
  // The text of a PDF or an image given by its bytes (a result a recipe run left, a file fetched
  // from an outside system), read as a document without stored text is read: a PDF's page
  // texts, its scanned pages transcribed; an image transcribed. None for another media type, or
  // when nothing readable comes of it: a PDF that cannot be read and a failed transcription are
  // diagnostic lines, not failures. Needs no notebook, so no scope is checked.
  virtual std::optional<FileText> host_file_text(std::span<const uint8_t> bytes,
                                                 std::string_view media_type,
                                                 std::stop_token stop) = 0;
  // A PDF or an image as the blocks of a request to a model of `provider` (none: the provider
  // the workspace's registry sends a request that names none to), in a form that model may take
  // under the workspace's inference policy (processing::model_document): the file as it is, a
  // PDF as pictures of its first `max_pages` pages, or none when the model may take neither, so
  // that no request is sent without the file it is about. Needs no notebook. Errors: a PDF
  // whose pages cannot be drawn, the registry's configuration.
  virtual std::optional<processing::ModelDocument> host_model_document(
      std::span<const uint8_t> bytes, std::string_view media_type,
      std::optional<inference::InferenceProviderId> provider, uint32_t max_pages,
      std::stop_token stop) = 0;

  virtual std::vector<StagedFileEntry> host_list_staged_files(std::string_view notebook_id,
                                                              std::stop_token stop) = 0;
  virtual std::optional<StagedFileData> host_read_staged_file(std::string_view notebook_id,
                                                              std::string_view file_id,
                                                              std::stop_token stop) = 0;
  virtual std::optional<std::vector<uint8_t>> host_read_staged_file_bytes(
      std::string_view notebook_id, std::string_view file_id, std::stop_token stop) = 0;
  virtual AutoProcessResult host_auto_process(std::string_view notebook_id,
                                              AutoProcessRequest request, std::stop_token stop) = 0;
};

}  // namespace norva::notebooks
