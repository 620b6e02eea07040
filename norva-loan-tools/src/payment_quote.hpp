// The record the payment tools keep of the payment options worked out for a member in a notebook
// artifact ("payment-quote"), and its reader.
//
// Reading follows the record engine's rules: exact keys, unknown keys skipped, the array form in
// declared order, a known key given twice refused when read from text; read from an already
// parsed value, the parse has kept the last of repeated keys. Errors name the record as "struct
// PaymentResult" and so on. The stored text is the record built as a JSON value with "v": 1,
// its keys (nested ones too) in ascending byte order; the reader takes any order.
//
// Plain values; any thread may read or write them. Readers throw json::Error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-json/src/record_fwd.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::loan_tools {

// What a set of payment options solves for: the payment on an amount, or the amount a payment
// finances.
enum class SolveFor : uint8_t { Payment, Amount };
// Where the rate came from: given in the conversation, or the credit union's rate sheet.
enum class RateOrigin : uint8_t { Member, Sheet };

// The figures of one term.
struct TermRow {
  uint64_t term_months = 0;
  std::optional<double> rate;  // left out when absent
  double payment = 0;
  double amount = 0;
  double apr = 0;
  double finance_charge = 0;
  double total_of_payments = 0;
  double premium = 0;
  bool operator==(const TermRow&) const = default;
};

// Payment options for one loan, one row per term. `payment_goal`, `rate_source` and a false
// `sample_rates` are left out when written.
struct PaymentResult {
  SolveFor solve_for = SolveFor::Payment;
  double rate = 0;
  double basis = 0;  // the amount financed, or the monthly payment when solving for the amount
  std::vector<TermRow> rows;
  std::string coverage_summary;
  std::optional<double> payment_goal;
  std::optional<RateOrigin> rate_source;
  bool sample_rates = false;  // demonstration rates, not the credit union's pricing
  bool operator==(const PaymentResult&) const = default;
};

const json::EnumDesc& enum_desc(const SolveFor*);
const json::EnumDesc& enum_desc(const RateOrigin*);
const json::RecordDesc& record_desc(const TermRow*);
const json::RecordDesc& record_desc(const PaymentResult*);

// The record as the model reads it: compact JSON in declared order; floats in their shortest
// form (whole values with ".0"), a float that is not finite as null.
std::string payment_result_text(const PaymentResult& result);
// The stored content of a "payment-quote" artifact: the record as a JSON value with "v": 1
// added, written compactly with every object's keys in ascending byte order.
std::string payment_result_json(const PaymentResult& result);

// The record of a "payment-quote" artifact (a stored record, chat/src/tools/stored_record.hpp),
// or none.
std::optional<PaymentResult> read_payment_quote(std::string_view content);

}  // namespace norva::loan_tools
