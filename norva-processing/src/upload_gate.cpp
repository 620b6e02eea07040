/*
 * Gives an upload its name and MIME type, and rejects a PDF whose pages cannot be counted. The
 * content is looked at first: a PDF signature decides the type whatever was declared, and the
 * declared type and then the extension count only without one. The extension is taken from the
 * sanitised name.
 */
#include "norva-processing/src/upload_gate.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "norva-json/src/text.hpp"
#include "norva-processing/src/quarn_jobs.hpp"

namespace norva::processing {

namespace {

// Stands for an unknown type in both directions: the answer for an unlisted extension, and a
// declared type that counts as none.
constexpr std::string_view kOctetStream = "application/octet-stream";

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// "%PDF-" wholly inside the first 1024 bytes, at any offset.
bool has_pdf_signature(const std::vector<uint8_t>& bytes) {
  constexpr std::string_view kSignature = "%PDF-";
  // The last offset that still matches is 1019, where the five bytes end exactly at 1024.
  const size_t window = std::min<size_t>(bytes.size(), 1024);
  if (window < kSignature.size()) return false;
  const std::string_view head(reinterpret_cast<const char*>(bytes.data()), window);
  return head.find(kSignature) != std::string_view::npos;
}

}  // namespace

std::string sanitize_upload_name(std::string_view name) {
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  const std::string_view trimmed = json::trim_unicode(name);
  // Tested after trimming, so " .. " becomes "document" too.
  if (trimmed.empty() || trimmed == "." || trimmed == "..") return "document";
  return std::string(trimmed);
}

std::string normalize_mime_type(std::string_view mime) {
  // Parameters go first: "Text/CSV; charset=utf-8" becomes "text/csv".
  const size_t semicolon = mime.find(';');
  if (semicolon != std::string_view::npos) mime = mime.substr(0, semicolon);
  return ascii_lower(json::trim_unicode(mime));
}

std::string_view mime_type_for_extension(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"md", "text/plain"},
      {"txt", "text/plain"},
      {"pdf", "application/pdf"},
      {"csv", "text/csv"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"tif", "image/tiff"},
      {"tiff", "image/tiff"},
      {"json", "application/json"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
  };
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return kOctetStream;
  // "a." gives an empty extension, which matches no entry; ".pdf" counts as a PDF name.
  const std::string extension = ascii_lower(name.substr(dot + 1));
  for (const auto& [ext, type] : kTypes)
    if (ext == extension) return type;
  return kOctetStream;
}

ClassifiedUpload check_readable_pdf(std::string_view file_name,
                                    std::optional<std::string_view> declared_mime,
                                    std::vector<uint8_t> bytes, const quarn::Context& ctx) {
  ClassifiedUpload upload;
  upload.file_name = sanitize_upload_name(file_name);
  if (has_pdf_signature(bytes)) {
    uint32_t pages = 0;
    try {
      pages = run_page_count(bytes, ctx);
    } catch (const std::exception&) {
      // An engine failure joins the case of zero pages, so both end in the one error below.
      pages = 0;
    }
    if (pages == 0)
      throw std::runtime_error(fmt::format(
          "{} is not a readable PDF; repair or re-export it and upload again", upload.file_name));
    upload.mime_type = "application/pdf";
    upload.is_pdf = true;
    upload.page_count = pages;
  } else {
    std::string declared = declared_mime ? normalize_mime_type(*declared_mime) : std::string();
    // The type can be "application/pdf" here while is_pdf stays false and page_count 0: only the
    // signature branch sets those.
    upload.mime_type = !declared.empty() && declared != kOctetStream
                           ? std::move(declared)
                           : std::string(mime_type_for_extension(upload.file_name));
  }
  // Moved last, because the signature test and the page count read the bytes before.
  upload.bytes = std::move(bytes);
  return upload;
}

}  // namespace norva::processing
