/*
 * Fetches one application file from Sync1's web application, and brings it into a notebook run for
 * the download operation. The ids are checked, the web address is settled, the answer is judged by
 * status, size and content, and only then is the file named. sync1_fetch_file does this work for
 * both entry points; sync1_download_file adds the argument checks, the hash and the hand-over to
 * the host.
 */
#include "norva-connectors/src/loan_system/sync1/files.hpp"

#include <fmt/format.h>

#include "norva-connectors/src/lib/settings.hpp"
#include "norva-connectors/src/loan_system/sync1/client.hpp"
#include "norva-connectors/src/loan_system/sync1/content_type.hpp"
#include "norva-connectors/src/loan_system/sync1/environments.hpp"
#include "norva-crypto/src/hash.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/value.hpp"

namespace norva::connectors {

namespace {

// Counted in bytes of UTF-8, not in characters.
constexpr size_t kFileNameBytes = 200;

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Covers control characters, zero-width characters, line separators and the marks that change text
// direction. Left in a file name, these could make it display differently from what it is.
bool invisible(uint32_t cp) {
  return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x200B && cp <= 0x200F) ||
         (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2069) || cp == 0xFEFF;
}

// The configured address wins over the derived one. It matters where this points, because
// sync1_get sends the sign-in token along to it.
std::string web_app_url(ConnectorHost& host, std::string_view base_url,
                        const std::stop_token& stop) {
  std::string url =
      read_connector_setting(host, "sync1_web_url", "SYNC1_WEB_URL", host.host_environment(), stop)
          .value_or("");
  while (url.ends_with('/')) url.pop_back();
  if (!url.empty()) {
    if (!url.starts_with("https://") || url.find('@', 8) != std::string::npos) {
      throw MessageError("Sync1 \"Web app URL\" (sync1_web_url) must be an https:// address.");
    }
    return url;
  }
  if (std::optional<std::string> derived = sync1_web_url_from_base(base_url)) return *derived;
  throw MessageError(
      "Sync1 web app URL can't be worked out from the base URL. Set \"Web app URL\" "
      "(sync1_web_url) in Connected systems settings.");
}

}  // namespace

std::string clean_file_name_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const size_t start = pos;
    // Kept characters are copied as their original bytes, not encoded again. The loop relies on
    // next_code_point moving `pos` forward.
    if (!invisible(json::next_code_point(text, pos))) out.append(text, start, pos - start);
  }
  return out;
}

// An unlisted type, such as "application/octet-stream", gives an empty extension.
std::string_view content_type_extension(std::string_view content_type) {
  static constexpr std::pair<std::string_view, std::string_view> kExtensions[] = {
      {"application/pdf", ".pdf"}, {"image/jpeg", ".jpg"}, {"image/png", ".png"},
      {"image/tiff", ".tif"},      {"text/plain", ".txt"},
  };
  for (const auto& [type, extension] : kExtensions) {
    if (type == content_type) return extension;
  }
  return {};
}

// The order matters: the folder part goes first, for "/" and "\" alike, then invisible characters,
// which could otherwise shield a leading dot, then outer white space and leading dots. So
// "docs/.report.pdf" becomes "report.pdf", and ".." leaves nothing and takes the fallback, which
// is returned as given.
std::string plain_file_name(std::string_view requested, std::string_view fallback) {
  const size_t slash = requested.find_last_of("/\\");
  const std::string cleaned = clean_file_name_chars(
      slash == std::string_view::npos ? requested : requested.substr(slash + 1));
  std::string_view name = json::trim_unicode(cleaned);
  while (name.starts_with('.')) name.remove_prefix(1);
  if (name.empty()) return std::string(fallback);
  if (name.size() > kFileNameBytes) {
    // Steps back over UTF-8 continuation bytes so that no character is split: when a three-byte
    // character starts at byte 199, the cut moves from 200 to 199.
    size_t cut = kFileNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name = name.substr(0, cut);
  }
  return std::string(name);
}

// The content type shapes the fallback only: a PDF with id 7 and no usable name becomes
// "sync1-file-7.pdf", while a requested name keeps its own extension.
std::string sync1_file_name(std::string_view requested, std::string_view file_id,
                            std::string_view content_type) {
  return plain_file_name(
      requested, fmt::format("sync1-file-{}{}", file_id, content_type_extension(content_type)));
}

Sync1FetchedFile sync1_fetch_file(ConnectorHost& host, std::string_view application_id,
                                  std::string_view file_id, std::string_view file_name,
                                  const std::optional<std::string>& lender_code,
                                  const std::stop_token& stop) {
  // Both ids go into the address unencoded, and callers of download_sync1_file reach this point
  // without numeric_id_arg, so the digits are checked here.
  if (!all_digits(application_id)) {
    throw MessageError(
        fmt::format("Sync1 application ids are numeric (got `{}`).", application_id));
  }
  if (!all_digits(file_id)) {
    throw MessageError(fmt::format("Sync1 file ids are numeric (got `{}`).", file_id));
  }
  const std::string base_url = read_sync1_base_url(host, stop);
  const std::string web = web_app_url(host, base_url, stop);
  // The null arguments hold no `lender_code`, which leaves the configured setting as the only
  // source.
  const std::optional<std::string> lender =
      lender_code ? lender_code : read_sync1_lender_code(host, json::Value(nullptr), stop);
  // The full address makes sync1_send use it as it is instead of joining it to the base URL,
  // though the sign-in still happens at the base URL.
  const HttpReply reply =
      sync1_get(host,
                fmt::format("{}/api/applications/{}/files/{}?includeDeleted=false", web,
                            application_id, file_id),
                lender, stop);
  // The 403 and 404 cases come before the general check because their messages tell the user more
  // than the common error text.
  if (reply.status == 403) {
    throw MessageError(fmt::format(
        "Sync1's web app refused the download (403). Its host ({}) has its own IP allowlist; ask "
        "Sync1 to allow this machine's address there too.",
        web));
  }
  if (reply.status == 404) {
    throw MessageError(
        fmt::format("Sync1 has no file {} on application {}.", file_id, application_id));
  }
  if (reply.status < 200 || reply.status > 299) throw sync1_error_text("download_file", reply);
  if (reply.body.empty()) {
    throw MessageError(fmt::format("Sync1 returned an empty file for file {} on application {}.",
                                   file_id, application_id));
  }
  // A file of exactly the limit passes.
  if (reply.body.size() > kSync1FileLimit) {
    throw MessageError(fmt::format("Sync1 file {} is {} bytes, over the {}-byte limit.", file_id,
                                   reply.body.size(), kSync1FileLimit));
  }
  Sync1FetchedFile file;
  file.bytes.assign(reply.body.begin(), reply.body.end());
  file.content_type = std::string(sync1_content_type(file.bytes));
  // sync1_content_type gives this for any valid UTF-8 without a zero byte, which is how an HTML or
  // JSON error sent with a 2xx status is recognised. A genuine plain text file is refused by the
  // same rule.
  if (file.content_type == "text/plain") {
    throw MessageError(fmt::format(
        "Sync1 answered file {} on application {} with a web page or error instead of the file.",
        file_id, application_id));
  }
  file.file_name = sync1_file_name(file_name, file_id, file.content_type);
  // For application 12 and file 7 this reads "sync1:application=12/file=7".
  file.source = fmt::format("sync1:application={}/file={}", application_id, file_id);
  return file;
}

Sync1FetchedFile download_sync1_file(ConnectorHost& host, std::string_view application_id,
                                     std::string_view file_id,
                                     const std::optional<std::string>& file_name,
                                     const std::optional<std::string>& lender_code,
                                     const std::stop_token& stop) {
  return sync1_fetch_file(host, application_id, file_id, file_name.value_or(""), lender_code, stop);
}

json::Value sync1_download_file(ConnectorHost& host, const ConnectorContext& context,
                                const json::Value& args, const std::stop_token& stop) {
  const std::optional<std::string> application_id = numeric_id_arg(args, "application_id");
  if (!application_id) {
    throw MessageError("connect(download_file): provide a numeric `application_id`.");
  }
  const std::optional<std::string> file_id = numeric_id_arg(args, "file_id");
  if (!file_id) {
    throw MessageError(
        "connect(download_file): provide a numeric `file_id` (the `id` from "
        "get_application_files).");
  }
  // Checked before the download, since without a run there is nowhere to put the file.
  if (context.run_id.empty()) {
    throw MessageError(
        "connect(download_file): needs a recipe run in a notebook to bring the file into.");
  }
  const std::optional<std::string> lender_code = read_sync1_lender_code(host, args, stop);
  const std::string requested = json_str_arg(args, "file_name").value_or("");
  Sync1FetchedFile fetched =
      sync1_fetch_file(host, *application_id, *file_id, requested, lender_code, stop);
  // The hash, the size and the result members must be taken before the ConnectorFile below, which
  // moves the name, type and bytes out of `fetched`.
  const std::string sha256 = crypto::sha256_hex(fetched.bytes);
  const size_t size = fetched.bytes.size();
  json::Value::Object result;
  result.insert_or_assign("applicationId", json::Value(*application_id));
  result.insert_or_assign("sync1FileId", json::Value(*file_id));
  result.insert_or_assign("fileName", json::Value(fetched.file_name));
  result.insert_or_assign("mimeType", json::Value(fetched.content_type));
  result.insert_or_assign("sizeBytes", json::Value(static_cast<unsigned long long>(size)));
  result.insert_or_assign("sha256", json::Value(sha256));
  // When the import throws, the partly filled result is dropped, so the caller never gets file
  // details without the imported file.
  ImportedFile imported = host.host_auto_process(
      context.run_id,
      ConnectorFile{std::move(fetched.file_name), std::move(fetched.content_type),
                    std::move(fetched.bytes), std::move(fetched.source)},
      stop);
  json::Value::Array documents;
  for (std::string& id : imported.document_ids) documents.push_back(json::Value(std::move(id)));
  result.insert_or_assign("file", json::Value(std::move(imported.file)));
  result.insert_or_assign("documentIds", json::Value(std::move(documents)));
  return json::Value(std::move(result));
}

}  // namespace norva::connectors
