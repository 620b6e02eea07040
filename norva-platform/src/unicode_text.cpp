#include "norva-platform/src/unicode_text.hpp"

#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <mutex>

namespace norva::platform {

std::string unicode_lower(std::string_view text) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

std::string unicode_upper(std::string_view text) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  unicode.toUpper(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

bool is_alphanumeric(uint32_t code_point) noexcept {
  if (code_point < 0x80) {
    return (code_point >= '0' && code_point <= '9') || (code_point >= 'a' && code_point <= 'z') ||
           (code_point >= 'A' && code_point <= 'Z');
  }
  const auto c = static_cast<UChar32>(code_point);
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const int8_t category = u_charType(c);
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER ||
         category == U_OTHER_NUMBER;
}

bool has_unicode_letter(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t at = 0; at < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, at, length, c);
    if (c >= 0 && u_isalpha(c)) return true;
  }
  return false;
}

namespace {

// The errors that URL host parsing does not count: hyphen placement and DNS lengths.
constexpr uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

const char* idna_error_text(uint32_t errors) {
  if ((errors & UIDNA_ERROR_DISALLOWED) != 0) return "a disallowed code point";
  if ((errors & (UIDNA_ERROR_PUNYCODE | UIDNA_ERROR_INVALID_ACE_LABEL)) != 0) {
    return "an invalid Punycode label";
  }
  if ((errors & UIDNA_ERROR_BIDI) != 0) return "a right-to-left label that breaks the bidi rule";
  if ((errors & UIDNA_ERROR_CONTEXTJ) != 0) return "a joiner where the joiner rule refuses one";
  if ((errors & UIDNA_ERROR_LEADING_COMBINING_MARK) != 0) {
    return "a label that begins with a combining mark";
  }
  if ((errors & UIDNA_ERROR_LABEL_HAS_DOT) != 0) return "a label that holds a dot";
  return "an international name rule";
}

// The one UTS #46 instance of the process (ICU's objects are safe to share for reading).
const UIDNA* url_idna(UErrorCode& status) {
  static const UIDNA* idna = nullptr;  // never closed: process-wide
  static UErrorCode opened = U_ZERO_ERROR;
  static std::once_flag once;
  std::call_once(once, [] {
    idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                               UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                           &opened);
  });
  status = opened;
  return idna;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain, std::string* why) {
  auto refuse = [why](const char* text) -> std::optional<std::string> {
    if (why != nullptr) *why = text;
    return std::nullopt;
  };
  UErrorCode status = U_ZERO_ERROR;
  const UIDNA* idna = url_idna(status);
  if (U_FAILURE(status) || idna == nullptr) return refuse("the international name tables");
  std::string out(domain.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<size_t>(length) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status)) return refuse("an international name rule");
    const uint32_t errors = info.errors & ~kIgnoredIdnaErrors;
    if (errors != 0) return refuse(idna_error_text(errors));
    out.resize(static_cast<size_t>(length));
    return out;
  }
  return refuse("an international name rule");
}

}  // namespace norva::platform
