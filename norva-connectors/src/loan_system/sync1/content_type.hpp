// The recognition of a file's media type from its first bytes, shared by the Sync1 file
// download and the LoansPQ document reader, and the removal of white space from Base64 texts.
//
// sync1_content_type, first rule that applies: "%PDF-" gives "application/pdf"; 89 50 4E 47
// "image/png"; FF D8 FF "image/jpeg"; 49 49 2A 00 or 4D 4D 00 2A "image/tiff"; then any zero
// byte "application/octet-stream"; valid UTF-8 (the empty input too) "text/plain"; anything
// else "application/octet-stream". The file name plays no part. Never fails.
//
// strip_whitespace: the text without any character of the Unicode White_Space property (bytes
// that are not UTF-8 are kept as they are). strip_whitespace_until: the same of the text before
// the first occurrence of `marker` (a non-empty text), in the one pass; none when `marker` does
// not occur.
//
// Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace norva::connectors {

std::string_view sync1_content_type(std::span<const uint8_t> bytes) noexcept;
std::string strip_whitespace(std::string_view text);
std::optional<std::string> strip_whitespace_until(std::string_view text, std::string_view marker);

}  // namespace norva::connectors
