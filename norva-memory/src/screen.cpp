/*
 * Decides whether a short text may be kept in memory, and returns either its normalized form or
 * the reason for refusing it. The text is normalized first, so that look-alike characters meet the
 * same checks as plain ones. A lower-cased copy and its words then go through a fixed series of
 * content checks, and the first that matches names the reason. The character class comes last and
 * is tested on the copy that keeps its case. Two wrappers narrow the result: one drops the reason,
 * the other throws when the reason is a hard one. The tables are constant and calls share no
 * mutable state of this code.
 */
#include "norva-memory/src/screen.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <vector>

#include "norva-json/src/text.hpp"

namespace norva::memory {

namespace {

// Which ASCII characters a kind may hold once all content checks have passed; in_class gives the
// exact sets.
enum class CharClass : uint8_t { Slug, Prose, Name };

// The limit counts bytes of the normalized text, not characters. A curly apostrophe takes three
// bytes in the input but counts as one, because it has become a plain one by then.
struct KindRow {
  size_t limit;
  CharClass char_class;
};

// Indexed by the numeric value of ScreenKind without a bounds check, so the rows must keep the
// enum's order and a new kind needs its row at the same position.
constexpr std::array<KindRow, 9> kKinds{{
    {512, CharClass::Prose},  // Statement
    {48, CharClass::Name},    // AliasText
    {32, CharClass::Slug},    // Keyword
    {64, CharClass::Slug},    // TopicHint
    {64, CharClass::Slug},    // TopicSlug
    {80, CharClass::Prose},   // TopicTitle
    {160, CharClass::Prose},  // TopicDescription
    {48, CharClass::Slug},    // PatternSlug
    {64, CharClass::Prose},   // PatternLabel
}};

// Indexed by the value of ScreenReason, so the order must follow that enum as well.
constexpr std::array<std::string_view, 11> kReasonNames{
    "empty", "length", "charset", "markup", "digit-run", "masked-identifier",
    "vin",   "email",  "amount",  "date",   "address"};

// These helpers know ASCII only and ignore the locale. Bytes of 0x80 and above are neither digits
// nor letters and are left alone by ascii_lower, so lower-casing byte by byte cannot damage UTF-8.
bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool is_lower(char c) noexcept { return c >= 'a' && c <= 'z'; }
bool is_alpha(char c) noexcept { return is_lower(c) || (c >= 'A' && c <= 'Z'); }
char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Refuses every non-ASCII byte, so an accented letter fails in all classes. Name lacks the comma,
// semicolon, colon, apostrophe and parentheses that Prose allows. The double quote is in no class,
// so a curly one made plain by normalize is still refused.
bool in_class(char c, CharClass cls) noexcept {
  if (static_cast<unsigned char>(c) >= 0x80) return false;
  switch (cls) {
    case CharClass::Slug: return is_lower(c) || is_digit(c) || c == '-';
    case CharClass::Prose:
      return is_alpha(c) || is_digit(c) || c == ' ' ||
             std::string_view(".,;:'()-/&%").find(c) != std::string_view::npos;
    case CharClass::Name:
      return is_alpha(c) || is_digit(c) || c == ' ' ||
             std::string_view(".-/&%").find(c) != std::string_view::npos;
  }
  return false;
}

void append_utf8(std::string& out, char32_t c) {
  char buffer[4];
  int32_t length = 0;
  UBool error = false;
  // The macro sets error for a value that has no UTF-8 form, such as a surrogate, and nothing is
  // then appended.
  U8_APPEND(reinterpret_cast<uint8_t*>(buffer), length, 4, static_cast<UChar32>(c), error);
  if (!error) out.append(buffer, static_cast<size_t>(length));
}

// Decodes valid UTF-8 into code points.
std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  int32_t i = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  while (i < length) {
    UChar32 c = 0;
    // U8_NEXT moves i forward itself and gives a negative value for an ill-formed sequence, which
    // becomes U+FFFD below, so the loop ends on bad input too.
    U8_NEXT(bytes, i, length, c);
    out.push_back(static_cast<char32_t>(c < 0 ? 0xFFFD : c));
  }
  return out;
}

// NFKC, typographic quotes and dashes made plain, Unicode white space trimmed at both ends.
std::string normalize(std::string_view text) {
  // NFKC runs first because it folds full-width digits and letters to ASCII and the no-break space
  // to a plain space. The digit and word checks would otherwise miss them.
  std::vector<char32_t> points = code_points(nfkc_normalize(text));
  for (char32_t& c : points) {
    if (c == 0x2018 || c == 0x2019)
      c = '\'';
    else if (c == 0x201C || c == 0x201D)
      c = '"';
    else if (c >= 0x2010 && c <= 0x2015)
      c = '-';
  }
  auto first =
      std::find_if(points.begin(), points.end(), [](char32_t c) { return !is_unicode_space(c); });
  // The backward search stops at first. For a text of white space alone both ends meet at the end
  // of points, and the result is empty.
  auto last = std::find_if(points.rbegin(), std::make_reverse_iterator(first),
                           [](char32_t c) { return !is_unicode_space(c); });
  std::string out;
  for (auto it = first; it != last.base(); ++it) append_utf8(out, *it);
  return out;
}

// Expects lower-cased text, since the needles are lower case. They are found anywhere, also inside
// a word: "superuser:" contains "user:" and counts.
bool has_markup(std::string_view lower) {
  if (lower.find_first_of("<>`\n\r") != std::string_view::npos) return true;
  for (std::string_view needle : {"://", "www.", "](", "system:", "user:", "assistant:"}) {
    if (lower.find(needle) != std::string_view::npos) return true;
  }
  return false;
}

// The words of the lower-cased text: split on Unicode white space, punctuation stripped from both
// ends, empty pieces dropped.
std::vector<std::string> split_words(std::string_view lower) {
  constexpr std::string_view kStrip = ".,;:'()\"!?";
  std::vector<std::string> words;
  std::string current;
  // Ends the current word. Punctuation inside it stays, so "(p.o." becomes "p.o", and a piece made
  // of punctuation alone adds nothing. The call after the loop is needed for the last word, which
  // no space follows.
  auto flush = [&] {
    const size_t begin = current.find_first_not_of(kStrip);
    if (begin != std::string::npos) {
      const size_t end = current.find_last_not_of(kStrip);
      words.push_back(current.substr(begin, end - begin + 1));
    }
    current.clear();
  };
  for (char32_t c : code_points(lower)) {
    if (is_unicode_space(c)) {
      flush();
    } else {
      append_utf8(current, c);
    }
  }
  flush();
  return words;
}

// Looks for five digits that are adjacent or parted by single separators. In "12-345" the dash has
// a digit on both sides, so the count goes on from 2 to 5 and matches. In "12 - 345" the first
// space is followed by a dash, the count restarts, and only 3 is reached.
bool digit_run(std::string_view lower) {
  constexpr std::string_view kSeparators = " -./_,";
  int count = 0;
  for (size_t i = 0; i < lower.size(); ++i) {
    const char c = lower[i];
    if (is_digit(c)) {
      if (++count >= 5) return true;
    } else if (kSeparators.find(c) != std::string_view::npos && i > 0 && is_digit(lower[i - 1]) &&
               i + 1 < lower.size() && is_digit(lower[i + 1])) {
      // A single separator between two digits keeps the run.
    } else {
      count = 0;
    }
  }
  return false;
}

size_t digit_count(std::string_view word) {
  return static_cast<size_t>(std::count_if(word.begin(), word.end(), is_digit));
}

// Tells if a piece announces an account or card number. It may be a marker itself, a marker with
// digits attached ("x1234", "last4"), hold "#" or "**", or begin with "acct" or "account". The
// last rule also takes in words such as "accounting".
bool is_marker_piece(std::string_view piece) {
  constexpr std::array<std::string_view, 6> kMarkers{"#", "x", "acct", "last", "ending", "account"};
  auto named = [&](std::string_view p) {
    return std::find(kMarkers.begin(), kMarkers.end(), p) != kMarkers.end();
  };
  if (named(piece)) return true;
  std::string_view trimmed = piece;
  while (!trimmed.empty() && is_digit(trimmed.back())) trimmed.remove_suffix(1);
  if (trimmed.size() != piece.size() && named(trimmed)) return true;
  return piece.find('#') != std::string_view::npos || piece.find("**") != std::string_view::npos ||
         piece.starts_with("acct") || piece.starts_with("account");
}

bool is_marker(std::string_view word) {
  if (is_marker_piece(word)) return true;
  size_t start = 0;
  while (true) {
    // Each part between dashes is tested too, so "card-x1234" matches through "x1234". When no
    // dash is left, dash - start is a very large count, which substr cuts to the end of the word.
    const size_t dash = word.find('-', start);
    if (is_marker_piece(word.substr(start, dash - start))) return true;
    if (dash == std::string_view::npos) return false;
    start = dash + 1;
  }
}

bool masked_identifier(const std::vector<std::string>& words) {
  const auto n = static_cast<std::ptrdiff_t>(words.size());
  for (std::ptrdiff_t k = 0; k < n; ++k) {
    if (!is_marker(words[static_cast<size_t>(k)])) continue;
    // Looks up to three words to either side, the marker itself included. In "card ending in 4321"
    // the marker is word 1 and word 3 holds four digits, so it matches. The digits must stand in
    // one word; they are not added up. The signed index lets k - 3 fall below zero before it is
    // clamped.
    for (std::ptrdiff_t j = std::max<std::ptrdiff_t>(0, k - 3); j <= std::min(n - 1, k + 3); ++j) {
      if (digit_count(words[static_cast<size_t>(j)]) >= 4) return true;
    }
  }
  return false;
}

// Matches a word of exactly 17 ASCII letters and digits that has at least one of each and none of
// i, o and q, which vehicle identification numbers do not use.
bool vin(const std::vector<std::string>& words) {
  for (const std::string& w : words) {
    if (w.size() != 17) continue;
    bool digit = false;
    bool letter = false;
    bool ok = true;
    for (char c : w) {
      if (is_digit(c)) {
        digit = true;
      } else if (is_alpha(c)) {
        letter = true;
        const char l = ascii_lower(c);
        if (l == 'i' || l == 'o' || l == 'q') ok = false;
      } else {
        ok = false;
      }
    }
    if (ok && digit && letter) return true;
  }
  return false;
}

// Judges only what follows the "@": a domain with a dot inside and no empty piece. Trailing dots
// are removed first, so an address at the end of a sentence still matches, while "a@b." is left
// with "b" and does not. Each further "@" is tried in turn.
bool email(std::string_view lower) {
  for (size_t at = lower.find('@'); at != std::string_view::npos; at = lower.find('@', at + 1)) {
    size_t end = at + 1;
    while (end < lower.size() &&
           (is_lower(lower[end]) || is_digit(lower[end]) || lower[end] == '-' || lower[end] == '.'))
      ++end;
    std::string_view domain = lower.substr(at + 1, end - at - 1);
    while (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
    if (domain.empty() || domain.find('.') == std::string_view::npos) continue;
    bool empty_piece = domain.front() == '.' || domain.find("..") != std::string_view::npos;
    if (!empty_piece) return true;
  }
  return false;
}

template <size_t N>
bool one_of(std::string_view word, const std::array<std::string_view, N>& table) {
  return std::find(table.begin(), table.end(), word) != table.end();
}

bool number_text(std::string_view word) {
  return !word.empty() && is_digit(word.front()) &&
         word.find_first_not_of("0123456789,.") == std::string_view::npos;
}

bool amount(std::string_view lower, const std::vector<std::string>& words) {
  // A currency cue counts only with a digit directly after it, as in "$5" or "usd20", and it is
  // searched in the whole text, not word by word.
  for (std::string_view cue : {"$", "usd", "eur", "gbp", "cad"}) {
    for (size_t at = lower.find(cue); at != std::string_view::npos; at = lower.find(cue, at + 1)) {
      const size_t next = at + cue.size();
      if (next < lower.size() && is_digit(lower[next])) return true;
    }
  }
  constexpr std::array<std::string_view, 4> kSuffixes{"k", "mm", "million", "billion"};
  constexpr std::array<std::string_view, 6> kAfterNumber{"k",       "mm",      "million",
                                                         "billion", "dollars", "thousand"};
  constexpr std::array<std::string_view, 28> kNumberWords{
      "a",        "one",     "two",     "three",     "four",     "five",     "six",
      "seven",    "eight",   "nine",    "ten",       "eleven",   "twelve",   "thirteen",
      "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen", "twenty",
      "thirty",   "forty",   "fifty",   "sixty",     "seventy",  "eighty",   "ninety"};
  constexpr std::array<std::string_view, 5> kScales{"hundred", "thousand", "million", "billion",
                                                    "dollars"};
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string_view w = words[i];
    const bool has_next = i + 1 < words.size();
    if (!w.empty() && is_digit(w.front())) {
      // Splits a word such as "3.5mm" into its number and the rest, here "mm", which must equal a
      // suffix exactly; "12kg" leaves "kg" and does not match.
      const size_t rest = w.find_first_not_of("0123456789,.");
      if (rest != std::string_view::npos && one_of(w.substr(rest), kSuffixes)) return true;
    }
    // Covers a number and its unit as two words, such as "20 dollars". The word must be numeric
    // throughout, so "12k" is left to the test above.
    if (number_text(w) && has_next && one_of(std::string_view(words[i + 1]), kAfterNumber))
      return true;
    // "a" is a number word that never makes a cue on its own ("a thousand" passes).
    if (w != "a" && one_of(w, kNumberWords) && has_next &&
        one_of(std::string_view(words[i + 1]), kScales))
      return true;
  }
  return false;
}

// Tests the shape only, with no range for day or month. "5/12" matches by its slash, while "3.5"
// does not, because two pieces without a slash need four digits in the first. Three pieces match
// as "5/12/24" does, and an empty or non-digit piece rules the word out.
bool numeric_date(std::string_view w) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    const size_t cut = w.find_first_of("/-.", start);
    pieces.push_back(w.substr(start, cut - start));
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  for (std::string_view p : pieces) {
    if (p.empty() || p.find_first_not_of("0123456789") != std::string_view::npos) return false;
  }
  const bool slash = w.find('/') != std::string_view::npos;
  if (pieces.size() == 2) {
    if (slash) return pieces[0].size() <= 2 && pieces[1].size() <= 2;
    return pieces[0].size() == 4 && pieces[1].size() <= 2;
  }
  if (pieces.size() == 3)
    return pieces[0].size() <= 4 && pieces[1].size() <= 2 && pieces[2].size() <= 4;
  return false;
}

bool date(const std::vector<std::string>& words) {
  constexpr std::array<std::string_view, 24> kMonths{
      "jan",      "feb",   "mar",   "apr",    "may",       "jun",     "jul",      "aug",
      "sep",      "oct",   "nov",   "dec",    "june",      "july",    "sept",     "january",
      "february", "march", "april", "august", "september", "october", "november", "december"};
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string_view w = words[i];
    // The length test makes w[1] and the suffix cut valid. "3rd" has one digit and "21st" two, and
    // what remains must be an ordinal ending.
    if ((w.size() == 3 || w.size() == 4) && is_digit(w[0])) {
      const size_t digits = is_digit(w[1]) ? 2 : 1;
      const std::string_view suffix = w.substr(digits);
      if (suffix == "st" || suffix == "nd" || suffix == "rd" || suffix == "th") return true;
    }
    if (numeric_date(w)) return true;
    // A month name alone passes, since "may" and "march" are also ordinary words; it takes a
    // following word that starts with a digit, as in "may 5".
    if (one_of(w, kMonths) && i + 1 < words.size() && !words[i + 1].empty() &&
        is_digit(words[i + 1].front()))
      return true;
  }
  return false;
}

bool address(std::string_view lower, const std::vector<std::string>& words) {
  for (std::string_view box : {"po box", "p.o. box", "p o box"}) {
    if (lower.find(box) != std::string_view::npos) return true;
  }
  constexpr std::array<std::string_view, 26> kStreets{
      "st",      "street", "ave",   "avenue", "rd",     "road", "blvd",    "boulevard", "dr",
      "drive",   "ln",     "lane",  "ct",     "court",  "way",  "hwy",     "highway",   "pkwy",
      "parkway", "pl",     "place", "cir",    "circle", "ter",  "terrace", "trl"};
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string_view w = words[i];
    if (w.empty() || w.size() > 6 || w.find_first_not_of("0123456789") != std::string_view::npos)
      continue;
    // Starts two words after the number, so at least one word must stand between it and the street
    // word. "12 north main st" matches at the third word after 12; "5 way" does not.
    for (size_t j = i + 2; j <= i + 4 && j < words.size(); ++j) {
      if (one_of(std::string_view(words[j]), kStreets)) return true;
    }
  }
  return false;
}

}  // namespace

std::string_view screen_reason_name(ScreenReason reason) noexcept {
  return kReasonNames[static_cast<size_t>(reason)];
}

// Relies on the enum's order: empty, length and charset come before Markup and are soft, and
// Markup and all after it are hard. A new soft reason has to be placed before Markup.
bool is_hard_reason(ScreenReason reason) noexcept {
  return static_cast<uint8_t>(reason) >= static_cast<uint8_t>(ScreenReason::Markup);
}

size_t screen_limit(ScreenKind kind) noexcept { return kKinds[static_cast<size_t>(kind)].limit; }

bool is_unicode_space(char32_t c) noexcept { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

// If ICU reports a failure the text comes back as it was given, so a caller cannot tell that case
// from a text already in normal form. The normalizer instance belongs to ICU and must not be
// deleted.
std::string nfkc_normalize(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status) || nfkc == nullptr) return std::string(text);
  const icu::UnicodeString source = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  const icu::UnicodeString normal = nfkc->normalize(source, status);
  if (U_FAILURE(status)) return std::string(text);
  std::string out;
  normal.toUTF8String(out);
  return out;
}

ScreenResult screen_memory_text(std::string_view text, ScreenKind kind) {
  // Comes first because the decoding below expects valid UTF-8. Broken input is refused as a
  // charset matter, which is a soft reason.
  if (!json::is_valid_utf8(text)) return ScreenReason::Charset;
  std::string n = normalize(text);
  if (n.empty()) return ScreenReason::Empty;
  std::string lower = n;
  std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
  const KindRow& row = kKinds[static_cast<size_t>(kind)];

  // Stands before the length check, so an overlong text with a link in it is still a hard refusal.
  if (has_markup(lower)) return ScreenReason::Markup;
  if (n.size() > row.limit) return ScreenReason::Length;
  // The content checks run before the character class, so that member data is reported as what
  // it is (a hard refusal) even when it also holds a character the kind does not allow.
  const std::vector<std::string> words = split_words(lower);
  // The order decides which reason is reported. "2024-05" has six digits across one dash, so it is
  // named a digit run and not a date.
  if (digit_run(lower)) return ScreenReason::DigitRun;
  if (masked_identifier(words)) return ScreenReason::MaskedIdentifier;
  if (vin(words)) return ScreenReason::Vin;
  if (email(lower)) return ScreenReason::Email;
  if (amount(lower, words)) return ScreenReason::Amount;
  if (date(words)) return ScreenReason::Date;
  if (address(lower, words)) return ScreenReason::Address;
  // Tests n and not the lower-cased copy, so upper case fails for a Slug kind. The text returned
  // is the normalized one, which may differ from the input.
  if (!std::all_of(n.begin(), n.end(), [&](char c) { return in_class(c, row.char_class); }))
    return ScreenReason::Charset;
  return n;
}

// For callers that need the accepted text but not the reason: every refusal, hard or soft, gives
// none.
std::optional<std::string> screened_text(std::string_view text, ScreenKind kind) {
  ScreenResult result = screen_memory_text(text, kind);
  if (auto* accepted = std::get_if<std::string>(&result)) return std::move(*accepted);
  return std::nullopt;
}

// Lower-cases before screening, so "Oil-Change" can pass a Slug kind as "oil-change". A soft
// refusal gives none, so the caller can drop that tag alone, while a hard one throws
// MemoryScreenError and interrupts the caller.
std::optional<std::string> screen_tag(std::string_view text, ScreenKind kind) {
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), ascii_lower);
  ScreenResult result = screen_memory_text(lowered, kind);
  if (auto* accepted = std::get_if<std::string>(&result)) return std::move(*accepted);
  const ScreenReason reason = std::get<ScreenReason>(result);
  if (is_hard_reason(reason)) throw MemoryScreenError(reason);
  return std::nullopt;
}

}  // namespace norva::memory
