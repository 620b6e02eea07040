// Staged files made from loan documents fetched from a loan-origination system. Each document
// arrives as bytes with a MIME type and an optional title; its staged name is built from its
// position in the fetched list, the title and the MIME type ("03-Pay-stub--March--pdf.pdf"), and
// everything else is carried over unchanged.
//
// Pure functions; any thread. Nothing here fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norva::notebooks {

// One fetched document; the title is bytes read as UTF-8 (ill-formed sequences as U+FFFD).
struct FetchedDocument {
  std::string mime_type;
  std::optional<std::string> title;
  std::vector<uint8_t> content;
  std::optional<std::string> source;
};

// The file a fetched document is staged as; `number` is its position counted from 1.
struct FetchedDocumentFile {
  std::string file_name;
  std::string mime_type;
  std::vector<uint8_t> content;
  std::optional<std::string> source;
  size_t number = 0;
};

// "jpg", "png", "tiff" or "pdf" for exactly "image/jpeg", "image/png", "image/tiff" and
// "application/pdf"; "txt" for every other type.
std::string_view fetched_document_extension(std::string_view mime_type) noexcept;

// The title with every character that is neither alphabetic nor numeric (Unicode properties)
// replaced by "-", nothing collapsed, and the dashes at both ends removed; "document" when there
// is no title or nothing is left.
std::string fetched_document_slug(const std::optional<std::string>& title);

// "{number, at least two digits}-{slug}.{extension}".
std::string fetched_document_name(size_t number, const std::optional<std::string>& title,
                                  std::string_view mime_type);

// The staged file of the document at `position` (counted from 0) of the fetched list.
FetchedDocumentFile fetched_document_file(size_t position, FetchedDocument document);

}  // namespace norva::notebooks
