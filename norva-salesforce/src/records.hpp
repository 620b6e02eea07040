// The records of the `salesforce` family: the parameters of salesforce.listDocuments and
// salesforce.retrieveDocument and their replies.
//
// Plain values; any thread may build, read or write them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "norva-json/src/record_fwd.hpp"

namespace norva::salesforce {

// salesforce.listDocuments (array form: two to four elements).
struct ListOptions {
  std::string access_token;
  std::string instance_url;
  std::optional<uint32_t> limit;
  std::optional<std::string> search;
};
const json::RecordDesc& record_desc(const ListOptions*);

// salesforce.retrieveDocument.
struct RetrieveOptions {
  std::string access_token;
  std::string instance_url;
  std::string version_id;
};
const json::RecordDesc& record_desc(const RetrieveOptions*);

// One listed document version; every key is always written.
struct ContentVersionSummary {
  std::string id;
  std::optional<std::string> content_document_id;
  std::string title;
  std::optional<std::string> file_extension;
  std::optional<std::string> file_type;
  std::optional<int64_t> content_size;
  std::optional<std::string> first_publish_location_id;
  std::optional<std::string> created_date;
};
const json::RecordDesc& record_desc(const ContentVersionSummary*);

// A downloaded document.
struct FilePayload {
  std::string base64;
  uint64_t byte_size = 0;
  std::optional<std::string> content_type;
};
const json::RecordDesc& record_desc(const FilePayload*);

}  // namespace norva::salesforce
