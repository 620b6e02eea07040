// The host interface of context data as the chat tools and the script vocabulary reach it, with
// the records it exchanges: the sheets of a chat's attached file, its import into the context
// store, the recipe roles and their claims, reference files, read-only queries and the source
// listing. The kit's host object serves it (norva-chat-host/src/host_context.cpp); reach it with
// `host.service<ContextHost>()`.
//
// Answers that the context family also gives travel as the family's JSON values, as its records
// write them; callers pass them through. Calls and errors follow the chat host interface
// (norva-chat/src/context/chat_host.hpp); the import and the role claim refuse in a conversation
// with a notebook scope. Records are plain values; any thread may build, read or copy them.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "norva-json/src/value_fwd.hpp"

namespace norva::context_data {

// The options of a sheet preview ({"steps", "sheet", ...}) and the preview.
using FilePreviewOptions = json::Value;
using FilePreview = json::Value;
// The imported source, as the context family answers an import.
using ImportedSource = json::Value;
// The claim of a role, as the role form reads it.
using ContextRoleClaim = json::Value;
// {"columns", "rows", ...} of a read-only query.
using ContextQueryResult = json::Value;

// One role the role form offers: its name, and the name of the source that holds it, if any.
struct ContextRoleOffer {
  std::string role;
  std::optional<std::string> holder;
  bool operator==(const ContextRoleOffer&) const = default;
};

// A stored reference file: its content and its media type, when one was kept.
struct ReferenceBlob {
  std::vector<uint8_t> content;
  std::optional<std::string> content_type;
  bool operator==(const ReferenceBlob&) const = default;
};

class ContextHost {
 public:
  static constexpr std::string_view kServiceName = "Context data";

  virtual ~ContextHost() = default;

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
  virtual std::optional<ReferenceBlob> host_read_context_blob(std::string_view source_name,
                                                              std::stop_token stop) = 0;
  virtual ContextQueryResult host_query_context(std::string_view sql,
                                                const std::vector<json::Value>& params,
                                                uint64_t row_cap, std::stop_token stop) = 0;
  // Each source as the JSON object of its view listing.
  virtual std::vector<json::Value> host_list_context_sources(std::stop_token stop) = 0;
};

}  // namespace norva::context_data
