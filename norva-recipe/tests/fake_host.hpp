// A scripted chat host with uploads and documents kept in memory, for the recipe tool and
// conversation tests. Model calls come from the scripted host's one-shot queue.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "norva-chat/testing/scripted_host.hpp"
#include "norva-crypto/src/encoding.hpp"
#include "norva-notebooks/src/document_host.hpp"
#include "norva-notebooks/testing/unscripted_hosts.hpp"

namespace norva::recipe::testing {

struct FakeDocument {
  std::optional<notebooks::DocumentInfo> file;
  std::optional<std::string> markdown;
  std::optional<std::string> text;
};

// Serves its own documents (notebooks::DocumentHost).
class FakeRecipeHost : public chat::testing::ScriptedChatHost,
                       public notebooks::testing::UnscriptedDocumentHost {
 public:
  FakeRecipeHost() { chat::testing::provide_unowned<notebooks::DocumentHost>(*this, *this); }

  // Uploads of every notebook, in staging order: (file name, bytes).
  std::vector<std::pair<std::string, std::string>> uploads;
  std::map<std::string, FakeDocument, std::less<>> documents;
  // When set, every document and upload read fails with this text.
  std::optional<std::string> failure;
  // The document reads made: "file {id}", "markdown {id}", "text {id}".
  std::vector<std::string> reads;

  std::vector<notebooks::StagedFileEntry> host_list_staged_files(std::string_view,
                                                                 std::stop_token) override {
    fail_if_set();
    std::vector<notebooks::StagedFileEntry> out;
    for (size_t i = 0; i < uploads.size(); ++i) {
      out.push_back({"f" + std::to_string(i), uploads[i].first, "application/json"});
    }
    return out;
  }
  std::optional<std::vector<uint8_t>> host_read_staged_file_bytes(std::string_view,
                                                                  std::string_view file_id,
                                                                  std::stop_token) override {
    const size_t index = std::stoul(std::string(file_id.substr(1)));
    const std::string& bytes = uploads.at(index).second;
    return chat::Bytes(bytes.begin(), bytes.end());
  }
  std::optional<notebooks::DocumentInfo> host_document_info(std::string_view,
                                                            std::string_view document_id,
                                                            std::stop_token) override {
    reads.push_back("file " + std::string(document_id));
    fail_if_set();
    return find(document_id).file;
  }
  // False: the model may take neither files nor pictures (a policy that allows neither).
  bool model_takes_files = true;
  // The file as it is, as to a provider that takes PDFs and images; none when the model takes
  // no files.
  std::optional<processing::ModelDocument> host_model_document(
      std::span<const uint8_t> bytes, std::string_view media_type,
      std::optional<inference::InferenceProviderId>, uint32_t, std::stop_token) override {
    if (!model_takes_files) return std::nullopt;
    processing::ModelDocument carried;
    carried.blocks.push_back(inference::DocumentBlock{
        inference::InferenceDocumentSource{inference::Base64Tag::Base64, std::string(media_type),
                                           crypto::base64_encode(bytes)},
        std::nullopt});
    return carried;
  }
  std::optional<std::string> host_read_document_markdown(std::string_view,
                                                         std::string_view document_id,
                                                         std::stop_token) override {
    reads.push_back("markdown " + std::string(document_id));
    return find(document_id).markdown;
  }
  std::optional<std::string> host_read_document_text(std::string_view, std::string_view document_id,
                                                     std::stop_token) override {
    reads.push_back("text " + std::string(document_id));
    return find(document_id).text;
  }

 private:
  void fail_if_set() const {
    if (failure) throw chat::HostError(*failure);
  }
  const FakeDocument& find(std::string_view id) const {
    static const FakeDocument* none = new FakeDocument();
    auto it = documents.find(id);
    return it == documents.end() ? *none : it->second;
  }
};

}  // namespace norva::recipe::testing
