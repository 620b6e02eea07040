/*
 * Turns a computed quote into display text and a comparison widget. Small formatters make dollar
 * and percent texts from doubles, and the rate, summary and card builders are put together from
 * them, so a figure reads alike in the answer and on the card. A stored quote enters through
 * payment_card_from_json, which parses it, drops what the card should not show, finds the chosen
 * row and then calls payment_card. A row's rate is read through effective_rate. Nothing is kept
 * between calls.
 */
#include "norva-loan-tools/src/payment_card.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "norva-chat/src/widgets.hpp"
#include "norva-json/src/text.hpp"
#include "norva-loan-tools/src/payment_checks.hpp"

namespace norva::loan_tools {

namespace {

// Both limits apply to stored quotes only, in payment_card_from_json; payment_card itself draws as
// many rows as it is given.
constexpr size_t kCardRows = 6;
constexpr size_t kCoverageChars = 80;
constexpr std::string_view kDot = " \u00b7 ";

// A row without its own rate was quoted at the result's rate, so comparing row.rate directly would
// miss it.
double effective_rate(const PaymentResult& result, const TermRow& row) {
  return row.rate.value_or(result.rate);
}

std::string percent2(double value) { return fmt::format("{:.2f}%", value); }

// Grouped digits of a whole number of units held as a text of decimal digits.
std::string grouped(std::string digits) {
  std::string out;
  const size_t n = digits.size();
  for (size_t i = 0; i < n; ++i) {
    // A comma goes in front of a digit when the digits left, this one included, are a multiple of
    // three: "25000" gets it at i = 2, with 3 left. The i > 0 test keeps "250" from becoming
    // ",250".
    if (i > 0 && (n - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string upper_first(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') {
    text[0] = static_cast<char>(text[0] - 'a' + 'A');
  }
  return text;
}

}  // namespace

std::string group_digits(double value) {
  const double r = std::round(value);
  // The sign comes off first because grouped counts characters: "-123" would turn into "-,123". A
  // value of -0.4 rounds to negative zero, which is not below 0, and so reads "0" without a sign.
  const std::string digits = plain_decimal(std::fabs(r));
  return (r < 0 ? "-" : "") + grouped(digits);
}

std::string whole_dollars(double value) { return "$" + group_digits(value); }

std::string payment_money(double value) {
  // Rounding to whole cents before the split lets a carry reach the dollars: 1.999 becomes 200
  // cents, then "$2.00". Rounding the fraction after the split would leave 100 cents.
  const double cents = std::round(value * 100);
  const double dollars = std::floor(cents / 100);
  const int rest = static_cast<int>(cents - dollars * 100);
  return fmt::format("${}.{:02}", group_digits(dollars), rest);
}

std::string quote_rate_text(const PaymentResult& result) {
  if (result.rows.empty()) return plain_decimal(result.rate) + "%";
  // The range starts from a row and not from result.rate, which the rows may not use: rows at 5.9
  // and 6.49 under a quote rate of 7 read "5.9–6.49%".
  double low = effective_rate(result, result.rows[0]);
  double high = low;
  for (const TermRow& row : result.rows) {
    low = std::min(low, effective_rate(result, row));
    high = std::max(high, effective_rate(result, row));
  }
  if (low == high) return plain_decimal(low) + "%";
  return fmt::format("{}\u2013{}%", plain_decimal(low), plain_decimal(high));
}

std::optional<std::string> uniform_apr_text(const std::vector<TermRow>& rows) {
  if (rows.empty()) return std::nullopt;
  const std::string first = percent2(rows[0].apr);
  for (const TermRow& row : rows) {
    // The texts are compared, not the doubles, so 6.741 and 6.738 are both "6.74%" and count as
    // one APR.
    if (percent2(row.apr) != first) return std::nullopt;
  }
  return first;
}

std::optional<std::string> rate_label_text(const PaymentResult& result) {
  // The member source is tested before the sample flag, as in payment_summary_text and
  // payment_card, so a result with both set gets the member wording in each.
  if (result.rate_source == RateOrigin::Member) {
    return fmt::format("Estimate at your rate ({})", quote_rate_text(result));
  }
  if (result.sample_rates) return fmt::format("Sample rates ({})", quote_rate_text(result));
  return std::nullopt;
}

std::string payment_summary_text(const PaymentResult& result) {
  std::string text;
  // The meaning of basis depends on the mode: the amount financed when solving for a payment, the
  // monthly payment when solving for an amount.
  if (result.solve_for == SolveFor::Payment) {
    double low = result.rows.empty() ? 0 : result.rows[0].payment;
    double high = low;
    for (const TermRow& row : result.rows) {
      low = std::min(low, row.payment);
      high = std::max(high, row.payment);
    }
    const std::string payments =
        high - low < 0x1p-52
            ? fmt::format("{}/mo", payment_money(low))
            : fmt::format("{}\u2013{}/mo", payment_money(low), payment_money(high));
    text = fmt::format(
        "Monthly payment at {} on {} financed \u2014 {} across {} terms. See the breakdown card.",
        quote_rate_text(result), whole_dollars(result.basis), payments, result.rows.size());
  } else {
    double most = result.rows.empty() ? 0 : result.rows[0].amount;
    for (const TermRow& row : result.rows) most = std::max(most, row.amount);
    text = fmt::format(
        "Borrowing power at {} \u2014 up to {} for a {}/mo payment. See the breakdown card.",
        quote_rate_text(result), whole_dollars(most), payment_money(result.basis));
  }
  if (result.rate_source == RateOrigin::Member) {
    return "Estimate at the member's rate, not a quote. " + text;
  }
  if (result.sample_rates) return "Sample rates. " + text;
  return text;
}

std::string total_cost_note(double difference) {
  if (difference >= 1) return fmt::format("{} more in total", whole_dollars(difference));
  return "Lowest total cost";
}

std::string budget_fit_text(double payment, double goal) {
  const std::string goal_text =
      std::fabs(goal - std::round(goal)) <= 0.005 ? whole_dollars(goal) : payment_money(goal);
  const double difference = payment - goal;
  // A difference under half a dollar would be written "$0", so it counts as on the goal; from 0.5
  // up the text shows at least "$1". A payment of 455.27 against 450 reads "$5 over your $450".
  if (std::fabs(difference) < 0.5) return "Right at your " + goal_text;
  if (difference < 0) {
    return fmt::format("{} under your {}", whole_dollars(-difference), goal_text);
  }
  return fmt::format("{} over your {}", whole_dollars(difference), goal_text);
}

chat::ChatWidget set_card_badge(chat::ChatWidget widget, std::string_view badge, bool sample) {
  widget.data["badge"] = badge;
  widget.data["tone"] = sample ? "sample" : "estimate";
  return widget;
}

chat::ChatWidget payment_card(const PaymentResult& result, std::optional<size_t> chosen) {
  const bool payment_mode = result.solve_for == SolveFor::Payment;
  const std::string heading =
      payment_mode ? fmt::format("Monthly payment on {} financed", whole_dollars(result.basis))
                   : fmt::format("Borrowing power for {}/mo", payment_money(result.basis));
  const std::optional<std::string> apr_text = uniform_apr_text(result.rows);
  // This pass must finish before any option is built, because each option's text depends on
  // whether rates differ anywhere and on the lowest total of all rows.
  bool rates_differ = false;
  double lowest_total = result.rows.empty() ? 0 : result.rows[0].total_of_payments;
  for (const TermRow& row : result.rows) {
    rates_differ =
        rates_differ || effective_rate(result, row) != effective_rate(result, result.rows[0]);
    lowest_total = std::min(lowest_total, row.total_of_payments);
  }
  // A single option has nothing to be compared with and would just read "Lowest total cost".
  const bool total_notes = payment_mode && result.rows.size() >= 2;

  std::vector<chat::ComparisonOption> options;
  for (size_t i = 0; i < result.rows.size(); ++i) {
    const TermRow& row = result.rows[i];
    chat::ComparisonOption option;
    option.label = fmt::format("{} months", row.term_months);
    option.value = payment_mode ? payment_money(row.payment) : whole_dollars(row.amount);
    option.unit = payment_mode ? "/mo" : "";
    option.detail = payment_mode
                        ? fmt::format("total {}{}interest {}", whole_dollars(row.total_of_payments),
                                      kDot, whole_dollars(row.finance_charge))
                        : fmt::format("{}/mo{}total {}", payment_money(row.payment), kDot,
                                      whole_dollars(row.total_of_payments));
    // Prefixes go on from the inside out, so the APR comes before the rate in code and after it in
    // the text: "Rate 6.49% · APR 6.74% · total ...". The premium is appended at the end.
    if (!apr_text)
      option.detail = fmt::format("APR {}{}{}", percent2(row.apr), kDot, option.detail);
    if (rates_differ) {
      option.detail = fmt::format("Rate {}%{}{}", plain_decimal(effective_rate(result, row)), kDot,
                                  option.detail);
    }
    if (row.premium > 0) {
      option.detail += fmt::format("{}protection {}", kDot, whole_dollars(row.premium));
    }
    if (total_notes) {
      // Both totals are rounded before subtracting, to agree with the whole dollars in the detail:
      // 27000.4 and 27000.6 show as $27,000 and $27,001, and the second reads "$1 more in total".
      option.total_note =
          total_cost_note(std::round(row.total_of_payments) - std::round(lowest_total));
    }
    if (payment_mode && result.payment_goal) {
      option.goal_note = budget_fit_text(row.payment, *result.payment_goal);
    }
    // An empty chosen equals no index, so no option is marked.
    option.chosen = chosen == i;
    options.push_back(std::move(option));
  }

  // This note ends in a space and the APR note in the dot separator, because the footnote joins
  // them to the next piece with nothing between.
  std::string rate_note;
  if (result.rate_source == RateOrigin::Member) {
    rate_note = "At the rate you gave, not a rate the credit union offers. ";
  } else if (result.sample_rates) {
    rate_note = "Sample rates for a demonstration, not the credit union's pricing. ";
  }
  std::string apr_note;
  if (apr_text) {
    apr_note = fmt::format("True APR {}{}", *apr_text, kDot);
  } else if (!result.rows.empty()) {
    // uniform_apr_text gives none for differing APRs and for no rows alike; only the first case
    // may say that the APR varies.
    apr_note = fmt::format("True APR varies by term{}", kDot);
  }
  const std::string coverage =
      result.coverage_summary.empty()
          ? std::string("base loan \u2014 credit insurance not included")
          : fmt::format("with CUNA {} \u2014 premium financed into the payments",
                        result.coverage_summary);
  const std::string footnote = fmt::format(
      "{}{}{} {}.", rate_note, apr_note,
      "figures from the CalcWorks disclosure engine. Estimate for discussion \u2014 not an offer "
      "of credit.",
      upper_first(coverage));

  chat::ChatWidget widget = chat::option_comparison_widget(heading, options, footnote);
  if (result.rate_source == RateOrigin::Member) {
    return set_card_badge(std::move(widget), "Estimate at your rate", false);
  }
  if (result.sample_rates) return set_card_badge(std::move(widget), "Sample rates", true);
  return widget;
}

std::optional<chat::ChatWidget> payment_card_from_json(
    std::string_view content, const std::optional<PaymentQuoteChoice>& choice) {
  std::optional<PaymentResult> result = read_payment_quote(content);
  if (!result || result->rows.empty()) return std::nullopt;
  // The cut comes before the choice is matched, so chosen is an index into the rows that are
  // drawn.
  if (result->rows.size() > kCardRows) result->rows.resize(kCardRows);
  if (result->payment_goal &&
      !(std::isfinite(*result->payment_goal) && *result->payment_goal > 0)) {
    result->payment_goal.reset();
  }
  for (TermRow& row : result->rows) {
    // Only the rate is cleared, not the row, which then falls back to the quote's rate. This must
    // precede the matching below, which compares effective rates. Zero is kept as a real rate; NaN
    // fails both tests and is cleared.
    if (row.rate && !(*row.rate == 0 || (std::isfinite(*row.rate) && *row.rate > 0))) {
      row.rate.reset();
    }
  }
  result->coverage_summary =
      std::string(json::first_chars(result->coverage_summary, kCoverageChars));

  std::optional<size_t> chosen;
  if (choice && result->solve_for == SolveFor::Payment) {
    // The amount has to agree with every row within half a cent, so a choice made for another
    // amount marks nothing even if its term and rate fit. A choice without an amount skips this
    // test.
    const bool amount_matches =
        !choice->amount ||
        std::none_of(result->rows.begin(), result->rows.end(), [&](const TermRow& row) {
          return std::fabs(row.amount - *choice->amount) >= 0.005;
        });
    if (amount_matches) {
      for (size_t i = 0; i < result->rows.size(); ++i) {
        const TermRow& row = result->rows[i];
        if (row.term_months != choice->term_months) continue;
        // The first row with the chosen term decides, since the loop ends there either way. A
        // choice at 6.49 does not mark a row at 6.5, which is 0.01 away.
        if (!choice->rate || std::fabs(effective_rate(*result, row) - *choice->rate) <= 0.005) {
          chosen = i;
        }
        break;
      }
    }
  }
  return payment_card(*result, chosen);
}

}  // namespace norva::loan_tools
