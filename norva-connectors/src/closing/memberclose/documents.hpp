// The document rules of MemberClose, shared with the chat tools for closing orders: which file
// names it accepts, and how a file's content type is told from its first bytes. Pure; any
// thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace norva::connectors {

// The accepted types, in the order the refusal message lists them.
inline constexpr std::string_view kMemberCloseDocumentTypes[] = {
    "pdf", "xml", "doc", "docx", "xls", "xlsx", "tif", "tiff", "jpg", "jpeg", "png"};

// Whether MemberClose accepts a file named `name`: a name without "." is accepted, one ending in
// "." is not, and otherwise the text after the last "." (ASCII letters lower-cased) must be one
// of the accepted types.
bool memberclose_accepts_document_name(std::string_view name) noexcept;

// "application/pdf", "image/png", "image/jpeg", "image/tiff" or "application/xml" from the
// first bytes, else "application/octet-stream".
std::string_view memberclose_content_type(std::span<const uint8_t> bytes) noexcept;

}  // namespace norva::connectors
