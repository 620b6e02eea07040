// The records the lending tools keep in notebook artifacts and read back: a closing order with
// its activity rows ("memberclose-order"), the payment options worked out for a member
// ("payment-quote") and the loan applications pinned to a chat ("los-pin").
//
// Reading follows the record engine's rules: exact keys, unknown keys skipped, the array form in
// declared order, a known key given twice refused when read from text; read from an already
// parsed value, the parse has kept the last of repeated keys. Errors name the record as
// "struct OrderRecord" and so on. Writers write declared order; the order and payment records
// are built as JSON values by their tools, so their stored text lists keys in byte order.
//
// Plain values; any thread may read or write them. Readers throw json::Error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat/src/context/tool_helpers.hpp"
#include "norva-json/src/record_fwd.hpp"
#include "norva-json/src/value.hpp"

namespace norva::chat {

// One line of an order's activity.
struct ActivityRow {
  std::string title;
  std::optional<std::string> detail;
  std::optional<std::string> at;
  bool operator==(const ActivityRow&) const = default;
};

// One closing order as the closing-service tools last read it. Every field is written; absent
// optional ones as null.
struct OrderRecord {
  std::string id;
  std::optional<std::string> reference;
  std::optional<std::string> product;
  std::string status;
  std::optional<std::string> address;
  std::optional<std::string> loan;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
  std::optional<std::string> delivered_at;
  bool sandbox = false;  // placed in the service's sandbox: never fulfilled
  std::optional<uint64_t> messages;
  std::optional<uint64_t> documents;
  std::vector<std::string> unavailable;  // parts the connection could not read
  std::vector<ActivityRow> activity;
  bool operator==(const OrderRecord&) const = default;
};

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

// One pinned application is the tool helpers' `PinnedApp`: `provider` and `id` are required;
// `guid` is left out when absent, `name` and `state` when empty (null reads as empty).
// The applications pinned to one chat: the whole content of its "los-pin" artifact, written
// straight to text in declared order. `source` is kept as the pinning tool gave it (null too),
// but its key must be there.
struct PinSnapshot {
  uint32_t version = 0;
  std::string pinned_at;
  std::string label;
  json::Value source;
  std::vector<PinnedApp> applications;
};

const json::EnumDesc& enum_desc(const SolveFor*);
const json::EnumDesc& enum_desc(const RateOrigin*);
const json::RecordDesc& record_desc(const ActivityRow*);
const json::RecordDesc& record_desc(const OrderRecord*);
const json::RecordDesc& record_desc(const TermRow*);
const json::RecordDesc& record_desc(const PaymentResult*);
const json::RecordDesc& record_desc(const PinnedApp*);
const json::RecordDesc& record_desc(const PinSnapshot*);

// The pin snapshot of a "los-pin" artifact's text (all of it: white space only after it).
PinSnapshot read_pin_snapshot(std::string_view text);

// One activity row as a JSON object: "at" and "detail" (null when absent) and "title".
json::Value activity_row_json(const ActivityRow& row);

// A record built as a JSON value, as its tools store it (keys in byte order once written).
json::Value order_record_json(const OrderRecord& order);
json::Value payment_result_json(const PaymentResult& result);

}  // namespace norva::chat
