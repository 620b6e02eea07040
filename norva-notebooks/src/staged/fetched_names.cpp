/*
 * Turns a fetched document into the file it is staged as. fetched_document_file joins the other
 * helpers: the position gives the number, the title the slug and the MIME type the extension,
 * while the rest of the document is moved through. No state is shared between calls.
 */
#include "norva-notebooks/src/staged/fetched_names.hpp"

#include <fmt/format.h>

#include <utility>

#include "norva-json/src/text.hpp"
#include "norva-platform/src/unicode_text.hpp"

namespace norva::notebooks {

std::string_view fetched_document_extension(std::string_view mime_type) noexcept {
  if (mime_type == "image/jpeg") return "jpg";
  if (mime_type == "image/png") return "png";
  if (mime_type == "image/tiff") return "tiff";
  if (mime_type == "application/pdf") return "pdf";
  return "txt";
}

std::string fetched_document_slug(const std::optional<std::string>& title) {
  if (!title) return "document";
  const std::string text = json::utf8_lossy(*title);
  std::string slug;
  slug.reserve(text.size());
  // next_code_point moves `at` past a whole character, so a kept letter is copied with all its
  // UTF-8 bytes and any other character gives a single dash: "W-2 & ID" becomes "W-2---ID".
  for (size_t at = 0; at < text.size();) {
    const size_t start = at;
    const uint32_t c = json::next_code_point(text, at);
    if (platform::is_alphanumeric(c)) {
      slug.append(text, start, at - start);
    } else {
      slug.push_back('-');
    }
  }
  const size_t first = slug.find_first_not_of('-');
  // An empty title or one of dashes only has no ends to trim to.
  if (first == std::string::npos) return "document";
  const size_t last = slug.find_last_not_of('-');
  return slug.substr(first, last - first + 1);
}

std::string fetched_document_name(size_t number, const std::optional<std::string>& title,
                                  std::string_view mime_type) {
  return fmt::format("{:02}-{}.{}", number, fetched_document_slug(title),
                     fetched_document_extension(mime_type));
}

FetchedDocumentFile fetched_document_file(size_t position, FetchedDocument document) {
  const size_t number = position + 1;
  // Members are initialised in this order, so the name is built from mime_type before mime_type is
  // moved away.
  return FetchedDocumentFile{
      .file_name = fetched_document_name(number, document.title, document.mime_type),
      .mime_type = std::move(document.mime_type),
      .content = std::move(document.content),
      .source = std::move(document.source),
      .number = number,
  };
}

}  // namespace norva::notebooks
