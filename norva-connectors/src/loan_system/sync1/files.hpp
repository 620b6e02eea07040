// Sync1 application files: the one fetch routine of the connector's `download_file` operation
// and of the lending service's Sync1 intake, and the operation itself.
//
// sync1_fetch_file checks both ids are ASCII digits ("Sync1 application ids are numeric (got
// `{}`)." / "Sync1 file ids are numeric (got `{}`).") before any setting is read, then reads the
// base URL, the web app URL (`sync1_web_url` without trailing "/", https and no "@"; else
// worked out from the base URL), and GETs "{web}/api/applications/{a}/files/{f}
// ?includeDeleted=false" through sync1_send (the base URL's sign-in, the lender code given or
// the setting's, the read schedule). 403 names the web app URL, 404 has its text, any other
// refusal is sync1_error_text "download_file"; an empty body, one over 52,428,800 bytes, and one
// that reads as text (a web page) are refused. The name is the listed name's last path part,
// cleaned (control and invisible formatting characters, white space at the ends, leading "."),
// at most 200 bytes on a character boundary, else "sync1-file-{id}{extension}".
//
// sync1_download_file: `application_id`, `file_id`, a run notebook in the context, then the
// fetch, its SHA-256, and the import of the file into the context's `run_id` notebook with the
// notebook's automatic processing; answers {"applicationId", "documentIds", "file", "fileName",
// "mimeType", "sha256", "sizeBytes", "sync1FileId"}.
//
// Threads: any; calls block on the host.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "norva-connectors/src/connector_host.hpp"
#include "norva-connectors/src/spec/context.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::connectors {

inline constexpr size_t kSync1FileLimit = 52'428'800;

struct Sync1FetchedFile {
  std::string file_name;
  std::string content_type;
  std::vector<uint8_t> bytes;
  std::string source;  // "sync1:application={}/file={}"
};

Sync1FetchedFile sync1_fetch_file(ConnectorHost& host, std::string_view application_id,
                                  std::string_view file_id, std::string_view file_name,
                                  const std::optional<std::string>& lender_code,
                                  const std::stop_token& stop);
// The intake's download of one listed file: the same fetch, signed in through the connector's
// token cache. `lender_code` none: the `sync1_lender_code` setting.
Sync1FetchedFile download_sync1_file(ConnectorHost& host, std::string_view application_id,
                                     std::string_view file_id,
                                     const std::optional<std::string>& file_name,
                                     const std::optional<std::string>& lender_code,
                                     const std::stop_token& stop);
json::Value sync1_download_file(ConnectorHost& host, const ConnectorContext& context,
                                const json::Value& args, const std::stop_token& stop);

std::string clean_file_name_chars(std::string_view text);
std::string sync1_file_name(std::string_view requested, std::string_view file_id,
                            std::string_view content_type);
// ".pdf", ".jpg", ".png", ".tif" or ".txt" for those media types; empty for any other.
std::string_view content_type_extension(std::string_view content_type);
// A name from outside reduced to a plain file name: the part after the last "/" or "\", control
// characters removed, surrounding blanks and leading dots trimmed, at most 200 bytes cut on a
// character boundary; `fallback` when nothing is left.
std::string plain_file_name(std::string_view requested, std::string_view fallback);

}  // namespace norva::connectors
