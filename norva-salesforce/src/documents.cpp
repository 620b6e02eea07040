/*
 * Lists the latest document versions of a Salesforce org and downloads the content of one version.
 * Both calls take the same path: build an address under the versioned API base, send one GET with
 * the bearer token, turn a status outside 200 to 299 into a SalesforceError, then read the body. A
 * listing parses the body as JSON and maps each record to a summary; a download returns the bytes
 * as base64. Text taken from a reply for an error or for parsing goes through redact first, so
 * that the token is not carried back.
 */
#include "norva-salesforce/src/documents.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <span>

#include "norva-crypto/src/encoding.hpp"
#include "norva-inference/src/extra_ca.hpp"
#include "norva-inference/src/http_client.hpp"
#include "norva-inference/src/probe.hpp"
#include "norva-inference/src/url_text.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/value.hpp"

namespace norva::salesforce {

namespace {

constexpr std::string_view kApiVersion = "v60.0";

// A status with a known phrase gives "404 Not Found"; one without gives the number alone.
std::string status_text(uint16_t status) {
  if (auto reason = inference::http_reason_phrase(status))
    return fmt::format("{} {}", status, *reason);
  return std::to_string(status);
}

// Trailing slashes are stripped first, so an instance address that ends in one does not produce a
// double slash before "services".
std::string api_base(std::string_view instance_url) {
  return fmt::format("{}/services/data/{}", inference::strip_trailing_slashes(instance_url),
                     kApiVersion);
}

// The context's extra_ca, environment and env are dereferenced here, so the caller must set all
// three. The limit caps the reply body: listings keep the default and downloads pass the larger
// kMaxDownloadBytes.
inference::HttpResponse send_get(const SalesforceContext& context, std::string url,
                                 std::string_view token,
                                 uint64_t limit = inference::kDefaultMaxReplyBytes) {
  inference::ExtraCaClient built = inference::build_extra_ca_http_client(
      context.user_agent, *context.extra_ca, *context.environment, *context.env);
  inference::HttpRequest request;
  request.url = std::move(url);
  bearer_header_value(request, token);
  request.extra_ca_pem = built.extra_ca_pem;
  request.stop = context.stop;
  request.max_reply_bytes = limit;
  return built.client->get(request);
}

// The body of a failed reply without the token; one that does not read counts as empty.
std::string failure_body(inference::HttpResponse& response) {
  // Any read failure is swallowed here because the caller is about to report the HTTP status,
  // which says more than a second error would.
  try {
    return response.redact(response.read_to_end());
  } catch (const std::exception&) {
    return {};
  }
}

// Accepts tab and the characters 32 to 126; line breaks, DEL (127) and bytes above it fail. An
// empty value passes, as there is nothing to reject.
bool printable_header(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 32 && c <= 126);
  });
}

// The size in the text repeats kMaxDownloadBytes, so the two have to change together.
[[noreturn]] void too_large() {
  throw SalesforceError("Salesforce download failed: the document is larger than 256 MiB");
}

}  // namespace

void bearer_header_value(inference::HttpRequest& request, std::string_view token) {
  // The header is appended, not replaced, so a second call on the same request would leave two
  // Authorization headers.
  request.headers.push_back({"Authorization", "Bearer " + std::string(token), true});
}

std::optional<std::string> json_string_member(const json::Value& object, std::string_view name) {
  const json::Value* member = object.find(name);
  // An absent member, a null and a number all give the same answer, none.
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return member->as_string()->str();
}

std::optional<ContentVersionSummary> read_content_version(const json::Value& record) {
  // The id is the one member a record cannot do without, since retrieving the document needs it;
  // list_documents skips records that give none.
  std::optional<std::string> id = json_string_member(record, "Id");
  if (!id) return std::nullopt;
  ContentVersionSummary out;
  out.id = std::move(*id);
  out.content_document_id = json_string_member(record, "ContentDocumentId");
  out.title = json_string_member(record, "Title").value_or("Untitled");
  out.file_extension = json_string_member(record, "FileExtension");
  out.file_type = json_string_member(record, "FileType");
  if (const json::Value* size = record.find("ContentSize")) out.content_size = size->as_i64();
  out.first_publish_location_id = json_string_member(record, "FirstPublishLocationId");
  out.created_date = json_string_member(record, "CreatedDate");
  return out;
}

std::string document_query(const ListOptions& options) {
  std::string condition = "IsLatest = true";
  // A view into options.search, valid only while the options live; a blank search ends up empty
  // and adds no condition.
  const std::string_view search =
      options.search ? json::trim_unicode(*options.search) : std::string_view();
  if (!search.empty()) {
    // Backslashes are doubled before quotes are escaped. In the other order, the backslash added
    // for a quote would itself be doubled and the quote would end the literal. The search a\b'c
    // becomes a\\b'c and then a\\b\'c.
    std::string doubled;
    for (const char c : search) {
      if (c == '\\') doubled.push_back('\\');
      doubled.push_back(c);
    }
    std::string escaped;
    for (const char c : doubled) {
      if (c == '\'') escaped.push_back('\\');
      escaped.push_back(c);
    }
    condition += fmt::format(" AND Title LIKE '%{}%'", escaped);
  }
  // Absent gives 200, 50 stays 50 and 5000 becomes 2000. There is no lower bound: 0 is passed on
  // as LIMIT 0.
  const uint32_t limit = options.limit ? std::min<uint32_t>(*options.limit, 2000) : 200;
  return fmt::format(
      "SELECT Id, ContentDocumentId, Title, FileExtension, FileType, ContentSize, "
      "FirstPublishLocationId, CreatedDate FROM ContentVersion WHERE {} ORDER BY CreatedDate DESC "
      "LIMIT {}",
      condition, limit);
}

std::vector<ContentVersionSummary> list_documents(const ListOptions& options,
                                                  const SalesforceContext& context) {
  const std::string url = api_base(options.instance_url) + "/query" +
                          inference::query_string({{"q", document_query(options)}});
  inference::HttpResponse response = send_get(context, url, options.access_token);
  const uint16_t status = response.status();
  if (status < 200 || status > 299) {
    const std::string body = failure_body(response);
    throw SalesforceError(
        fmt::format("Salesforce query failed ({}): {}", status_text(status), body));
  }
  std::string body;
  try {
    body = response.redact(response.read_to_end());
  } catch (const inference::HttpError& e) {
    // Only the size limit gets a Salesforce text; other transport errors pass through unchanged.
    if (e.kind() != inference::HttpErrorKind::TooLarge) throw;
    throw SalesforceError(fmt::format("Salesforce query failed: the answer is larger than {} bytes",
                                      inference::kDefaultMaxReplyBytes));
  }
  const json::Value answer = json::parse(body);
  const json::Value* records = answer.find("records");
  if (records == nullptr || !records->is_array()) {
    throw SalesforceError("Salesforce query returned no records array");
  }
  std::vector<ContentVersionSummary> out;
  for (const json::Value& record : *records->as_array()) {
    if (auto version = read_content_version(record)) out.push_back(std::move(*version));
  }
  return out;
}

FilePayload retrieve_document(const RetrieveOptions& options, const SalesforceContext& context) {
  // An empty id would make the address that of another resource.
  if (options.version_id.empty()) {
    throw SalesforceError("salesforce.retrieveDocument: `versionId` is empty");
  }
  // The id is encoded as a single path segment, so a slash within it cannot lead to another
  // resource.
  const std::string url = api_base(options.instance_url) + "/sobjects/ContentVersion/" +
                          inference::encode_path_segment(options.version_id) + "/VersionData";
  inference::HttpResponse response =
      send_get(context, url, options.access_token, kMaxDownloadBytes);
  const uint16_t status = response.status();
  if (status < 200 || status > 299) {
    const std::string body = failure_body(response);
    throw SalesforceError(
        fmt::format("Salesforce download failed ({}): {}", status_text(status), body));
  }
  FilePayload out;
  // An unprintable content type is dropped, not treated as an error: the download succeeds without
  // one.
  if (auto type = response.header("Content-Type"); type && printable_header(*type)) {
    out.content_type = std::move(*type);
  }
  std::string bytes;
  try {
    // The bytes are not redacted, unlike the texts above, because the document must come back
    // exactly as it was sent.
    bytes = response.read_to_end();
  } catch (const inference::HttpError& e) {
    if (e.kind() == inference::HttpErrorKind::TooLarge) too_large();
    throw;
  }
  // Counts the bytes before encoding: 3 bytes give a byte_size of 3 and 4 base64 characters. Both
  // forms are in memory at once, so a document at the 256 MiB cap needs about 341 MiB more for its
  // text.
  out.byte_size = bytes.size();
  out.base64 = crypto::base64_encode(
      std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  return out;
}

}  // namespace norva::salesforce
