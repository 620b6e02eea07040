/*
 * Turns printed dates into a CalendarDate, or none when the text fits no known shape.
 * parse_full_date tries a numeric date, then a written month, then a numeric date followed by a
 * time. parse_printed_date starts with that and, when a bound is asked for, also takes a month or
 * a year alone and returns the first or last day of that period. Full dates end in
 * make_calendar_date, which refuses days that do not exist. Both parsers are noexcept and catch
 * what their helpers may throw while allocating.
 */
#include "norva-recipe/src/values/printed_date.hpp"

#include <array>
#include <chrono>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "norva-processing/src/two_digit_year.hpp"
#include "norva-recipe/src/values/text_chars.hpp"

namespace norva::recipe {

namespace {

using text_chars::is_ascii_digit;

bool all_digits(std::string_view text) noexcept {
  // Refusing the empty piece is what rejects a doubled or trailing separator, as in "3//2024".
  if (text.empty()) return false;
  for (char c : text) {
    if (!is_ascii_digit(c)) return false;
  }
  return true;
}

// The value of a piece of ASCII digits, none when it does not fit 32 bits.
std::optional<uint32_t> digits_value(std::string_view text) noexcept {
  if (!all_digits(text)) return std::nullopt;
  // The limit is tested after each digit, so the 64-bit sum cannot overflow however long the text
  // is. 4294967295 is accepted, 4294967296 is not, and leading zeros do no harm.
  uint64_t value = 0;
  for (char c : text) {
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

std::vector<std::string_view> split_at(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(separator, start);
    // The result has at least one piece, and empty pieces are kept: "a//b" gives "a", "" and "b".
    // A length of npos takes the rest of the text.
    pieces.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) return pieces;
    start = at + 1;
  }
}

// The words of `text` with "," and "." read as spaces, split at runs of white space.
std::vector<std::string_view> words_of(std::string_view text, std::string& storage) {
  // The returned words point into `storage`, so the caller must keep it alive and unchanged while
  // using them.
  storage.assign(text);
  for (char& c : storage) {
    // Makes "Mar. 5,2024" split into "Mar", "5" and "2024", even without a space after the comma.
    if (c == ',' || c == '.') c = ' ';
  }
  std::vector<std::string_view> words;
  const std::string_view all(storage);
  size_t at = 0;
  size_t word_start = std::string_view::npos;
  while (at < all.size()) {
    const text_chars::Decoded d = text_chars::decode_at(all, at);
    if (text_chars::is_white(d.c)) {
      if (word_start != std::string_view::npos)
        words.push_back(all.substr(word_start, at - word_start));
      word_start = std::string_view::npos;
    } else if (word_start == std::string_view::npos) {
      word_start = at;
    }
    at += d.len;
  }
  if (word_start != std::string_view::npos) words.push_back(all.substr(word_start));
  return words;
}

// A year piece of month-first shapes: 1 or 2 digits (below 69 is 20xx, else 19xx) or 4.
std::optional<int64_t> short_or_long_year(std::string_view piece) noexcept {
  const std::optional<uint32_t> value = digits_value(piece);
  if (!value) return std::nullopt;
  // Four digits are taken as they stand. "24" becomes 2024 and "75" becomes 1975, while three
  // digits are refused below.
  if (piece.size() == 4) return *value;
  if (piece.size() > 2) return std::nullopt;
  return processing::full_year_of_two_digits(*value);
}

std::optional<CalendarDate> written_month_date(std::string_view text) {
  std::string storage;
  const std::vector<std::string_view> words = words_of(text, storage);
  if (words.size() != 3) return std::nullopt;
  std::optional<unsigned> month = month_from_name(words[0]);
  std::string_view day_word = words[1];
  // "March 5, 2024" has its month first. For "5 March 2024" the first word is no month, so the
  // second is tried and the first becomes the day.
  if (!month) {
    month = month_from_name(words[1]);
    day_word = words[0];
  }
  // A written month needs a four-digit year: "5 Mar 24" gives none. So does "5th March 2024",
  // whose day is not all digits.
  if (!month || words[2].size() != 4) return std::nullopt;
  const std::optional<uint32_t> day = digits_value(day_word);
  const std::optional<uint32_t> year = digits_value(words[2]);
  if (!day || !year) return std::nullopt;
  return make_calendar_date(*year, *month, *day);
}

bool time_of_day(std::string_view time) {
  // "10:30:00.250Z" loses its "Z", then its fraction, and leaves "10:30:00" to be split. Only the
  // shape is tested, since the caller drops the time. An offset such as "+02:00" or an "AM" is
  // refused.
  if (!time.empty() && time.back() == 'Z') time.remove_suffix(1);
  const size_t dot = time.find('.');
  if (dot != std::string_view::npos) {
    if (!all_digits(time.substr(dot + 1))) return false;
    time = time.substr(0, dot);
  }
  const std::vector<std::string_view> pieces = split_at(time, ':');
  if (pieces.size() != 2 && pieces.size() != 3) return false;
  for (std::string_view piece : pieces) {
    if (piece.size() > 2 || !all_digits(piece)) return false;
  }
  return true;
}

std::optional<CalendarDate> date_and_time(std::string_view text) {
  // A space is looked for before "T", so both "2024-03-05 10:30" and "2024-03-05T10:30" are split
  // at the right place.
  size_t at = text.find(' ');
  if (at == std::string_view::npos) at = text.find('T');
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view date = text_chars::trim(text.substr(0, at));
  const std::string_view time = text_chars::trim(text.substr(at + 1));
  if (!time_of_day(time)) return std::nullopt;
  // Only a numeric date may precede a time; "March 5, 2024 10:30" is cut at its first space and
  // fails the time test.
  return parse_numeric_date(date);
}

CalendarDate last_day_of_month(int32_t year, unsigned month) {
  using namespace std::chrono;
  // The calendar works out leap years: February gives 29 for 2024 and 28 for 2023. The month must
  // already be between 1 and 12, as both sources of a year and month ensure.
  const year_month_day_last last{::std::chrono::year{year},
                                 month_day_last{::std::chrono::month{month}}};
  return CalendarDate{year, static_cast<uint8_t>(month),
                      static_cast<uint8_t>(static_cast<unsigned>(last.day()))};
}

// "March 2024", "Sept. 2024": the year and month.
std::optional<std::pair<int32_t, unsigned>> month_and_year(std::string_view text) {
  std::string storage;
  const std::vector<std::string_view> words = words_of(text, storage);
  if (words.size() != 2) return std::nullopt;
  const std::optional<unsigned> month = month_from_name(words[0]);
  // Four digits fit in 32 bits, so digits_value below has a value to dereference.
  if (!month || words[1].size() != 4 || !all_digits(words[1])) return std::nullopt;
  return std::pair{static_cast<int32_t>(*digits_value(words[1])), *month};
}

// "03/2024", "2024-03", "3-24": the year and month.
std::optional<std::pair<int32_t, unsigned>> numeric_month_and_year(std::string_view text) {
  const char separator = text.find('/') != std::string_view::npos ? '/' : '-';
  const std::vector<std::string_view> pieces = split_at(text, separator);
  if (pieces.size() != 2 || !all_digits(pieces[0]) || !all_digits(pieces[1])) return std::nullopt;
  std::optional<int64_t> year;
  std::optional<uint32_t> month;
  // A first piece of four digits is the year, as in "2024-03"; otherwise the month leads, so
  // "3-24" is March 2024.
  if (pieces[0].size() == 4) {
    year = digits_value(pieces[0]);
    month = digits_value(pieces[1]);
  } else {
    month = digits_value(pieces[0]);
    year = short_or_long_year(pieces[1]);
  }
  // The first day exists in each month, so this tests only the ranges of year and month: "13/2024"
  // gives none.
  if (!year || !month || !make_calendar_date(*year, *month, 1)) return std::nullopt;
  return std::pair{static_cast<int32_t>(*year), static_cast<unsigned>(*month)};
}

}  // namespace

std::optional<CalendarDate> make_calendar_date(int64_t year, int64_t month, int64_t day) noexcept {
  // The ranges are tested before the casts, because a parsed piece may be as large as 4294967295
  // and would not survive narrowing to the calendar types.
  if (year < 0 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year{static_cast<int>(year)},
                                         std::chrono::month{static_cast<unsigned>(month)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  // Refuses days within 1 to 31 that the month lacks, such as 30 February or 29 February 2023.
  if (!date.ok()) return std::nullopt;
  return CalendarDate{static_cast<int32_t>(year), static_cast<uint8_t>(month),
                      static_cast<uint8_t>(day)};
}

std::string calendar_date_text(const CalendarDate& date) {
  return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
}

std::optional<unsigned> month_from_name(std::string_view text) noexcept {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "january", "february", "march",     "april",   "may",      "june",
      "july",    "august",   "september", "october", "november", "december"};
  // Nine letters is the length of "september" and also the size of the buffer below, so this test
  // keeps the loop inside it.
  if (text.size() < 3 || text.size() > 9) return std::nullopt;
  char lowered[9];
  for (size_t i = 0; i < text.size(); ++i) {
    if (!text_chars::is_ascii_alpha(text[i])) return std::nullopt;
    lowered[i] = text_chars::ascii_lower(text[i]);
  }
  const std::string_view name(lowered, text.size());
  for (size_t i = 0; i < kMonths.size(); ++i) {
    // A prefix is enough, so "Sept" and "Mar" are found. Three letters tell the months apart, as
    // in "jun" and "jul", so the first match is the only one.
    if (kMonths[i].starts_with(name)) return static_cast<unsigned>(i + 1);
  }
  return std::nullopt;
}

std::optional<CalendarDate> parse_numeric_date(std::string_view text) noexcept {
  // One separator serves the whole text. "3/5-2024" is split at "/" only, gives two pieces and is
  // refused.
  const char separator = text.find('/') != std::string_view::npos ? '/' : '-';
  std::array<std::string_view, 3> pieces;
  size_t count = 0;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(separator, start);
    // Stops at a fourth piece before it is written past the end of the array.
    if (count == 3) return std::nullopt;
    pieces[count++] = text.substr(start, at == std::string_view::npos ? at : at - start);
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  if (count != 3) return std::nullopt;
  for (std::string_view piece : pieces) {
    if (!all_digits(piece)) return std::nullopt;
  }
  if (pieces[0].size() == 4) {
    const auto year = digits_value(pieces[0]);
    const auto month = digits_value(pieces[1]);
    const auto day = digits_value(pieces[2]);
    if (!year || !month || !day) return std::nullopt;
    return make_calendar_date(*year, *month, *day);
  }
  // Without a leading four-digit year the order is month, day, year: "03/04/24" is 2024-03-04.
  // "13/04/2024" gives none and is not read again with the day first.
  const auto month = digits_value(pieces[0]);
  const auto day = digits_value(pieces[1]);
  const auto year = short_or_long_year(pieces[2]);
  if (!year || !month || !day) return std::nullopt;
  return make_calendar_date(*year, *month, *day);
}

std::optional<CalendarDate> parse_full_date(std::string_view text) noexcept {
  try {
    // White space around the text is dropped here once, since the numeric shapes accept nothing
    // but digits and separators.
    const std::string_view trimmed = text_chars::trim(text);
    if (trimmed.empty()) return std::nullopt;
    if (auto date = parse_numeric_date(trimmed)) return date;
    if (auto date = written_month_date(trimmed)) return date;
    return date_and_time(trimmed);
  } catch (...) {  // memory exhaustion: no date rather than an escape from a reader
    return std::nullopt;
  }
}

std::optional<CalendarDate> parse_printed_date(std::string_view text, DateBound bound) noexcept {
  if (auto date = parse_full_date(text)) return date;
  // With an exact bound a text that names no day is not completed to one.
  if (bound == DateBound::Exact) return std::nullopt;
  try {
    const std::string_view trimmed = text_chars::trim(text);
    std::optional<std::pair<int32_t, unsigned>> year_month = month_and_year(trimmed);
    if (!year_month) year_month = numeric_month_and_year(trimmed);
    if (year_month) {
      // "March 2024" gives 2024-03-01 for the start and 2024-03-31 otherwise.
      if (bound == DateBound::Start) {
        return CalendarDate{year_month->first, static_cast<uint8_t>(year_month->second), 1};
      }
      return last_day_of_month(year_month->first, year_month->second);
    }
    // A year alone gets this far because it has neither two words nor a separator. "2024" gives
    // 2024-01-01 for the start and 2024-12-31 otherwise.
    if (trimmed.size() == 4 && all_digits(trimmed)) {
      const auto year = static_cast<int32_t>(*digits_value(trimmed));
      return bound == DateBound::Start ? CalendarDate{year, 1, 1} : CalendarDate{year, 12, 31};
    }
    return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace norva::recipe
