/*
 * Turns printed amounts and dates into script values, and gives scripts the host's time. Each
 * member first converts its argument to JSON, then passes it to a reader that answers an empty
 * optional for content it cannot read, which becomes None or, for formatting, the empty text. The
 * three money functions share one magnitude reader, so they accept the same inputs. Modern and
 * legacy tables are built from the same bodies and differ in name and doc text. No state is kept
 * between calls.
 */
#include "norva-dalvo/src/modules/money_time.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <string_view>
#include <utility>

#include "norva-context/src/query.hpp"
#include "norva-dalvo/src/convert.hpp"
#include "norva-dalvo/src/member.hpp"
#include "norva-inference/src/money_text.hpp"
#include "norva-json/src/text.hpp"
#include "norva-recipe/src/values/printed_date.hpp"
#include "norva-recipe/src/values/typed_values.hpp"

namespace norva::dalvo {

namespace {

namespace sl = starlark;
using sl::ParamType;

// Only texts are read: a number or a null gives no date instead of an error.
std::optional<recipe::CalendarDate> full_date_of(const json::Value& value) {
  const json::String* text = value.as_string();
  if (text == nullptr) return std::nullopt;
  return recipe::parse_full_date(text->view());
}

// Counts days from 1970-01-01, which is day 0, so 1970-01-02 is 1 and earlier dates are negative.
// Going through the calendar makes month lengths and leap years come out right in a subtraction.
int64_t day_number(const recipe::CalendarDate& date) {
  namespace ch = std::chrono;
  const ch::sys_days days{ch::year(date.year) / ch::month(date.month) / ch::day(date.day)};
  return days.time_since_epoch().count();
}

sl::Value money_parse(sl::Thread& thread, const sl::Value& raw) {
  const std::optional<double> magnitude = read_magnitude(value_to_json(thread, raw));
  // Tests the optional, not the number, so a printed zero gives 0.0 and not None.
  return magnitude ? sl::new_float(*magnitude) : sl::Value::none();
}

// Returns an integer so that scripts can add amounts without the rounding drift of floats.
sl::Value money_cents(sl::Thread& thread, const sl::Value& raw) {
  const std::optional<int64_t> cents = magnitude_cents(value_to_json(thread, raw));
  return cents ? sl::new_int(sl::heap_of(thread), *cents) : sl::Value::none();
}

// Takes dollars, not cents: 1975.66 gives "$1,975.66", while its cents total 197566 would print as
// "$197,566.00". Unreadable input gives an empty string, so the result is a string either way.
sl::Value money_format(sl::Thread& thread, const sl::Value& amount) {
  return sl::new_string(sl::heap_of(thread), magnitude_money_text(value_to_json(thread, amount)));
}

// norva.time.parse: `partial` is checked before `raw` is read.
sl::Value time_parse(sl::Thread& thread, std::string_view caller, const sl::Value& raw,
                     std::optional<std::string_view> partial) {
  // Exact holds when `partial` is not given, so a date without a day is admitted only when the
  // script names an edge.
  recipe::DateBound bound = recipe::DateBound::Exact;
  if (partial) {
    if (*partial == "start") {
      bound = recipe::DateBound::Start;
    } else if (*partial == "end") {
      bound = recipe::DateBound::End;
    } else {
      // A misspelled edge raises even if `raw` is unreadable, because it is an error in the script
      // and not in the document.
      member_fail(fmt::format("{}: partial must be \"start\" or \"end\", got {}", caller,
                              json::debug_quoted(*partial)));
    }
  }
  const json::Value value = value_to_json(thread, raw);
  const json::String* text = value.as_string();
  // A number such as 2026 is not taken for a year; it gives None like any other value that is not
  // text.
  if (text == nullptr) return sl::Value::none();
  // The bound settles a missing day: "07/2026" with "start" means 2026-07-01, and with "end"
  // 2026-07-31.
  const std::optional<recipe::CalendarDate> date = recipe::parse_printed_date(text->view(), bound);
  if (!date) return sl::Value::none();
  return sl::new_string(sl::heap_of(thread), recipe::calendar_date_text(*date));
}

sl::Value time_between(sl::Thread& thread, const sl::Value& a, const sl::Value& b) {
  // Both sides are converted before either is tested, so a value without a JSON form raises even
  // when the other side is merely unreadable.
  const std::optional<recipe::CalendarDate> first = full_date_of(value_to_json(thread, a));
  const std::optional<recipe::CalendarDate> second = full_date_of(value_to_json(thread, b));
  if (!first || !second) return sl::Value::none();
  // Positive when `a` is the later date: 2026-03-01 against 2026-02-27 gives 2, and swapping them
  // gives -2. Equal dates give 0.
  return sl::new_int(sl::heap_of(thread), day_number(*first) - day_number(*second));
}

sl::Value time_now(sl::Thread& thread) {
  // Asks the run's host instead of the system clock, so the host decides what time a script sees.
  return sl::new_string(sl::heap_of(thread), member_run_state().host->host_now());
}

// A member of one required value parameter `parameter`.
template <class Body>
std::shared_ptr<const sl::NativeSpec> one_value(std::string name, std::string parameter,
                                                std::string_view doc, Body body) {
  // The parameter is declared without a type because the bodies accept numbers as well as texts
  // and sort them out themselves. The body is copied into the lambda, which outlives this call.
  return make_member(
      std::move(name), doc, {required_param(std::move(parameter))},
      [body](sl::Thread& thread, const sl::Arguments& args) { return body(thread, args[0]); });
}

std::shared_ptr<const sl::NativeSpec> parse_date_spec(std::string name, std::string_view doc) {
  // The copy must be taken before `name` is moved. It lets the `partial` message name the member
  // the script really called, "parse_date" or "norva.time.parse".
  std::string caller = name;
  return make_member(std::move(name), doc,
                     {required_param("raw"), optional_param("partial", ParamType::Str)},
                     [caller = std::move(caller)](sl::Thread& thread, const sl::Arguments& args) {
                       std::optional<std::string_view> partial;
                       if (args.given(1)) partial = args.str(1);
                       return time_parse(thread, caller, args[0], partial);
                     });
}

// The parameter order sets the sign of the result, so `a` and `b` must not be swapped here.
std::shared_ptr<const sl::NativeSpec> between_spec(std::string name, std::string_view doc) {
  return make_member(std::move(name), doc, {required_param("a"), required_param("b")},
                     [](sl::Thread& thread, const sl::Arguments& args) {
                       return time_between(thread, args[0], args[1]);
                     });
}

std::shared_ptr<const sl::NativeSpec> now_spec(std::string name, std::string_view doc) {
  return make_member(std::move(name), doc, {},
                     [](sl::Thread& thread, const sl::Arguments&) { return time_now(thread); });
}

}  // namespace

// A number skips the text parser. In a text the percent sign is dropped without scaling, so
// "6.7400%" reads as 6.74 and not 0.0674.
std::optional<double> read_magnitude(const json::Value& raw) {
  if (raw.is_number()) return raw.as_f64();
  const json::String* text = raw.as_string();
  if (text == nullptr) return std::nullopt;
  return recipe::parse_number_text(text->view());
}

// "$1,975.66" reads as 1975.66 and becomes 197566. An empty result can come from either step: the
// text does not read, or its cents do not fit.
std::optional<int64_t> magnitude_cents(const json::Value& raw) {
  const std::optional<double> magnitude = read_magnitude(raw);
  if (!magnitude) return std::nullopt;
  return context::cents_of(*magnitude);
}

// Here an unreadable magnitude ends as an empty string, so a caller that must tell it apart has to
// test for emptiness.
std::string magnitude_money_text(const json::Value& raw) {
  const std::optional<double> magnitude = read_magnitude(raw);
  if (!magnitude) return {};
  return inference::money_text(*magnitude);
}

MemberTable money_member_table() {
  return {
      one_value("norva.math.money.parse", "raw",
                "A printed magnitude \u2014 `\"$1,975.66\"`, `\"6.7400%\"`, `\"1,250\"` \u2014 "
                "as a float, or `None`.\n"
                "For money you sum, use `cents`.",
                money_parse),
      one_value("norva.math.money.cents", "raw",
                "A money magnitude as exact integer cents (`\"$1,975.66\"` \u2192 `197566`), or "
                "`None`.",
                money_cents),
      one_value("norva.math.money.format", "amount",
                "A dollar magnitude as `\"$1,975.66\"`; divide a cents total by 100.0 first.",
                money_format),
  };
}

MemberTable time_member_table() {
  return {
      parse_date_spec("norva.time.parse",
                      "A printed date as `\"YYYY-MM-DD\"`, or `None`. `partial=\"end\"` or "
                      "`\"start\"` admits a\n"
                      "day-less shape (`\"07/2026\"`) by naming the edge it means."),
      between_spec("norva.time.between",
                   "Exact signed day count `a - b`, or `None` when either side is unparseable."),
      now_spec("norva.time.now", "Host time as an ISO-8601 millisecond timestamp."),
  };
}

// Parameter names match those of the modern tables, so a call that passes its arguments by name
// works under either name.
MemberTable money_time_legacy_rows() {
  return {
      one_value("to_number", "raw", "Older name of `norva.math.money.parse(raw)`.", money_parse),
      one_value("to_cents", "raw", "Older name of `norva.math.money.cents(raw)`.", money_cents),
      one_value("format_money", "amount", "Older name of `norva.math.money.format(amount)`.",
                money_format),
      parse_date_spec("parse_date", "Older name of `norva.time.parse(raw, partial=)`."),
      between_spec("date_diff", "Older name of `norva.time.between(a, b)`."),
      now_spec("now", "Older name of `norva.time.now()`."),
  };
}

}  // namespace norva::dalvo
