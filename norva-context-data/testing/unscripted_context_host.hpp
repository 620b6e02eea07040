// Test doubles of the host interfaces of context data that answer no operation: every one fails
// with HostError "{operation} is not scripted" (norva-chat/testing/unscripted_host.hpp). A test
// derives from one, scripts the operations it uses and provides it to its chat host
// (`host.provide<S>(...)`).
//
// Test code only, header only.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat/testing/unscripted_host.hpp"
#include "norva-context-data/src/context_host.hpp"

namespace norva::context_data::testing {

class UnscriptedContextHost : public ContextHost {
 public:
  FilePreview host_list_file_sheets(std::string_view, std::string_view, const FilePreviewOptions&,
                                    std::stop_token) override {
    chat::testing::unscripted("host_list_file_sheets");
  }
  ImportedSource host_import_context_file(std::string_view, std::string_view, const json::Value&,
                                          std::stop_token) override {
    chat::testing::unscripted("host_import_context_file");
  }
  std::vector<ContextRoleOffer> host_context_roles(std::stop_token) override {
    chat::testing::unscripted("host_context_roles");
  }
  ContextRoleClaim host_claim_context_role(std::string_view, std::string_view, std::string_view,
                                           std::stop_token) override {
    chat::testing::unscripted("host_claim_context_role");
  }
  std::optional<ReferenceBlob> host_read_context_blob(std::string_view, std::stop_token) override {
    chat::testing::unscripted("host_read_context_blob");
  }
  ContextQueryResult host_query_context(std::string_view, const std::vector<json::Value>&, uint64_t,
                                        std::stop_token) override {
    chat::testing::unscripted("host_query_context");
  }
  std::vector<json::Value> host_list_context_sources(std::stop_token) override {
    chat::testing::unscripted("host_list_context_sources");
  }
};

}  // namespace norva::context_data::testing
