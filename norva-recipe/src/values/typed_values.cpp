/*
 * Compares a value with a document's text or with a second reading, and settles which entries
 * still wait for an outcome. A verdict tries normalized text first, then a search in the observed
 * text, then numbers or dates by fact type. The search turns the value into a needle, finds
 * candidate starts by byte, matches across white space and commas, and then checks the
 * occurrence's neighbours. Dates go through a small pattern reader whose pieces share one Cursor.
 * Entries refer to fact results by index, so the result list must keep its order meanwhile.
 */
#include "norva-recipe/src/values/typed_values.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-recipe/src/errors.hpp"
#include "norva-recipe/src/values/text_chars.hpp"

namespace norva::recipe {

namespace {

using text_chars::ascii_lower;
using text_chars::decode_at;
using text_chars::is_alnum;
using text_chars::is_ascii_alpha;
using text_chars::is_ascii_digit;

// ---- typed dates --------------------------------------------------------------------------

constexpr std::array<std::string_view, 12> kMonthNames = {
    "january", "february", "march",     "april",   "may",      "june",
    "july",    "august",   "september", "october", "november", "december"};

// A reading position over the text of one pattern attempt.
struct Cursor {
  std::string_view text;
  // Never passes text.size(), so the subtraction in month_name cannot wrap. A reader that fails
  // leaves it unmoved.
  size_t at = 0;

  // One or two digits.
  std::optional<unsigned> small_number() {
    // Takes a second digit whenever there is one: "123" reads as 12 and leaves the 3 for the next
    // pattern piece to refuse.
    size_t n = 0;
    unsigned value = 0;
    while (n < 2 && at < text.size() && is_ascii_digit(text[at])) {
      value = value * 10 + static_cast<unsigned>(text[at] - '0');
      ++at;
      ++n;
    }
    if (n == 0) return std::nullopt;
    return value;
  }
  // Exactly `count` digits.
  std::optional<unsigned> fixed_number(size_t count) {
    if (at + count > text.size()) return std::nullopt;
    unsigned value = 0;
    for (size_t i = 0; i < count; ++i) {
      if (!is_ascii_digit(text[at + i])) return std::nullopt;
      value = value * 10 + static_cast<unsigned>(text[at + i] - '0');
    }
    at += count;
    return value;
  }
  // A month name: the whole name (`full`) or its first three letters, any ASCII case.
  std::optional<unsigned> month_name(bool full) {
    // No two months share their first three letters, so at most one entry can match. The short
    // form takes exactly three letters, so "Sept" matches neither form.
    for (size_t m = 0; m < kMonthNames.size(); ++m) {
      const std::string_view name = full ? kMonthNames[m] : kMonthNames[m].substr(0, 3);
      if (text.size() - at < name.size()) continue;
      bool same = true;
      for (size_t i = 0; i < name.size() && same; ++i) {
        same = ascii_lower(text[at + i]) == name[i];
      }
      // The name must not run on into more letters ("Marc" is not "Mar").
      const size_t end = at + name.size();
      if (same && (end == text.size() || !is_ascii_alpha(text[end]))) {
        at = end;
        return static_cast<unsigned>(m + 1);
      }
    }
    return std::nullopt;
  }
  bool literal(char c) {
    if (at < text.size() && text[at] == c) {
      ++at;
      return true;
    }
    return false;
  }
  bool white_run() {
    const size_t start = at;
    while (at < text.size()) {
      const text_chars::Decoded d = decode_at(text, at);
      if (!text_chars::is_white(d.c)) break;
      at += d.len;
    }
    return at > start;
  }
};

// Walks pattern and text together and gives none at the first mismatch. Ranges are not checked
// while reading; make_calendar_date judges the finished pieces.
std::optional<CalendarDate> typed_date_by(std::string_view text, std::string_view pattern) {
  Cursor cursor{text};
  int64_t year = -1;
  int64_t month = -1;
  int64_t day = -1;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%') {
      std::optional<unsigned> read;
      // Steps onto the letter after "%" with no bounds check, so a pattern must not end in "%".
      const char spec = pattern[++i];
      switch (spec) {
        case 'm':
          read = cursor.small_number();
          month = read.value_or(0);
          break;
        case 'd':
          read = cursor.small_number();
          day = read.value_or(0);
          break;
        case 'y':
          read = cursor.fixed_number(2);
          if (read) year = *read < 69 ? 2000 + *read : 1900 + *read;
          break;
        case 'Y':
          read = cursor.fixed_number(4);
          year = read.value_or(0);
          break;
        case 'B':
        case 'b':
          read = cursor.month_name(spec == 'B');
          month = read.value_or(0);
          break;
        default: return std::nullopt;
      }
      if (!read) return std::nullopt;
    } else if (pattern[i] == ' ') {
      if (!cursor.white_run()) return std::nullopt;
    } else if (!cursor.literal(pattern[i])) {
      return std::nullopt;
    }
  }
  // The whole text must be used up. "03/05/2024" fits "%m/%d/%y" as far as the year 20, and
  // without this check it would read as 2020 instead of going on to "%m/%d/%Y".
  if (cursor.at != text.size()) return std::nullopt;
  return make_calendar_date(year, month, day);
}

// ---- text support -------------------------------------------------------------------------

bool is_white_at(std::string_view text, size_t at, size_t& len) {
  const unsigned char b = static_cast<unsigned char>(text[at]);
  if (b < 0x80) {
    len = 1;
    return b == ' ' || (b >= '\t' && b <= '\r');
  }
  const text_chars::Decoded d = decode_at(text, at);
  len = d.len;
  return text_chars::is_white(d.c);
}

// The needle: the value lower-cased without white space and ",".
std::string support_needle(std::string_view value) {
  // Lower-casing comes first because the needle is compared byte by byte with lowered text.
  // "$1,250.00" becomes "$1250.00": the "$" stays and must be in the text too.
  const std::string lowered = text_chars::lower(value);
  std::string needle;
  needle.reserve(lowered.size());
  for (size_t at = 0; at < lowered.size();) {
    size_t len = 1;
    if (lowered[at] != ',' && !is_white_at(lowered, at, len)) needle.append(lowered, at, len);
    at += len;
  }
  return needle;
}

size_t alnum_count(std::string_view text) {
  size_t count = 0;
  for (size_t at = 0; at < text.size();) {
    const text_chars::Decoded d = decode_at(text, at);
    if (is_alnum(d.c)) ++count;
    at += d.len;
  }
  return count;
}

// Lets 03-05-2024 be found where the text prints 03/05/2024; the order of the pieces must still
// agree.
bool same_byte(char needle, char text) noexcept {
  if (needle == text) return true;
  return (needle == '-' && text == '/') || (needle == '/' && text == '-');
}

// The end of an occurrence of `needle` starting at `start`, or npos.
size_t match_at(std::string_view text, std::string_view needle, size_t start) {
  // Needle "1250" at the start of "1,250": 1 matches, the comma is skipped before 2, then 2, 5 and
  // 0 match, giving end 5.
  size_t at = start;
  for (size_t i = 0; i < needle.size(); ++i) {
    // Continuation bytes are left out so that nothing is skipped inside a character. Skipping
    // before the first byte would move the occurrence away from `start`.
    if (i > 0 && (static_cast<unsigned char>(needle[i]) & 0xC0) != 0x80) {
      // Between two of the needle's characters: skip white space and "," in the text.
      while (at < text.size()) {
        size_t len = 1;
        if (text[at] != ',' && !is_white_at(text, at, len)) break;
        at += len;
      }
    }
    if (at >= text.size() || !same_byte(needle[i], text[at])) return std::string_view::npos;
    ++at;
  }
  return at;
}

bool is_separator(char32_t c) noexcept { return c == '.' || c == ','; }

// No letter or digit touches the occurrence [start, end): a "." or "," with a letter or digit
// beyond it counts as one.
bool stands_alone(std::string_view text, size_t start, size_t end) {
  // previous_start needs a position above 0, hence the guards on start and p. "125" is refused in
  // "1,125" because a digit lies beyond the comma; in "125. Next" a space follows the dot, so it
  // stands.
  if (start > 0) {
    const size_t p = text_chars::previous_start(text, start);
    const char32_t before = decode_at(text, p).c;
    if (is_alnum(before)) return false;
    if (is_separator(before) && p > 0 &&
        is_alnum(decode_at(text, text_chars::previous_start(text, p)).c)) {
      return false;
    }
  }
  if (end < text.size()) {
    const text_chars::Decoded after = decode_at(text, end);
    if (is_alnum(after.c)) return false;
    if (is_separator(after.c) && end + after.len < text.size() &&
        is_alnum(decode_at(text, end + after.len).c)) {
      return false;
    }
  }
  return true;
}

// A cheap first look past the needle's first byte: the text's next byte matches the needle's
// next one, or may be skipped (white space, "," or the start of a longer character).
inline bool may_continue(std::string_view text, std::string_view needle, size_t start) {
  // A false drops the candidate for good, so this must accept whatever match_at could match or
  // skip. Bytes from 0x80 up pass undecoded, since they may begin Unicode white space.
  if (needle.size() < 2) return true;
  if (start + 1 >= text.size()) return false;
  const char next = text[start + 1];
  const unsigned char byte = static_cast<unsigned char>(next);
  return same_byte(needle[1], next) || next == ',' || next == ' ' ||
         (byte >= '\t' && byte <= '\r') || byte >= 0x80;
}

bool holds_needle(std::string_view text, std::string_view needle) {
  // front() needs a needle that is not empty; support_of ensures it by asking for two letters or
  // digits first.
  const char first = needle.front();
  const char other = first == '-' ? '/' : first == '/' ? '-' : first;
  const char* base = text.data();
  const size_t size = text.size();
  // Candidates are the bytes equal to the needle's first one (or its "-"/"/" twin).
  for (const char wanted : {first, other}) {
    if (wanted != first && other == first) break;
    size_t from = 0;
    while (from < size) {
      const void* hit = std::memchr(base + from, wanted, size - from);
      if (!hit) break;
      const size_t start = static_cast<size_t>(static_cast<const char*>(hit) - base);
      // Goes on one byte after the candidate's start, so an occurrence that overlaps a refused one
      // is still tried.
      from = start + 1;
      if (!may_continue(text, needle, start)) continue;
      const size_t end = match_at(text, needle, start);
      if (end != std::string_view::npos && stands_alone(text, start, end)) return true;
    }
  }
  return false;
}

// Boolean and TooShort are decided before the text is looked at, so they are given even when there
// is none. `lowered_text` must already be lower-cased.
TextSupport support_of(std::string_view value, std::string_view fact_type,
                       const std::string_view* lowered_text) {
  if (fact_type == "boolean") return TextSupport::Boolean;
  const std::string needle = support_needle(value);
  if (alnum_count(needle) < 2) return TextSupport::TooShort;
  if (!lowered_text) return TextSupport::NoText;
  return holds_needle(*lowered_text, needle) ? TextSupport::Found : TextSupport::NotFound;
}

}  // namespace

// The percent sign is dropped without scaling, so "5%" is 5. Digits parted by a space join, so "1
// 250" is 1250.
std::optional<double> parse_number_text(std::string_view text) noexcept {
  try {
    std::string kept;
    kept.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (c == ' ' || c == '$' || c == '%' || c == ',') continue;
      if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
        ++i;
        continue;
      }
      kept.push_back(c);
    }
    if (kept.empty()) return std::nullopt;
    const char* first = kept.data();
    const char* last = first + kept.size();
    // from_chars takes no leading plus sign, so it is removed here. A second sign is refused, or
    // "+-5" would read as -5.
    if (*first == '+') {
      ++first;
      if (first == last || *first == '-' || *first == '+') return std::nullopt;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
    // from_chars stops at the first character it cannot use: "12kg" stops after 12, short of
    // `last`, and gives none. It also accepts "inf" and "nan", which isfinite turns away.
    if (error != std::errc() || end != last || !std::isfinite(value)) return std::nullopt;
    return value;
  } catch (...) {  // memory exhaustion: no number rather than an escape from a reader
    return std::nullopt;
  }
}

std::optional<CalendarDate> parse_typed_date(std::string_view text) noexcept {
  static constexpr std::array<std::string_view, 7> kPatterns = {
      "%m/%d/%y", "%m/%d/%Y", "%Y-%m-%d", "%m-%d-%y", "%m-%d-%Y", "%B %d, %Y", "%b %d, %Y"};
  const std::string_view trimmed = text_chars::trim(text);
  // A pattern must use up the text, so a two-digit and a four-digit year pattern cannot both
  // match. Slashed dates are read month first: "05/03/2024" is May 3.
  for (std::string_view pattern : kPatterns) {
    if (auto date = typed_date_by(trimmed, pattern)) return date;
  }
  return std::nullopt;
}

std::string_view value_shape_flag_text(ValueShapeFlag flag) noexcept {
  switch (flag) {
    case ValueShapeFlag::Boolean: return "boolean";
    case ValueShapeFlag::TooShort: return "too-short";
    case ValueShapeFlag::HighEntropy: return "high-entropy";
  }
  return "";
}

// Judges a run when another character ends it. "AB12-CD34567890" has runs of 4 and 10; the second
// mixes letters and digits, so it is flagged. Ten digits alone are not.
std::optional<ValueShapeFlag> classify_value_shape(std::string_view value,
                                                   std::string_view fact_type) noexcept {
  if (fact_type == "boolean") return ValueShapeFlag::Boolean;
  if (alnum_count(value) < 2) return ValueShapeFlag::TooShort;
  size_t run = 0;
  bool letter = false;
  bool digit = false;
  // One step past the end supplies a NUL that closes a run reaching the last character.
  for (size_t i = 0; i <= value.size(); ++i) {
    const char c = i < value.size() ? value[i] : '\0';
    if (is_ascii_alpha(c) || is_ascii_digit(c)) {
      ++run;
      letter = letter || is_ascii_alpha(c);
      digit = digit || is_ascii_digit(c);
      continue;
    }
    if (run >= 10 && letter && digit) return ValueShapeFlag::HighEntropy;
    run = 0;
    letter = digit = false;
  }
  return std::nullopt;
}

std::optional<std::string> normalize_for_compare(std::string_view text) {
  std::string kept;
  for (char c : text) {
    if (c == '.' || is_ascii_digit(c)) {
      kept.push_back(c);
    } else if (is_ascii_alpha(c)) {
      kept.push_back((c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c);
    }
  }
  const size_t begin = kept.find_first_not_of('.');
  if (begin == std::string::npos) return std::nullopt;
  const size_t end = kept.find_last_not_of('.');
  return kept.substr(begin, end - begin + 1);
}

SupportText::SupportText(std::string_view text) : lowered_(text_chars::lower(text)) {}

// Lowers the whole text on every call; to check many values against one text, build one
// SupportText and use the pointer overload.
TextSupport text_support(std::string_view value, std::string_view fact_type,
                         std::optional<std::string_view> text) {
  if (!text) return support_of(value, fact_type, nullptr);
  const SupportText prepared(*text);
  return text_support(value, fact_type, &prepared);
}

TextSupport text_support(std::string_view value, std::string_view fact_type,
                         const SupportText* text) {
  if (!text) return support_of(value, fact_type, nullptr);
  const std::string_view lowered = text->lowered();
  return support_of(value, fact_type, &lowered);
}

// For an expected integer "1250" observed as "$1,250.00", the forms "1250" and "1250.00" differ
// and the search refuses the occurrence, as a digit lies beyond the dot, but both parse to 1250
// and match. labels_agree matters only after a match.
std::string_view document_verdict_label(std::string_view expected, std::string_view fact_type,
                                        std::optional<std::string_view> observed,
                                        bool labels_agree) {
  if (!observed) return "not-read";
  bool match = false;
  const std::optional<std::string> expected_form = normalize_for_compare(expected);
  // Two forms that are both none would compare equal, so the expected form must exist first.
  match = expected_form && expected_form == normalize_for_compare(*observed);
  if (!match) match = text_support(expected, fact_type, observed) == TextSupport::Found;
  if (!match && (fact_type == "integer" || fact_type == "number")) {
    const std::optional<double> a = parse_number_text(expected);
    const std::optional<double> b = parse_number_text(*observed);
    match = a && b && *a == *b;
  }
  if (!match && fact_type == "date") {
    const std::optional<CalendarDate> a = parse_typed_date(expected);
    const std::optional<CalendarDate> b = parse_typed_date(*observed);
    match = a && b && *a == *b;
  }
  if (!match) return "disagreed";
  return labels_agree ? "agreed" : "label-mismatch";
}

// A result without a readable verdict keeps its entry, so unfinished comparisons stay in the list.
// `results` is not changed, so the indexes of the kept entries still hold.
void differential_verdict_fields(std::vector<ReviewEntry>& entries,
                                 const std::vector<json::Value>& results) {
  std::erase_if(entries, [&](const ReviewEntry& entry) {
    if (entry.result_index >= results.size()) return false;
    const json::Value* differential = results[entry.result_index].find("differential");
    if (!differential || !differential->is_object()) return false;
    const json::Value* verdict = differential->find("verdict");
    return verdict && verdict->as_string() && *verdict->as_string() == "agreed";
  });
}

// Replaces an earlier `differential` whole, including any verdict in it, so
// differential_verdict_fields will then keep the entry.
void mark_unanswered(std::span<const ReviewEntry> entries, std::vector<json::Value>& results,
                     std::string_view reason) {
  for (const ReviewEntry& entry : entries) {
    if (entry.result_index >= results.size()) continue;
    json::Value::Object* result = results[entry.result_index].as_object();
    if (!result) continue;
    result->insert_or_assign("differential",
                             json::Value(json::Value::Object{{"unanswered", json::Value(reason)}}));
  }
}

// Stops at the first element that is not a string, and the ids gathered so far are lost with the
// exception. Order and duplicates are kept; an empty list gives an empty result.
std::vector<std::string> check_documents_arg(const json::Array& documents, std::string_view path) {
  std::vector<std::string> ids;
  ids.reserve(documents.size());
  for (const json::Value& element : documents) {
    const json::String* id = element.as_string();
    if (!id) {
      throw RecipeError(RecipeErrorKind::Tool,
                        fmt::format("extract: `documents` for {} must list document ids, got {}",
                                    path, json::to_string(element)));
    }
    ids.push_back(id->str());
  }
  return ids;
}

}  // namespace norva::recipe
