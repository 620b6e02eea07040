// The Salesforce document reads: the latest document versions of the org, and one version's
// bytes, over Salesforce's REST interface (v60.0) with the caller's access token, and the small
// routines they share.
//
// The token goes only to an https `instanceUrl` or to plain http on a loopback host (the shared
// client's rule for secret headers); any other address fails before anything is sent. Each call
// builds its own client with the process's extra root certificates and the given User-Agent.
//
// Threads: any thread; each call blocks until its one request ends. Errors: SalesforceError with
// the texts below, or the HTTP client's own text (a client that cannot be built, the extra
// certificates' loading error, a refused address, a transport failure, a body that does not
// read).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-error/src/error.hpp"
#include "norva-inference/src/extra_ca.hpp"
#include "norva-json/src/value_fwd.hpp"
#include "norva-salesforce/src/records.hpp"

namespace norva::inference {
struct HttpRequest;
}  // namespace norva::inference

namespace norva::salesforce {

class SalesforceError : public norva::Error {
 public:
  using norva::Error::Error;
  std::string_view domain() const noexcept override { return "salesforce"; }
  int kind_code() const noexcept override { return 0; }
};

using SalesforceContext = inference::OutsideRequestContext;

inline constexpr uint64_t kMaxDownloadBytes = 256ull * 1024 * 1024;

// The SOQL text of a listing: "IsLatest = true", and for a search that is not blank when trimmed
// " AND Title LIKE '%{}%'" with backslashes doubled and then each single quote escaped; the limit
// at most 2000, 200 when absent.
std::string document_query(const ListOptions& options);

// GET {base}/services/data/v60.0/query?q={query}. Texts: "Salesforce query returned no records
// array", "Salesforce query failed ({code} {reason}): {body}", "Salesforce query failed: the
// answer is larger than 67108864 bytes". No text of an answer carries the token back.
std::vector<ContentVersionSummary> list_documents(const ListOptions& options,
                                                  const SalesforceContext& context);

// GET {base}/services/data/v60.0/sobjects/ContentVersion/{versionId}/VersionData, the id one path
// segment; an empty id is refused before any request. Texts: "salesforce.retrieveDocument:
// `versionId` is empty", "Salesforce download failed ({code} {reason}): {body}", "Salesforce
// download failed: the document is larger than 256 MiB" (announced, or as read).
FilePayload retrieve_document(const RetrieveOptions& options, const SalesforceContext& context);

// A query record, or none when it has no "Id" text: texts only when they are strings, the title
// "Untitled" otherwise, the size only when it is an integer that fits in a signed 64-bit value.
std::optional<ContentVersionSummary> read_content_version(const json::Value& record);

// Sets the request's Authorization header to "Bearer " and the token (a secret header).
void bearer_header_value(inference::HttpRequest& request, std::string_view token);
// The member's text when it exists and is a string; none otherwise.
std::optional<std::string> json_string_member(const json::Value& object, std::string_view name);

}  // namespace norva::salesforce
