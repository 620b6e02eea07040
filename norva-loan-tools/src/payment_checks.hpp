// Reading and checking what the payment calculator is given: which numbers were really
// supplied, the terms to quote and the rate for each, whether those rates fit where the model
// said they came from, the amount to finance, the birth date sent for insurance, and the
// caveat that follows a quote.
//
// A numeric argument is a JSON number or a JSON string that, trimmed of white space, reads as a
// decimal floating-point number ("1,500" and "$20" do not). The checks answer an error text,
// which the quote engine writes as "Not run: {}."; the readers never fail. Pure functions; any
// thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "norva-forms/src/field_format.hpp"
#include "norva-json/src/value_fwd.hpp"
#include "norva-loan-tools/src/payment_quote.hpp"

namespace norva::loan_tools {

// The most terms quoted at once, the member-rate ceiling in percent, and the terms quoted when
// the arguments name none.
inline constexpr size_t kMostTerms = 6;
inline constexpr double kMemberRateCeiling = 36;
inline constexpr int64_t kDefaultTerms[] = {36, 48, 60, 72};

struct TermRate {
  int64_t term_months = 0;
  double apr = 0;
  bool operator==(const TermRate&) const = default;
};

// What the rate sheet of a guide chat says: no sheet applies, a sheet is stored but does not
// read, or every APR it posts with whether it is the sample sheet.
struct NoRateSheet {};
struct UnreadableRateSheet {};
struct PostedRateList {
  std::vector<double> aprs;
  bool sample = false;
};
using PostedRates = std::variant<NoRateSheet, UnreadableRateSheet, PostedRateList>;

// Either a value or the error text of a check.
template <class T>
using Checked = std::variant<T, std::string>;

// The number a JSON value holds as defined above (of any sign, maybe not finite), or none.
std::optional<double> numeric_value(const json::Value& value);

// The finite number under `key`, of any sign; none otherwise.
std::optional<double> arg_number(const json::Value& arguments, std::string_view key);
// The number under `key` when it is finite and above zero; 0 otherwise.
double arg_positive_number(const json::Value& arguments, std::string_view key);

// The `term_rates` argument: none or null give an empty list; anything but an array, an element
// without a finite term above zero and a finite APR of zero or more, and one term given two
// rates are refused. Terms are rounded half away from zero; an exact repeat is skipped.
Checked<std::vector<TermRate>> parse_term_rates(const json::Value* term_rates);

// The sample flag of the quote, or the refusal of the first rate the source does not allow:
// `rates` is the `apr` argument, then the APR of each term rate. `posted` is given only in a
// guide chat.
Checked<bool> check_posted_rates(std::optional<RateOrigin> source, const std::vector<double>& rates,
                                 const PostedRates* posted);

// The `term_months` argument (an array, or one value read as a one-element list): numbers above
// zero rounded half away from zero, ascending, without repeats, the six shortest; the rest
// skipped without a word.
std::vector<int64_t> parse_term_months(const json::Value* term_months);

// The terms to quote, ascending, each with its rate (the first term rate of its term, else
// `apr`); the default terms when neither list names one; refused beyond six terms.
Checked<std::vector<TermRate>> check_term_count(const std::vector<int64_t>& terms,
                                                const std::vector<TermRate>& term_rates,
                                                double apr);

// The birth date written "MM/DD/YYYY" or "YYYY-MM-DD" as MM/DD/YYYY, when it lies from 1 January
// 1900 up to `today` (included); none otherwise.
std::optional<std::string> normalize_birth_date(std::string_view text,
                                                std::chrono::year_month_day today);

// The caveat note of a quote at the member's rate or at the sample sheet's rates; none for the
// others.
std::optional<std::string> rate_origin_note(const PaymentResult& result);

// The amount to finance: `amount` when given; else, with a vehicle price, the price plus
// `taxes_and_fees` less `down_payment` less the trade-in equity, never below 0; else none.
// Taxes and the down payment count only when finite and above zero. Either given as a non-blank
// text that does not read as a number refuses the call ("{key} is not a number of dollars (got
// "{text}")"), rather than counting as 0.
Checked<std::optional<double>> financed_amount(std::optional<double> amount,
                                               std::optional<double> vehicle_price,
                                               const json::Value& arguments,
                                               double trade_in_equity);

// `value` with the fewest digits that parse back to it, never in exponent form and with no
// trailing zeros: 6 for 6.0, 5.9, 25000, 0.0000001.
using forms::plain_decimal;

}  // namespace norva::loan_tools
