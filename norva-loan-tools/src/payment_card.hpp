// Everything a payment quote shows: the calculator's answer text, the rate label on its
// artifact, and the payment card (an option-comparison widget, one option for each term), drawn
// from a fresh result or again from a stored "payment-quote" artifact with the option the user
// chose.
//
// Number forms (halves away from zero): whole dollars "$25,000" ("$-25" below zero); money
// "$455.27" from the rounded cents; plain numbers in their shortest form ("6.49", "7"); percents
// with two decimals ("6.74%"). Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat/src/records.hpp"
#include "norva-loan-tools/src/payment_quote.hpp"

namespace norva::loan_tools {

// The option the user chose on a shown card.
struct PaymentQuoteChoice {
  std::optional<double> amount;
  std::optional<double> rate;
  uint64_t term_months = 0;
  bool operator==(const PaymentQuoteChoice&) const = default;
};

// "25,000", "-1,200": the rounded whole number with "," between groups of three.
std::string group_digits(double value);
// "$25,000", "$-25".
std::string whole_dollars(double value);
// "$1,234.50".
std::string payment_money(double value);

// "6.49%" when every row's rate is the same, else "{lowest}–{highest}%"; the result's rate
// without rows.
std::string quote_rate_text(const PaymentResult& result);
// Every row's APR with two decimals, when they are all the same text.
std::optional<std::string> uniform_apr_text(const std::vector<TermRow>& rows);
// "Estimate at your rate ({})" for a member rate, "Sample rates ({})" for sample rates; none
// otherwise.
std::optional<std::string> rate_label_text(const PaymentResult& result);
// The answer text of a quote, with the member or sample prefix.
std::string payment_summary_text(const PaymentResult& result);

// "Lowest total cost" below a difference of 1, else "{} more in total".
std::string total_cost_note(double difference);
// "Right at your {goal}", "{} under your {goal}", "{} over your {goal}".
std::string budget_fit_text(double payment, double goal);

// The card of a result, with the option at `chosen` marked.
chat::ChatWidget payment_card(const PaymentResult& result, std::optional<size_t> chosen);
// The widget with "badge" and "tone" ("sample" or "estimate") added.
chat::ChatWidget set_card_badge(chat::ChatWidget widget, std::string_view badge, bool sample);
// The card of stored quote content (its first six rows), with the chosen option marked when it
// matches a row; none for content that is no quote or has no rows.
std::optional<chat::ChatWidget> payment_card_from_json(
    std::string_view content, const std::optional<PaymentQuoteChoice>& choice);

}  // namespace norva::loan_tools
