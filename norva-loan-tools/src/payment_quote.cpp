#include "norva-loan-tools/src/payment_quote.hpp"

#include "norva-chat/src/tools/stored_record.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::loan_tools {

namespace {

using json::RecordDesc;

// Optional; an array form can stop short of it, and output skips it when unset.
constexpr json::FieldOptions kOmitted{.presence = json::Presence::DefaultNone, .omit_empty = true};
// A flag that defaults to false and is left out when false.
constexpr json::FieldOptions kFlagOmitted{.presence = json::Presence::Defaulted,
                                          .omit_empty = true};

// A boolean that counts as empty when false, so that `omit_empty` leaves out a false flag.
const json::Kind* flag_kind() {
  static const json::Kind k{
      json::kind_bool().read,
      json::kind_bool().write,
      json::kind_bool().debug,
      [](const void* in) { return !*static_cast<const bool*>(in); },
  };
  return &k;
}

}  // namespace

const json::EnumDesc& enum_desc(const SolveFor*) {
  static const NoDestructor<json::EnumDesc> d(json::enumeration("SolveFor", {"payment", "amount"}));
  return *d;
}

const json::EnumDesc& enum_desc(const RateOrigin*) {
  static const NoDestructor<json::EnumDesc> d(json::enumeration("RateOrigin", {"member", "sheet"}));
  return *d;
}

const RecordDesc& record_desc(const TermRow*) {
  using T = TermRow;
  static const NoDestructor<RecordDesc> d(
      json::record<T>("TermRow", {
                                     json::field<&T::term_months>("termMonths"),
                                     json::field<&T::rate>("rate", kOmitted),
                                     json::field<&T::payment>("payment"),
                                     json::field<&T::amount>("amount"),
                                     json::field<&T::apr>("apr"),
                                     json::field<&T::finance_charge>("financeCharge"),
                                     json::field<&T::total_of_payments>("totalOfPayments"),
                                     json::field<&T::premium>("premium"),
                                 }));
  return *d;
}

const RecordDesc& record_desc(const PaymentResult*) {
  using T = PaymentResult;
  static const NoDestructor<RecordDesc> d(json::record<T>(
      "PaymentResult", {
                           json::field<&T::solve_for>("solveFor"),
                           json::field<&T::rate>("rate"),
                           json::field<&T::basis>("basis"),
                           json::field<&T::rows>("rows"),
                           json::field<&T::coverage_summary>("coverageSummary"),
                           json::field<&T::payment_goal>("paymentGoal", kOmitted),
                           json::field<&T::rate_source>("rateSource", kOmitted),
                           json::field<&T::sample_rates>("sampleRates", kFlagOmitted, flag_kind()),
                       }));
  return *d;
}

std::string payment_result_text(const PaymentResult& result) { return json::to_json(result); }

std::string payment_result_json(const PaymentResult& result) {
  // Built as a value: its numbers keep the record's text, and its keys (the rows' too) come out
  // in byte order, "v" among them.
  json::Value record = json::parse(json::to_json(result), json::Input::Text);
  record.as_object()->insert_or_assign("v", json::Value(1));
  return json::to_string(record);
}

std::optional<PaymentResult> read_payment_quote(std::string_view content) {
  return chat::read_stored_record<PaymentResult>(content);
}

}  // namespace norva::loan_tools
