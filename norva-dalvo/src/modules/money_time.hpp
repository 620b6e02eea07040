// Money and dates for scripts: `norva.math.money` (parse, cents, format) reads magnitudes the way
// loan documents print them, and `norva.time` (parse, between, now) reads printed dates. They
// never fail on content they cannot read: they answer None (format the empty text). Only
// argument errors, values without a JSON form and a misused `partial=` raise. The legacy
// globals to_number, to_cents, format_money, parse_date, date_diff and now run the same bodies.
//
// The value functions are pure and may run on any thread; the members run on the evaluating
// thread (`now` asks the run's host for its clock).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "norva-dalvo/src/tree.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::dalvo {

MemberTable money_member_table();  // norva.math.money: parse, cents, format
MemberTable time_member_table();   // norva.time: parse, between, now

// to_number, to_cents, format_money, parse_date, date_diff and now.
MemberTable money_time_legacy_rows();

// A printed magnitude: a number as its double; a text with every space, "$", "%", "," and
// no-break space dropped, read as a decimal number (optional sign, digits with an optional
// point, optional exponent). None for anything else, an empty remainder, text that does not
// read whole, and an infinite result.
std::optional<double> read_magnitude(const json::Value& raw);

// The magnitude in whole cents (halves away from zero on the double product), or none when it
// does not read or falls outside the signed 64-bit range.
std::optional<int64_t> magnitude_cents(const json::Value& raw);

// "$1,975.66", "-$5.00"; the empty text when the magnitude does not read or its cents fall
// outside the signed 64-bit range.
std::string magnitude_money_text(const json::Value& raw);

}  // namespace norva::dalvo
