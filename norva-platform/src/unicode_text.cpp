#include "norva-platform/src/unicode_text.hpp"

#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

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

// The one UTS #46 instance of the process (ICU's objects are safe to share for reading). The bidi
// rule is ours (domain_bidi_acceptable): ICU's holds every label of a domain with a right-to-left
// label to the rule, the LDH labels included.
const UIDNA* url_idna(UErrorCode& status) {
  static const UIDNA* idna = nullptr;  // never closed: process-wide
  static UErrorCode opened = U_ZERO_ERROR;
  static std::once_flag once;
  std::call_once(once, [] {
    idna = uidna_openUTS46(
        UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &opened);
  });
  status = opened;
  return idna;
}

// One of ICU's UTF-8 name conversions into `out`, grown once when it is too small. `errors` gets
// the conversion's IDNA errors; false when ICU itself fails.
template <class Convert>
bool convert_name(Convert convert, std::string_view name, std::string& out, uint32_t& errors) {
  out.assign(name.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length = convert(name.data(), static_cast<int32_t>(name.size()), out.data(),
                                   static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<size_t>(length) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status)) return false;
    out.resize(static_cast<size_t>(length));
    errors = info.errors;
    return true;
  }
  return false;
}

constexpr uint32_t kL = U_MASK(U_LEFT_TO_RIGHT);
constexpr uint32_t kR = U_MASK(U_RIGHT_TO_LEFT);
constexpr uint32_t kAL = U_MASK(U_RIGHT_TO_LEFT_ARABIC);
constexpr uint32_t kAN = U_MASK(U_ARABIC_NUMBER);
constexpr uint32_t kEN = U_MASK(U_EUROPEAN_NUMBER);
constexpr uint32_t kNSM = U_MASK(U_DIR_NON_SPACING_MARK);
constexpr uint32_t kNeutrals = U_MASK(U_EUROPEAN_NUMBER_SEPARATOR) |
                               U_MASK(U_COMMON_NUMBER_SEPARATOR) |
                               U_MASK(U_EUROPEAN_NUMBER_TERMINATOR) | U_MASK(U_OTHER_NEUTRAL) |
                               U_MASK(U_BOUNDARY_NEUTRAL) | kNSM;
constexpr uint32_t kRightToLeft = kR | kAL | kAN;

uint32_t direction_of(UChar32 c) { return U_MASK(u_charDirection(c)); }

// The six conditions of the bidi rule (RFC 5893, section 2) on one label.
bool satisfies_bidi_rule(const std::u32string& label) {
  size_t end = label.size();
  while (end > 0 && direction_of(static_cast<UChar32>(label[end - 1])) == kNSM) --end;
  if (end == 0) return false;
  const uint32_t first = direction_of(static_cast<UChar32>(label[0]));
  const uint32_t last = direction_of(static_cast<UChar32>(label[end - 1]));
  uint32_t all = 0;
  for (char32_t c : label) all |= direction_of(static_cast<UChar32>(c));
  if ((first & (kR | kAL)) != 0) {
    if ((all & ~(kRightToLeft | kEN | kNeutrals)) != 0) return false;
    if ((last & (kR | kAL | kEN | kAN)) == 0) return false;
    return (all & kEN) == 0 || (all & kAN) == 0;
  }
  if ((first & kL) != 0) {
    if ((all & ~(kL | kEN | kNeutrals)) != 0) return false;
    return (last & (kL | kEN)) != 0;
  }
  return false;
}

// A label of ASCII letters, digits and hyphens that neither begins nor ends with a hyphen.
bool is_ldh_label(const std::u32string& label) {
  if (label.front() == U'-' || label.back() == U'-') return false;
  for (char32_t c : label) {
    const bool ok = (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') ||
                    (c >= U'0' && c <= U'9') || c == U'-';
    if (!ok) return false;
  }
  return true;
}

// The bidi rule on a whole domain in its Unicode form. A domain without a right-to-left code
// point is not held to it. Otherwise every label satisfies the rule or is an LDH label, and no
// label that begins with an ASCII digit comes after a right-to-left label: the two forms of
// domain that RFC 5893 (section 2) finds safe to display ("1.\u064A" passes, "\u064A.1x" and
// "a\u064A" do not).
bool domain_bidi_acceptable(std::string_view unicode_domain) {
  std::vector<std::u32string> labels(1);
  bool bidi_domain = false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(unicode_domain.data());
  const auto length = static_cast<int32_t>(unicode_domain.size());
  for (int32_t at = 0; at < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, at, length, c);
    if (c == '.') {
      labels.emplace_back();
      continue;
    }
    if (c < 0) c = 0xFFFD;
    bidi_domain = bidi_domain || (direction_of(c) & kRightToLeft) != 0;
    labels.back() += static_cast<char32_t>(c);
  }
  if (!bidi_domain) return true;
  bool after_right_to_left = false;
  for (const std::u32string& label : labels) {
    if (label.empty()) continue;
    if (after_right_to_left && label.front() >= U'0' && label.front() <= U'9') return false;
    if (!satisfies_bidi_rule(label) && !is_ldh_label(label)) return false;
    for (char32_t c : label) {
      after_right_to_left =
          after_right_to_left || (direction_of(static_cast<UChar32>(c)) & kRightToLeft) != 0;
    }
  }
  return true;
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
  auto to_ascii = [idna](const char* name, int32_t size, char* dest, int32_t capacity,
                         UIDNAInfo* info, UErrorCode* code) {
    return uidna_nameToASCII_UTF8(idna, name, size, dest, capacity, info, code);
  };
  auto to_unicode = [idna](const char* name, int32_t size, char* dest, int32_t capacity,
                           UIDNAInfo* info, UErrorCode* code) {
    return uidna_nameToUnicodeUTF8(idna, name, size, dest, capacity, info, code);
  };
  std::string ascii;
  uint32_t errors = 0;
  if (!convert_name(to_ascii, domain, ascii, errors)) return refuse("an international name rule");
  errors &= ~kIgnoredIdnaErrors;
  if (errors != 0) return refuse(idna_error_text(errors));
  // The rule reads the labels as they are shown, so the Punycode ones are decoded first.
  std::string unicode;
  uint32_t unicode_errors = 0;
  if (!convert_name(to_unicode, ascii, unicode, unicode_errors)) {
    return refuse("an international name rule");
  }
  if (!domain_bidi_acceptable(unicode)) return refuse(idna_error_text(UIDNA_ERROR_BIDI));
  return ascii;
}

}  // namespace norva::platform
