/*
 * Prepares a control run that shows a reviewer some deliberately wrong values.
 * review_control_setting reads a parity from the environment; review_control_run combines it with
 * a hash of each path to pick the items to alter, and keeps the first mutation that changes the
 * value without changing its value_shape_kind. review_control_plant then records the shown and the
 * actual value in a result object. Nothing is random and the items are only read, so the same
 * items and parity give the same records.
 */
#include "norva-recipe/src/tools/extract_review_control.hpp"

#include <array>

#include <fmt/format.h>

#include "norva-json/src/value.hpp"
#include "norva-recipe/src/values/text_chars.hpp"

namespace norva::recipe {

namespace {

using text_chars::ascii_lower;
using text_chars::is_ascii_alpha;
using text_chars::is_ascii_digit;

bool equals_ascii_case_insensitive(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// Empty text is not a number; review_control_setting relies on this before it reads the last
// digit, for example when the setting is a lone "+".
bool all_ascii_digits(std::string_view text) noexcept {
  if (text.empty()) return false;
  for (char c : text) {
    if (!is_ascii_digit(c)) return false;
  }
  return true;
}

// Letters (Unicode), ASCII digits and white space of a value text.
struct Census {
  size_t letters = 0;
  size_t digits = 0;
  size_t dashes_and_slashes = 0;
  bool white = false;
  bool dollar = false;
};

// Walks whole characters, not bytes, so a letter of several bytes counts once. Each character
// falls into at most one group; other punctuation is passed over.
Census census_of(std::string_view text) noexcept {
  Census census;
  for (size_t at = 0; at < text.size();) {
    const text_chars::Decoded d = text_chars::decode_at(text, at);
    if (d.c < 0x80 && is_ascii_digit(static_cast<char>(d.c))) {
      ++census.digits;
    } else if (text_chars::is_letter(d.c)) {
      ++census.letters;
    } else if (text_chars::is_white(d.c)) {
      census.white = true;
    } else if (d.c == '-' || d.c == '/') {
      ++census.dashes_and_slashes;
    } else if (d.c == '$') {
      census.dollar = true;
    }
    at += d.len;
  }
  return census;
}

// The trimmed text as a year: an optional "+" and exactly four digits.
std::optional<unsigned> year_of(std::string_view text) noexcept {
  // White space around the text and one plus sign are accepted, so " +1999 " gives 1999, while
  // "2,021" and "199" give none.
  std::string_view trimmed = text_chars::trim(text);
  if (!trimmed.empty() && trimmed.front() == '+') trimmed.remove_prefix(1);
  if (trimmed.size() != 4 || !all_ascii_digits(trimmed)) return std::nullopt;
  unsigned year = 0;
  for (char c : trimmed) year = year * 10 + static_cast<unsigned>(c - '0');
  return year;
}

// Moves by three years but turns back near the top: 2097 becomes 2100 and 2099 becomes 2096. A
// year from 1900 to 2100 therefore stays in that range, which keeps its shape kind.
unsigned shifted_year(unsigned year) noexcept { return year >= 2098 ? year - 3 : year + 3; }

// The 64-bit FNV-1a hash, relying on unsigned wrap-around. The cast keeps bytes above 127 from
// being sign-extended, so the result, and with it an item's arm, does not depend on the platform's
// char type.
uint64_t fnv1a(std::string_view bytes) noexcept {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

char look_alike(char c) noexcept {
  static constexpr std::string_view kDigits = "8778965164";  // for 0..9
  if (is_ascii_digit(c)) return kDigits[static_cast<size_t>(c - '0')];
  // The two strings are read in parallel, so they need equal length. Digits turn into digits and
  // letters into letters of the same case, which leaves the counts behind the shape kind as they
  // were.
  static constexpr std::string_view kFrom = "CEFGIJMNOQ";
  static constexpr std::string_view kTo = "GFECLTNMDO";
  const bool lower = c >= 'a' && c <= 'z';
  const char upper = lower ? static_cast<char>(c - 32) : c;
  const size_t at = kFrom.find(upper);
  if (at == std::string_view::npos) return c;
  return lower ? static_cast<char>(kTo[at] + 32) : kTo[at];
}

std::optional<std::string> ocr_confusion(std::string_view value) {
  if (value_shape_kind(value) == ValueShapeKind::DateLike) return std::nullopt;
  const Census census = census_of(value);
  // Letters are altered only in an unbroken text with at least 8 letters and digits, so in
  // ordinary words and phrases only digits change.
  const bool letters_too = !census.white && census.letters + census.digits > 7;
  // Searches from the end and changes just the last eligible character: "12,350" becomes "12,358".
  // Bytes of characters outside ASCII are never eligible, so none is cut apart.
  for (size_t i = value.size(); i-- > 0;) {
    const char c = value[i];
    const bool eligible =
        is_ascii_digit(c) ||
        (letters_too && is_ascii_alpha(c) &&
         std::string_view("CEFGIJMNOQ").find(c >= 'a' ? static_cast<char>(c - 32) : c) !=
             std::string_view::npos);
    if (eligible) {
      std::string candidate(value);
      candidate[i] = look_alike(c);
      return candidate;
    }
  }
  return std::nullopt;
}

// Drops the last digit of the first number's integer part, leaving the rest in place: "$12,500.00"
// becomes "$1,250.00". Dates and years are left alone.
std::optional<std::string> magnitude_shift(std::string_view value) {
  const ValueShapeKind kind = value_shape_kind(value);
  if (kind == ValueShapeKind::DateLike || kind == ValueShapeKind::Year) return std::nullopt;
  size_t start = 0;
  while (start < value.size() && !is_ascii_digit(value[start])) ++start;
  if (start == value.size()) return std::nullopt;
  size_t end = start;
  while (end < value.size() &&
         (is_ascii_digit(value[end]) || value[end] == ',' || value[end] == '.')) {
    ++end;
  }
  while (value[end - 1] == ',' || value[end - 1] == '.') --end;
  const std::string_view run = value.substr(start, end - start);
  const size_t dot = run.find('.');
  // Without a dot, find gives npos and substr takes the whole run as the integer part.
  const std::string_view integer = run.substr(0, dot);
  std::string digits;
  for (char c : integer) {
    if (is_ascii_digit(c)) digits.push_back(c);
  }
  // Three digits are required so that at least two remain after the cut.
  if (digits.size() < 3) return std::nullopt;
  digits.pop_back();
  std::string shifted;
  // The commas are set anew, because losing a digit moves the groups: "12,500" leaves 1250, and
  // with three digits still to come after the 1 the comma goes there, giving "1,250".
  if (integer.find(',') != std::string_view::npos) {
    for (size_t i = 0; i < digits.size(); ++i) {
      if (i > 0 && (digits.size() - i) % 3 == 0) shifted.push_back(',');
      shifted.push_back(digits[i]);
    }
  } else {
    shifted = digits;
  }
  std::string candidate(value.substr(0, start));
  candidate += shifted;
  if (dot != std::string_view::npos) {
    candidate += '.';
    candidate += run.substr(dot + 1);
  }
  candidate += value.substr(end);
  return candidate;
}

std::optional<std::string> cross_field_theft(std::span<const ControlItem> items, size_t index) {
  const std::string& value = items[index].value;
  const ValueShapeKind kind = value_shape_kind(value);
  // Searches outwards for the nearest value of the same kind, the earlier neighbour first: from
  // index 2 the order is 1, 3, 0, 4. An identical text is passed over, since taking it would
  // change nothing.
  for (size_t distance = 1; distance < items.size(); ++distance) {
    for (const bool earlier : {true, false}) {
      // Must come before the subtraction, which would wrap around for an unsigned index.
      if (earlier && distance > index) continue;
      const size_t other = earlier ? index - distance : index + distance;
      if (other >= items.size()) continue;
      const std::string& theirs = items[other].value;
      if (theirs != value && value_shape_kind(theirs) == kind) return theirs;
    }
  }
  return std::nullopt;
}

std::optional<std::string> plausible_fabrication(std::string_view value) {
  const ValueShapeKind kind = value_shape_kind(value);
  if (kind == ValueShapeKind::DateLike) {
    std::optional<size_t> last;
    for (size_t i = 0; i < value.size();) {
      if (!is_ascii_digit(value[i])) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < value.size() && is_ascii_digit(value[j])) ++j;
      // Only a run of exactly four digits can be the year, and the last one in range is used:
      // "03/15/2021" becomes "03/15/2024". A date with a two-digit year gives none.
      if (j - i == 4) {
        const std::optional<unsigned> year = year_of(value.substr(i, 4));
        if (year && *year >= 1900 && *year <= 2100) last = i;
      }
      i = j;
    }
    if (!last) return std::nullopt;
    std::string candidate(value);
    candidate.replace(*last, 4, fmt::format("{}", shifted_year(*year_of(value.substr(*last, 4)))));
    return candidate;
  }
  // year_of cannot be empty here, because the Year kind is only given after it succeeded.
  // Surrounding space and a plus sign are lost.
  if (kind == ValueShapeKind::Year) return fmt::format("{}", shifted_year(*year_of(value)));
  std::string candidate(value);
  bool any = false;
  for (char& c : candidate) {
    if (is_ascii_digit(c)) {
      // Adding 3 modulo 10 changes each digit but not the length: "$480" becomes "$713".
      c = static_cast<char>('0' + (c - '0' + 3) % 10);
      any = true;
    }
  }
  if (!any) return std::nullopt;
  return candidate;
}

}  // namespace

ReviewControlSetting review_control_setting(const platform::Environment& env) {
  const std::optional<std::string> raw = env.get("NORVA_REVIEW_CONTROL");
  if (!raw) return {};
  const std::string_view value = text_chars::trim(*raw);
  if (value.empty()) return {};
  // These words mean off, in any letter case, just like an unset or blank variable. "0" is not
  // among them: it is a number, so it enables the run with parity 0.
  for (std::string_view off : {"no", "off", "false"}) {
    if (equals_ascii_case_insensitive(value, off)) return {};
  }
  const std::string_view digits = value.front() == '+' ? value.substr(1) : value;
  // A decimal number is odd exactly when its last digit is, so "17" gives parity 1, and a number
  // of any length works without overflow.
  if (all_ascii_digits(digits)) {
    return ReviewControlSetting{.enabled = true,
                                .parity = static_cast<unsigned>(digits.back() - '0') & 1U,
                                .numbered = true};
  }
  return ReviewControlSetting{.enabled = true, .parity = 0, .numbered = false};
}

// Isolation is the default. Only "1", "yes" or "true" in lower case ends it; "YES" does not.
bool review_control_isolated(const platform::Environment& env) {
  const std::optional<std::string> raw = env.get("NORVA_REVIEW_CONTROL_SHARED");
  if (!raw) return true;
  const std::string_view value = text_chars::trim(*raw);
  return !(value == "1" || value == "yes" || value == "true");
}

// The order of the tests matters. A dollar sign decides at once, then texts without letters are
// split by dashes, slashes and digits, so "12-34-5678" is DateLike. "1998" is a Year but "1250" a
// Number, being out of range. With letters, a Code needs a digit and at least 8 letters and digits
// together.
ValueShapeKind value_shape_kind(std::string_view text) noexcept {
  const Census census = census_of(text);
  if (census.dollar) return ValueShapeKind::Money;
  if (census.letters == 0) {
    if (census.dashes_and_slashes >= 2 && census.digits > 3) return ValueShapeKind::DateLike;
    if (census.digits == 4) {
      const std::optional<unsigned> year = year_of(text);
      if (year && *year >= 1900 && *year <= 2100) return ValueShapeKind::Year;
    }
    if (census.digits > 0) return ValueShapeKind::Number;
    return ValueShapeKind::Other;
  }
  if (census.digits > 0 && census.letters + census.digits >= 8) return ValueShapeKind::Code;
  return ValueShapeKind::Other;
}

std::string_view mutation_kind_text(MutationKind kind) noexcept {
  switch (kind) {
    case MutationKind::OcrConfusion: return "ocr-confusion";
    case MutationKind::MagnitudeShift: return "magnitude-shift";
    case MutationKind::CrossFieldTheft: return "cross-field-theft";
    case MutationKind::PlausibleFabrication: return "plausible-fabrication";
  }
  return "";
}

std::string_view control_arm_text(ControlArm arm) noexcept {
  switch (arm) {
    case ControlArm::Mutated: return "mutated";
    case ControlArm::Unmutatable: return "unmutatable";
    case ControlArm::Control: return "control";
  }
  return "";
}

std::string_view control_class_text(const ControlRecord& record) noexcept {
  switch (record.arm) {
    case ControlArm::Mutated:
      return record.mutation ? mutation_kind_text(*record.mutation) : "none";
    case ControlArm::Unmutatable: return "unmutatable";
    case ControlArm::Control: return "none";
  }
  return "none";
}

std::optional<std::string> control_mutation(MutationKind kind, std::span<const ControlItem> items,
                                            size_t index) {
  // This check covers cross_field_theft as well, which uses the index without testing it.
  if (index >= items.size()) return std::nullopt;
  const std::string_view value = items[index].value;
  switch (kind) {
    case MutationKind::OcrConfusion: return ocr_confusion(value);
    case MutationKind::MagnitudeShift: return magnitude_shift(value);
    case MutationKind::CrossFieldTheft: return cross_field_theft(items, index);
    case MutationKind::PlausibleFabrication: return plausible_fabrication(value);
  }
  return std::nullopt;
}

std::vector<ControlRecord> review_control_run(std::span<const ControlItem> items, unsigned parity) {
  // The order is part of the result: the hash picks a starting place in this list, so rearranging
  // it changes which mutation an item gets.
  static constexpr std::array<MutationKind, 4> kKinds = {
      MutationKind::OcrConfusion, MutationKind::MagnitudeShift, MutationKind::CrossFieldTheft,
      MutationKind::PlausibleFabrication};
  std::vector<ControlRecord> records;
  records.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const ControlItem& item = items[i];
    ControlRecord record{.path = item.path,
                         .shown = item.value,
                         .arm = ControlArm::Control,
                         .mutation = std::nullopt,
                         .result_index = item.result_index};
    // Only the path is hashed, so a fact lands in the same arm whatever its value or position.
    const uint64_t hash = fnv1a(item.path);
    // Compares the lowest bits: a match leaves the item unchanged as a control. Running again with
    // the other parity swaps the roles.
    if ((hash & 1U) == (parity & 1U)) {
      record.arm = ControlArm::Control;
      records.push_back(std::move(record));
      continue;
    }
    // Holds unless one of the mutations below is accepted; the item then keeps its true value in
    // shown.
    record.arm = ControlArm::Unmutatable;
    const ValueShapeKind kind = value_shape_kind(item.value);
    for (uint64_t k = 0; k < kKinds.size(); ++k) {
      // The start comes from higher bits than the one that chose the arm. From there all four are
      // tried in a circle: a start of 2 gives indexes 2, 3, 0, 1.
      const MutationKind mutation = kKinds[((hash >> 8) + k) % kKinds.size()];
      std::optional<std::string> candidate = control_mutation(mutation, items, i);
      // The altered value must differ yet look like the same kind of value. For "2100" the
      // look-alike gives "2108", which is a Number and no longer a Year, so the next mutation is
      // tried.
      if (candidate && *candidate != item.value && value_shape_kind(*candidate) == kind) {
        record.arm = ControlArm::Mutated;
        record.mutation = mutation;
        record.shown = std::move(*candidate);
        break;
      }
    }
    records.push_back(std::move(record));
  }
  return records;
}

void review_control_plant(json::Value& result, const ControlRecord& record,
                          std::string_view actual_value) {
  json::Value::Object* object = result.as_object();
  // A result that is not an object is left untouched; in an object, an existing "control" member
  // is replaced.
  if (!object) return;
  object->insert_or_assign("control", json::Value(json::Value::Object{
                                          {"arm", json::Value(control_arm_text(record.arm))},
                                          {"class", json::Value(control_class_text(record))},
                                          {"shownToReviewer", json::Value(record.shown)},
                                          {"actualValue", json::Value(actual_value)},
                                      }));
}

}  // namespace norva::recipe
