// Reading dates in the forms documents use (`03/05/2024`, `2024-03-05`, `March 5, 2024`,
// `5 Mar. 2024`, `2024-03-05T10:15:00Z`) and the partial ones (`March 2024`, `03/2024`, `2024`).
//
// Every reader answers a calendar date or none: text that matches no shape, an impossible date
// (February 30, month 13) and numbers too large for their piece all give none. Nothing throws.
// Pure functions; any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norva::recipe {

// A proleptic Gregorian date that exists in the calendar.
struct CalendarDate {
  int32_t year = 1970;
  uint8_t month = 1;  // 1-12
  uint8_t day = 1;    // 1-31
  friend auto operator<=>(const CalendarDate&, const CalendarDate&) = default;
};

// The date of (year, month, day), or none when they do not form a real date.
std::optional<CalendarDate> make_calendar_date(int64_t year, int64_t month, int64_t day) noexcept;

// "YYYY-MM-DD": the year zero-padded to four digits, month and day to two.
std::string calendar_date_text(const CalendarDate& date);

// How a partial date (a month, a year) is widened: not at all, to the first day of its period,
// or to the last.
enum class DateBound : uint8_t { Exact, Start, End };

// The month (1-12) whose English name begins with `text` (ASCII, any case, 3 to 9 letters):
// "mar", "Sept" and "september" are months; "ma" and "mai" are not.
std::optional<unsigned> month_from_name(std::string_view text) noexcept;

// Three pieces of ASCII digits split at "/" (when the text holds one) or "-": year-month-day
// when the first piece has four characters, else month-day-year with a year of 1, 2 or 4
// digits (two-digit years below 69 are 20xx, the others 19xx). The text is already trimmed.
std::optional<CalendarDate> parse_numeric_date(std::string_view text) noexcept;

// Every full-date shape: numeric, written month ("March 5, 2024", "5 Mar. 2024"), and a
// numeric date followed by a time ("2024-03-05T10:15:00Z", "03/05/2024 9:05:07.123").
std::optional<CalendarDate> parse_full_date(std::string_view text) noexcept;

// A full date whatever the bound; else, unless the bound is Exact, "March 2024", "03/2024",
// "2024-03" or "2024" widened to the first or last day of that month or year.
std::optional<CalendarDate> parse_printed_date(std::string_view text, DateBound bound) noexcept;

}  // namespace norva::recipe
