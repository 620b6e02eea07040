/*
 * Describes how the family's records map to JSON keys, one descriptor per record. The generic JSON
 * code finds a descriptor through the record_desc overload for the record's type. Each is built on
 * first use and then shared.
 */
#include "norva-salesforce/src/records.hpp"

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record_table.hpp"

namespace norva::salesforce {

using json::field;
using json::record;

// The pointer only selects the overload and is not read. The parameters also have an array form of
// two to four elements, so the two required fields must stay ahead of the two optional ones.
const json::RecordDesc& record_desc(const ListOptions*) {
  static const NoDestructor<json::RecordDesc> d(record<ListOptions>(
      "ListOptions", {field<&ListOptions::access_token>("accessToken", json::secret),
                      field<&ListOptions::instance_url>("instanceUrl"),
                      field<&ListOptions::limit>("limit", json::default_none),
                      field<&ListOptions::search>("search", json::default_none)}));
  return *d;
}

const json::RecordDesc& record_desc(const RetrieveOptions*) {
  // The static is initialized once even when several threads arrive together, and NoDestructor
  // keeps the returned reference valid during process exit.
  static const NoDestructor<json::RecordDesc> d(record<RetrieveOptions>(
      "RetrieveOptions", {field<&RetrieveOptions::access_token>("accessToken", json::secret),
                          field<&RetrieveOptions::instance_url>("instanceUrl"),
                          field<&RetrieveOptions::version_id>("versionId")}));
  return *d;
}

// Only id and title are plain fields, matching read_content_version, which always fills both.
const json::RecordDesc& record_desc(const ContentVersionSummary*) {
  using C = ContentVersionSummary;
  static const NoDestructor<json::RecordDesc> d(record<C>(
      "ContentVersionSummary",
      {field<&C::id>("id"), field<&C::content_document_id>("contentDocumentId", json::optional),
       field<&C::title>("title"), field<&C::file_extension>("fileExtension", json::optional),
       field<&C::file_type>("fileType", json::optional),
       field<&C::content_size>("contentSize", json::optional),
       field<&C::first_publish_location_id>("firstPublishLocationId", json::optional),
       field<&C::created_date>("createdDate", json::optional)}));
  return *d;
}

const json::RecordDesc& record_desc(const FilePayload*) {
  static const NoDestructor<json::RecordDesc> d(record<FilePayload>(
      "FilePayload",
      {field<&FilePayload::base64>("base64"), field<&FilePayload::byte_size>("byteSize"),
       field<&FilePayload::content_type>("contentType", json::optional)}));
  return *d;
}

}  // namespace norva::salesforce
