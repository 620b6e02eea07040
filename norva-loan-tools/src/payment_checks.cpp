/*
 * Turns loosely typed JSON arguments into checked numbers, terms and rates for a payment quote.
 * Argument numbers are read through numeric_value, so a number and its text form are treated
 * alike. Readers drop what they cannot use, while checks return a Checked variant whose string
 * side is the refusal. parse_term_months and parse_term_rates produce the two lists that
 * check_term_count merges into the final table of terms and rates. The only thing the functions
 * share is the constant wording in Texts.
 */
#include "norva-loan-tools/src/payment_checks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "norva-forms/src/field_format.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::loan_tools {

namespace {

// Texts with {} placeholders are filled through fmt::runtime, which skips the compile-time check,
// so placeholders and arguments must be kept in step by hand. The braces in kNotList are plain
// text: it is returned as it stands and must not be used as a format.
struct Texts {
  static constexpr std::string_view kNotList = "term_rates must be a list of {term_months, apr}";
  static constexpr std::string_view kBadTermRate =
      "each term_rates item needs term_months above 0 and an apr of 0 or more; got ";
  static constexpr std::string_view kTwoRates = "term_rates gives {} months two rates";
  static constexpr std::string_view kNoSource =
      "say where the rate comes from: rate_source \"member\" for a rate given for this member, "
      "or \"sheet\" for a posted rate taken from lookup_rates";
  static constexpr std::string_view kNoSheet =
      "no readable rate sheet is posted for this chat, so a sheet rate cannot be checked; use "
      "rate_source \"member\" for the member's own rate";
  static constexpr std::string_view kNotPosted =
      "{}% is not a posted rate. Take sheet rates from lookup_rates";
  // The two halves enclose the ceiling, after the refused rate: "40% is outside the member-rate
  // range of 0 to 36%; give apr ...".
  static constexpr std::string_view kMemberRateOpen = " is outside the member-rate range of 0 to ";
  static constexpr std::string_view kMemberRateClose =
      "%; give apr and term_rates as percents, such as 5.9";
  static constexpr std::string_view kTooManyTerms = "at most {} terms can be quoted at once";
  static constexpr std::string_view kMemberNote =
      "These figures use the rate given for this member, not a rate the credit union has "
      "offered; say so when you share them.";
  static constexpr std::string_view kSampleNote =
      "These figures use the sample rate sheet, not the credit union's own pricing; say so when "
      "you share them.";
  static constexpr std::string_view kNotDollars = "{} is not a number of dollars (got \"{}\")";
};

std::optional<double> finite(std::optional<double> v) {
  if (v && std::isfinite(*v)) return v;
  return std::nullopt;
}

// Null for a missing key and for a value that is no object, so a bare 60 inside term_rates ends in
// the ordinary refusal of that element.
const json::Value* member(const json::Value& object, std::string_view key) {
  return object.is_object() ? object.find(key) : nullptr;
}

// A whole number of months, rounded half away from zero; none beyond 64 bits.
std::optional<int64_t> rounded_months(double months) {
  const double r = std::round(months);
  // The bound lies just under the largest int64_t, about 9.223e18, because casting a double beyond
  // it is undefined. Only the upper end is tested, as both callers pass months above zero. The
  // negated form also stops NaN.
  if (!(r < 9.2e18)) return std::nullopt;
  return static_cast<int64_t>(r);
}

// The date of a text written month/day/year ("02/03/1980", "2/3/1980"): one or two digits of
// month and day, four of year.
std::optional<std::chrono::year_month_day> us_date(std::string_view text) {
  // Filled in the order month, day, year; digits counts the current part and starts again at each
  // slash.
  int parts[3] = {0, 0, 0};
  size_t part = 0;
  size_t digits = 0;
  for (const char c : text) {
    if (c == '/') {
      // A slash must follow a digit and can end only the month or the day, which refuses
      // "/3/1980", "2//1980" and a third slash.
      if (digits == 0 || part == 2) return std::nullopt;
      ++part;
      digits = 0;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    // The cap also keeps the parts at 99 or 9999 at most, so neither the int nor the chrono types
    // can overflow.
    if (++digits > (part == 2 ? 4u : 2u)) return std::nullopt;
    parts[part] = parts[part] * 10 + (c - '0');
  }
  if (part != 2 || digits != 4) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(parts[2]),
                                         std::chrono::month(static_cast<unsigned>(parts[0])),
                                         std::chrono::day(static_cast<unsigned>(parts[1]))};
  // Catches what the digit counts let through, such as 13/01/1980 or 02/30/1980.
  if (!date.ok()) return std::nullopt;
  return date;
}

}  // namespace

std::optional<double> numeric_value(const json::Value& value) {
  if (value.is_number()) return value.as_f64();
  if (const json::String* text = value.as_string()) {
    const std::string_view trimmed = json::trim_unicode(text->view());
    if (trimmed.empty()) return std::nullopt;
    return forms::read_decimal(trimmed);
  }
  // Booleans, null, arrays and objects hold no number.
  return std::nullopt;
}

std::optional<double> arg_number(const json::Value& arguments, std::string_view key) {
  const json::Value* v = member(arguments, key);
  return v != nullptr ? finite(numeric_value(*v)) : std::nullopt;
}

double arg_positive_number(const json::Value& arguments, std::string_view key) {
  const std::optional<double> v = arg_number(arguments, key);
  // Missing, unreadable, negative and zero all become 0; a caller that has to tell them apart
  // needs arg_number.
  return v && *v > 0 ? *v : 0;
}

Checked<std::vector<TermRate>> parse_term_rates(const json::Value* term_rates) {
  std::vector<TermRate> out;
  if (term_rates == nullptr || term_rates->is_null()) return out;
  const json::Array* items = term_rates->as_array();
  if (items == nullptr) return std::string(Texts::kNotList);
  for (const json::Value& item : *items) {
    const json::Value* months_value = member(item, "term_months");
    const json::Value* apr_value = member(item, "apr");
    const std::optional<double> months =
        months_value != nullptr ? finite(numeric_value(*months_value)) : std::nullopt;
    const std::optional<double> apr =
        apr_value != nullptr ? finite(numeric_value(*apr_value)) : std::nullopt;
    const std::optional<int64_t> term =
        months && *months > 0 ? rounded_months(*months) : std::nullopt;
    // The term is empty when the months are unreadable, not above zero or too large for
    // rounded_months. All of these refuse the whole list, with the element's JSON in the text.
    if (!term || !apr || *apr < 0) {
      return std::string(Texts::kBadTermRate) + json::to_string(item);
    }
    // Repeats are looked for after rounding, so 60 and 60.2 are one term: the second is skipped at
    // the same APR and refuses the list at another. The result thus holds a term at most once.
    const auto earlier = std::find_if(out.begin(), out.end(),
                                      [&](const TermRate& r) { return r.term_months == *term; });
    if (earlier != out.end()) {
      if (earlier->apr == *apr) continue;
      return fmt::format(fmt::runtime(Texts::kTwoRates), *term);
    }
    out.push_back({*term, *apr});
  }
  return out;
}

Checked<bool> check_posted_rates(std::optional<RateOrigin> source, const std::vector<double>& rates,
                                 const PostedRates* posted) {
  // A missing source is refused only when posted is given; otherwise the rates go through untested
  // and the quote is not marked as sample.
  if (!source) {
    if (posted != nullptr) return std::string(Texts::kNoSource);
    return false;
  }
  if (*source == RateOrigin::Sheet) {
    if (posted == nullptr) return false;
    // get_if gives null for NoRateSheet and UnreadableRateSheet alike, so both end in the same
    // refusal.
    const PostedRateList* list = std::get_if<PostedRateList>(posted);
    if (list == nullptr) return std::string(Texts::kNoSheet);
    for (const double rate : rates) {
      if (!forms::matches_allowed_number(list->aprs, rate)) {
        return fmt::format(fmt::runtime(Texts::kNotPosted), plain_decimal(rate));
      }
    }
    return list->sample;
  }
  for (const double rate : rates) {
    // Written as a negated range so that NaN, which fails both comparisons, is refused. Both 0 and
    // the ceiling itself are allowed.
    if (!(rate >= 0 && rate <= kMemberRateCeiling)) {
      return fmt::format("{}%{}{}{}", plain_decimal(rate), Texts::kMemberRateOpen,
                         plain_decimal(kMemberRateCeiling), Texts::kMemberRateClose);
    }
  }
  return false;
}

std::vector<int64_t> parse_term_months(const json::Value* term_months) {
  std::vector<int64_t> out;
  if (term_months == nullptr) return out;
  // An unusable entry is skipped and the others still count. Rounding here, before the repeats are
  // removed, makes 59.6 and 60 one term.
  const auto take = [&](const json::Value& v) {
    const std::optional<double> months = finite(numeric_value(v));
    if (!months || *months <= 0) return;
    if (const std::optional<int64_t> term = rounded_months(*months)) out.push_back(*term);
  };
  if (const json::Array* items = term_months->as_array()) {
    for (const json::Value& item : *items) take(item);
  } else {
    take(*term_months);
  }
  // unique removes only neighbours, so the sort must come first. It also decides what the cut
  // keeps: 84, 24, 36, 48, 60, 72 and 96 become 24 to 84.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  if (out.size() > kMostTerms) out.resize(kMostTerms);
  return out;
}

Checked<std::vector<TermRate>> check_term_count(const std::vector<int64_t>& terms,
                                                const std::vector<TermRate>& term_rates,
                                                double apr) {
  std::vector<int64_t> all;
  // The defaults need both lists empty: a term rate for 84 months alone quotes 84 and none of the
  // defaults.
  if (terms.empty() && term_rates.empty()) {
    all.assign(std::begin(kDefaultTerms), std::end(kDefaultTerms));
  } else {
    all = terms;
    for (const TermRate& r : term_rates) all.push_back(r.term_months);
  }
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  // Counted after the merge, since a term rate can add a seventh term to a list of six. That is
  // refused, unlike the silent cut in parse_term_months.
  if (all.size() > kMostTerms) return fmt::format(fmt::runtime(Texts::kTooManyTerms), kMostTerms);
  std::vector<TermRate> out;
  for (const int64_t term : all) {
    // With terms {60}, a term rate of 6.9 for 72 months and an apr of 6.49, the result is 60 at
    // 6.49 and 72 at 6.9.
    const auto own = std::find_if(term_rates.begin(), term_rates.end(),
                                  [&](const TermRate& r) { return r.term_months == term; });
    out.push_back({term, own != term_rates.end() ? own->apr : apr});
  }
  return out;
}

std::optional<std::string> normalize_birth_date(std::string_view text,
                                                std::chrono::year_month_day today) {
  // The two forms cannot be confused: a text that opens with a four-digit year fails us_date at
  // its third digit, as a month takes two at most.
  std::optional<std::chrono::year_month_day> date = us_date(text);
  if (!date) date = forms::parse_iso_date(text);
  if (!date) return std::nullopt;
  using namespace std::chrono;
  if (*date < year_month_day(year(1900), January, day(1)) || *date > today) return std::nullopt;
  return fmt::format("{:02}/{:02}/{:04}", static_cast<unsigned>(date->month()),
                     static_cast<unsigned>(date->day()), static_cast<int>(date->year()));
}

std::optional<std::string> rate_origin_note(const PaymentResult& result) {
  // Member comes before sample, the same order the card uses for its label and badge.
  if (result.rate_source == RateOrigin::Member) return std::string(Texts::kMemberNote);
  if (result.sample_rates) return std::string(Texts::kSampleNote);
  return std::nullopt;
}

Checked<std::optional<double>> financed_amount(std::optional<double> amount,
                                               std::optional<double> vehicle_price,
                                               const json::Value& arguments,
                                               double trade_in_equity) {
  // A given amount settles it before the other arguments are read, so an unreadable down_payment
  // does not refuse the call here.
  if (amount) return amount;
  if (!vehicle_price) return std::optional<double>();
  double money[2] = {0, 0};
  const std::string_view keys[2] = {"taxes_and_fees", "down_payment"};
  for (size_t i = 0; i < 2; ++i) {
    const json::Value* v = member(arguments, keys[i]);
    if (v == nullptr) continue;
    const std::optional<double> n = numeric_value(*v);
    // Only text is refused. Blank text, null and other JSON types without a number leave the entry
    // at 0.
    if (const json::String* text = v->as_string();
        text != nullptr && !n && !json::is_blank(text->view())) {
      return fmt::format(fmt::runtime(Texts::kNotDollars), keys[i], text->view());
    }
    if (n && std::isfinite(*n) && *n > 0) money[i] = *n;
  }
  // A price of 30000 with 2000 in taxes, 5000 down and 1500 of equity gives 25500. Equity keeps
  // its sign, so a negative one raises the amount.
  return std::optional<double>(
      std::max(0.0, *vehicle_price + money[0] - money[1] - trade_in_equity));
}

}  // namespace norva::loan_tools
