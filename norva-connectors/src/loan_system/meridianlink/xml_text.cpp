/*
 * Reads values out of XML answers by plain text search, and escapes text for requests. The tag
 * finders share one rule: a name counts only when white space, "/" or ">" follows it, so a search
 * for LOAN passes over LOANS. The element readers take the span from find_start_tag and let
 * element_end count nested elements of the same name up to the matching end tag. Text and
 * attribute values are cut out first and unescaped last; number texts go through a strict grammar
 * check before conversion. Malformed or absent input gives none or a shorter list rather than an
 * exception.
 */
#include "norva-connectors/src/loan_system/meridianlink/xml_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "norva-json/src/text.hpp"
#include "norva-platform/src/ascii_case.hpp"
#include "norva-platform/src/markup_text.hpp"

namespace norva::connectors {

namespace {

// Whether the character that starts at `pos` is white space.
bool white_space_at(std::string_view text, size_t pos) noexcept {
  // `pos` is a copy that next_code_point moves on, so the caller's position stays put; the end of
  // the text counts as no white space.
  if (pos >= text.size()) return false;
  return json::is_unicode_white_space(json::next_code_point(text, pos));
}

// Whether the character that ends just before `pos` is white space.
bool white_space_before(std::string_view text, size_t pos) noexcept {
  if (pos == 0) return false;
  // Steps back over UTF-8 continuation bytes to the lead byte, so white space of several bytes is
  // seen whole: U+00A0 is C2 A0, and the walk goes from A0 to C2 before decoding.
  size_t start = pos - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return white_space_at(text.substr(0, pos), start);
}

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// The element of `name` whose start tag is `tag`, as [tag.begin, end); none when unmatched.
// One walk over the "<" after the tag: an end tag of the name closes one level, a start tag of
// the name that comes first opens one (unless it ends in "/>").
std::optional<size_t> element_end(std::string_view text, std::string_view name, StartTagSpan tag) {
  if (text.substr(tag.begin, tag.end - tag.begin).ends_with("/>")) return tag.end;
  const std::string close = "</" + std::string(name) + ">";
  size_t depth = 1;
  size_t cursor = tag.end;
  // Taking the larger of `cursor` and `at + 1` skips the rest of a tag already counted. For A in
  // "<A><A/><A></A></A>" the depth runs 1, 1, 2, 1, 0, and the position after the last tag is
  // returned.
  for (size_t at = text.find('<', cursor); at != std::string_view::npos;
       at = text.find('<', std::max(cursor, at + 1))) {
    if (text.compare(at, close.size(), close) == 0) {
      cursor = at + close.size();
      if (--depth == 0) return cursor;
      continue;
    }
    if (text.compare(at + 1, name.size(), name) != 0) continue;
    const size_t after = at + 1 + name.size();
    if (after >= text.size()) continue;
    // A longer name that merely begins with `name` opens no level; counting it would leave the
    // depth too high to reach zero.
    if (text[after] != '/' && text[after] != '>' && !white_space_at(text, after)) continue;
    const size_t end = text.find('>', after);
    // No ">" is left, so no end tag either: nothing further can close the element.
    if (end == std::string_view::npos) return std::nullopt;
    cursor = end + 1;
    if (!text.substr(at, end + 1 - at).ends_with("/>")) ++depth;
  }
  return std::nullopt;
}

}  // namespace

std::string xml_escape(std::string_view text) { return platform::escape_markup(text); }

std::string xml_unescape(std::string_view text) { return platform::unescape_markup(text); }

// Works in two passes: the first drops the tags, the second joins the words. A dropped tag leaves
// no space behind, so "one<b>two</b>" gives "onetwo", while "a < b" has no ">" to close it and
// stays "a < b".
std::string xml_plain_text(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  // Once a "<" finds no ">" after it, none after it will: the rest is kept as it stands.
  bool closable = true;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '<' && closable) {
      const size_t close = text.find('>', i);
      if (close != std::string_view::npos) {
        i = close + 1;
        continue;
      }
      closable = false;
    }
    if (text[i] != '>') kept += text[i];
    ++i;
  }
  std::string out;
  out.reserve(kept.size());
  size_t pos = 0;
  while (pos < kept.size()) {
    const size_t word = pos;
    uint32_t cp = json::next_code_point(kept, pos);
    if (json::is_unicode_white_space(cp)) continue;
    // `end` moves by whole code points and stops before the white space, which the outer loop then
    // consumes; no character is split.
    size_t end = pos;
    while (end < kept.size()) {
      size_t next = end;
      cp = json::next_code_point(kept, next);
      if (json::is_unicode_white_space(cp)) break;
      end = next;
    }
    if (!out.empty()) out += ' ';
    out.append(kept, word, end - word);
    pos = end;
  }
  return out;
}

std::optional<std::string> xml_attribute(std::string_view text, std::string_view name) {
  if (name.empty()) return std::nullopt;
  const std::string needle = std::string(name) + "=\"";
  for (size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + 1)) {
    // Passes over a longer attribute name that ends in this one: a search for num must not take
    // the value of app_num, where "_" stands before the match.
    if (at != 0 && !white_space_before(text, at)) continue;
    const size_t start = at + needle.size();
    const size_t end = text.find('"', start);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view value = json::trim_unicode(text.substr(start, end - start));
    // The first properly separated occurrence decides: when it is blank the answer is none, and
    // later occurrences are not tried.
    if (value.empty()) return std::nullopt;
    return xml_unescape(value);
  }
  return std::nullopt;
}

// None covers both an absent attribute and a value that is no 64-bit whole number, such as "12.0".
std::optional<int64_t> xml_integer_attribute(std::string_view text, std::string_view name) {
  const std::optional<std::string> value = xml_attribute(text, name);
  if (!value) return std::nullopt;
  return read_xml_whole_number(*value);
}

std::optional<StartTagSpan> find_start_tag(std::string_view text, std::string_view name,
                                           size_t from) {
  const std::string open = "<" + std::string(name);
  for (size_t at = text.find(open, from); at != std::string_view::npos;
       at = text.find(open, at + 1)) {
    const size_t after = at + open.size();
    // The match reaches the end of the text, so no later match could fit either.
    if (after >= text.size()) return std::nullopt;
    if (text[after] != '/' && text[after] != '>' && !white_space_at(text, after)) continue;
    const size_t close = text.find('>', after);
    if (close == std::string_view::npos) return std::nullopt;
    return StartTagSpan{at, close + 1};
  }
  return std::nullopt;
}

// The view points into `text`, so it is valid only as long as the caller's buffer is; the same
// holds for xml_element and xml_elements.
std::optional<std::string_view> xml_start_tag(std::string_view text, std::string_view name) {
  const std::optional<StartTagSpan> tag = find_start_tag(text, name, 0);
  if (!tag) return std::nullopt;
  return text.substr(tag->begin, tag->end - tag->begin);
}

// The result runs parallel to `names`: entry i belongs to names[i] and stays none when that tag is
// not found. The walk ends early once every name has its position.
std::vector<std::optional<size_t>> first_start_tags(std::string_view text,
                                                    std::span<const std::string_view> names) {
  std::vector<std::optional<size_t>> found(names.size());
  size_t left = names.size();
  // A tag is complete when a ">" follows its name: one at or after the last ">" is not.
  const size_t last_close = text.rfind('>');
  if (last_close == std::string_view::npos) return found;
  // npos is the largest size_t, so `at < last_close` also ends the loop when no "<" is left.
  for (size_t at = text.find('<'); at < last_close && left > 0; at = text.find('<', at + 1)) {
    for (size_t i = 0; i < names.size(); ++i) {
      if (found[i] || text.compare(at + 1, names[i].size(), names[i]) != 0) continue;
      const size_t after = at + 1 + names[i].size();
      if (after >= text.size()) continue;
      if (text[after] != '/' && text[after] != '>' && !white_space_at(text, after)) continue;
      if (after > last_close) continue;
      found[i] = at;
      --left;
    }
  }
  return found;
}

// Only the first start tag is tried; if its element is never closed the result is none, even when
// a later one is complete.
std::optional<std::string_view> xml_element(std::string_view text, std::string_view name) {
  const std::optional<StartTagSpan> tag = find_start_tag(text, name, 0);
  if (!tag) return std::nullopt;
  const std::optional<size_t> end = element_end(text, name, *tag);
  if (!end) return std::nullopt;
  return text.substr(tag->begin, *end - tag->begin);
}

// The search resumes after each whole element, so one nested in another of the same name appears
// only inside the outer one's text. An unclosed element ends the list, and those found before it
// are kept.
std::vector<std::string_view> xml_elements(std::string_view text, std::string_view name) {
  std::vector<std::string_view> elements;
  size_t from = 0;
  while (const std::optional<StartTagSpan> tag = find_start_tag(text, name, from)) {
    const std::optional<size_t> end = element_end(text, name, *tag);
    if (!end) break;
    elements.push_back(text.substr(tag->begin, *end - tag->begin));
    from = *end;
  }
  return elements;
}

std::optional<std::string> xml_element_text(std::string_view text, std::string_view name) {
  const size_t open = text.find("<" + std::string(name));
  if (open == std::string_view::npos) return std::nullopt;
  const size_t inner = text.find('>', open);
  if (inner == std::string_view::npos) return std::nullopt;
  const size_t close = text.find("</" + std::string(name) + ">", inner + 1);
  if (close == std::string_view::npos) return std::nullopt;
  // Tags are stripped before entities are decoded, so that "&lt;b&gt;" comes out as the text "<b>"
  // instead of being dropped as a tag.
  const std::string plain = xml_plain_text(text.substr(inner + 1, close - inner - 1));
  std::string value = xml_unescape(json::trim_unicode(plain));
  if (value.empty()) return std::nullopt;
  return value;
}

// "<X> 1,250.50 </X>" becomes "1250.50" and reads as 1250.5. A child element before the first "</"
// leaves a "<" in the text, which the number grammar refuses.
std::optional<double> xml_number_element(std::string_view text, std::string_view name) {
  const std::string open = "<" + std::string(name) + ">";
  const size_t at = text.find(open);
  if (at == std::string_view::npos) return std::nullopt;
  const size_t start = at + open.size();
  const size_t end = text.find("</", start);
  if (end == std::string_view::npos) return std::nullopt;
  std::string digits;
  for (char c : json::trim_unicode(text.substr(start, end - start))) {
    if (c != ',') digits += c;
  }
  return read_xml_number(digits);
}

std::optional<std::string> read_xml_error(std::string_view answer) {
  const std::optional<StartTagSpan> tag = find_start_tag(answer, "ERROR", 0);
  if (!tag) return std::nullopt;
  const std::optional<std::string> type = xml_attribute(answer.substr(tag->begin), "type");
  const size_t close = answer.find("</ERROR>", tag->begin);
  // In "<ERROR </ERROR>" the start tag runs to the only ">", which puts the end tag inside it;
  // without the second test the length below would wrap around.
  if (close == std::string_view::npos || close < tag->end) return std::nullopt;
  const std::string message =
      xml_unescape(json::trim_unicode(answer.substr(tag->end, close - tag->end)));
  // An element with no text still counts as an error: the message is then empty, or "X: " for type
  // X.
  if (type) return *type + ": " + message;
  return message;
}

std::optional<double> read_xml_number(std::string_view text) {
  std::string_view rest = text;
  bool negative = false;
  // The sign is taken off here because std::from_chars accepts no "+"; it is put back on the
  // result at the end.
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  if (platform::ascii_iequal(rest, "inf") || platform::ascii_iequal(rest, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (platform::ascii_iequal(rest, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // Checks the whole grammar before converting. "1.", ".5" and "1.5e3" pass; ".", "1e" and "12abc"
  // do not. A second sign, as in "+-5", fails because no digit follows the first.
  size_t i = 0;
  size_t whole = 0;
  while (i < rest.size() && is_digit(rest[i])) ++i, ++whole;
  size_t fraction = 0;
  if (i < rest.size() && rest[i] == '.') {
    ++i;
    while (i < rest.size() && is_digit(rest[i])) ++i, ++fraction;
  }
  if (whole + fraction == 0) return std::nullopt;
  if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
    ++i;
    if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) ++i;
    size_t exponent = 0;
    while (i < rest.size() && is_digit(rest[i])) ++i, ++exponent;
    if (exponent == 0) return std::nullopt;
  }
  if (i != rest.size()) return std::nullopt;
  double value = 0;
  const std::from_chars_result read =
      std::from_chars(rest.data(), rest.data() + rest.size(), value);
  // Out of range: what the usual reader gives (infinity, or zero for a value too small).
  if (read.ec == std::errc::result_out_of_range) {
    // std::from_chars leaves `value` untouched when out of range, so strtod decides: "1e999" gives
    // infinity, "1e-999" zero. The copy supplies the terminating null that strtod needs.
    value = std::strtod(std::string(rest).c_str(), nullptr);
  } else if (read.ec != std::errc() || read.ptr != rest.data() + rest.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::optional<int64_t> read_xml_whole_number(std::string_view text) {
  std::string_view digits = text;
  std::string_view unsigned_digits = digits;
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
    unsigned_digits = digits;
  } else if (digits.starts_with('-')) {
    // The minus stays in `digits`, so the lowest 64-bit value, whose magnitude does not fit as a
    // positive number, can still be read.
    unsigned_digits = digits.substr(1);
  }
  // Without this test "+-5" would read as -5, since std::from_chars takes the minus left after the
  // plus is removed.
  if (unsigned_digits.empty() || !is_digit(unsigned_digits[0])) return std::nullopt;
  int64_t value = 0;
  const std::from_chars_result read =
      std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (read.ec != std::errc() || read.ptr != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace norva::connectors
