/*
 * Maps the lending records to and from JSON: orders with their activity, payment options, and
 * pinned applications. Each descriptor is a table that fixes a record's keys, their order and what
 * happens to an absent member; two local kinds adjust what counts as empty for flags and for
 * nullable text. Pin snapshots are read straight from text through their table. Orders and payment
 * results are turned into JSON values by writing them as text and parsing that text again, so the
 * tables stay the one source of their keys, while an activity row is built by hand.
 */
#include "norva-chat/src/records/lending.hpp"

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record_table.hpp"

namespace norva::chat {

namespace {

using json::RecordDesc;

// Optional, may be left off the end of the array form, written as null when absent.
constexpr json::FieldOptions kNullable = json::default_none;
// Optional, may be left off the end of the array form, left out when absent.
constexpr json::FieldOptions kOmitted{.presence = json::Presence::DefaultNone, .omit_empty = true};
// A flag that defaults to false and is left out when false.
constexpr json::FieldOptions kFlagOmitted{.presence = json::Presence::Defaulted,
                                          .omit_empty = true};

// A boolean that counts as empty when false, so that `omit_empty` leaves out a false flag.
const json::Kind* flag_kind() {
  // The four slots are read, write, debug and the emptiness test. The first three come from the
  // ordinary boolean kind; only the test is replaced, so true is written and false counts as
  // empty. The test casts its pointer to bool, so this kind fits only bool members.
  static const json::Kind k{
      json::kind_bool().read,
      json::kind_bool().write,
      json::kind_bool().debug,
      [](const void* in) { return !*static_cast<const bool*>(in); },
  };
  return &k;
}

// Text that may be null or left off: empty then, and left out when empty.
const json::Kind* text_or_null_kind() {
  // Null and an empty string become the same thing here: a name read from null is held as "" and
  // its key is left out when the record is written again, so the null does not survive a round
  // trip.
  static const json::Kind k{
      [](json::Reader& r, void* out) {
        auto& text = *static_cast<std::string*>(out);
        if (r.read_null_if_present()) {
          // The target may already hold text, so null has to clear it and not merely skip the
          // assignment.
          text.clear();
          return;
        }
        json::kind_string().read(r, out);
      },
      json::kind_string().write,
      json::kind_string().debug,
      json::kind_string().is_empty,
  };
  return &k;
}
constexpr json::FieldOptions kTextOmitted{.presence = json::Presence::Defaulted,
                                          .omit_empty = true};

// Takes text that json::to_json has just produced. The detour through text applies the
// descriptor's omission rules, but the resulting value no longer keeps declared order: an order
// record starts with "id" as text, yet its value lists "activity" and "address" first.
json::Value as_value(const std::string& text) { return json::parse(text, json::Input::Text); }

}  // namespace

const json::EnumDesc& enum_desc(const SolveFor*) {
  // The names stand in enumerator order, Payment then Amount. Reordering one side without the
  // other would swap the meaning of stored records.
  static const NoDestructor<json::EnumDesc> d(json::enumeration("SolveFor", {"payment", "amount"}));
  return *d;
}

const json::EnumDesc& enum_desc(const RateOrigin*) {
  static const NoDestructor<json::EnumDesc> d(json::enumeration("RateOrigin", {"member", "sheet"}));
  return *d;
}

const RecordDesc& record_desc(const ActivityRow*) {
  using T = ActivityRow;
  // Any key added here must also be added to activity_row_json, which does not use this table.
  static const NoDestructor<RecordDesc> d(
      json::record<T>("ActivityRow", {
                                         json::field<&T::title>("title"),
                                         json::field<&T::detail>("detail", kNullable),
                                         json::field<&T::at>("at", kNullable),
                                     }));
  return *d;
}

const RecordDesc& record_desc(const OrderRecord*) {
  using T = OrderRecord;
  // The defaulted members may be missing when read, leaving false or an empty list, but they carry
  // no omit_empty, so a false sandbox is still written. The keys with underscores are part of the
  // stored form, unlike the camel-case keys of the payment records.
  static const NoDestructor<RecordDesc> d(json::record<T>(
      "OrderRecord", {
                         json::field<&T::id>("id"),
                         json::field<&T::reference>("reference", kNullable),
                         json::field<&T::product>("product", kNullable),
                         json::field<&T::status>("status"),
                         json::field<&T::address>("address", kNullable),
                         json::field<&T::loan>("loan", kNullable),
                         json::field<&T::created_at>("created_at", kNullable),
                         json::field<&T::updated_at>("updated_at", kNullable),
                         json::field<&T::delivered_at>("delivered_at", kNullable),
                         json::field<&T::sandbox>("sandbox", json::defaulted),
                         json::field<&T::messages>("messages", kNullable),
                         json::field<&T::documents>("documents", kNullable),
                         json::field<&T::unavailable>("unavailable", json::defaulted),
                         json::field<&T::activity>("activity", json::defaulted),
                     }));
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
  // The plain boolean kind would not do for sampleRates: kFlagOmitted drops only what the kind
  // calls empty, and flag_kind is what makes false empty.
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

const RecordDesc& record_desc(const PinnedApp*) {
  using T = PinnedApp;
  // An absent guid is told apart from an empty one because it is optional; name and state are
  // plain strings, so for them absent, null and empty are one state.
  static const NoDestructor<RecordDesc> d(json::record<T>(
      "PinnedApp", {
                       json::field<&T::provider>("provider"),
                       json::field<&T::id>("id"),
                       json::field<&T::guid>("guid", kOmitted),
                       json::field<&T::name>("name", kTextOmitted, text_or_null_kind()),
                       json::field<&T::state>("state", kTextOmitted, text_or_null_kind()),
                   }));
  return *d;
}

const RecordDesc& record_desc(const PinSnapshot*) {
  using T = PinSnapshot;
  // A null source is valid, but a missing source key is an error, since the field has no option
  // that lets it be left off.
  static const NoDestructor<RecordDesc> d(
      json::record<T>("PinSnapshot", {
                                         json::field<&T::version>("version"),
                                         json::field<&T::pinned_at>("pinnedAt"),
                                         json::field<&T::label>("label"),
                                         json::field<&T::source>("source"),
                                         json::field<&T::applications>("applications"),
                                     }));
  return *d;
}

// Throws json::Error on text that does not fit the table. The version is returned as read, with no
// comparison made here.
PinSnapshot read_pin_snapshot(std::string_view text) { return json::parse_text<PinSnapshot>(text); }

json::Value activity_row_json(const ActivityRow& row) {
  json::Value::Object out;
  out.insert_or_assign("title", json::Value(row.title));
  // Tests whether the optional is set, not whether the text is empty: an unset detail becomes
  // null, while a detail of "" stays "".
  out.insert_or_assign("detail", row.detail ? json::Value(*row.detail) : json::Value());
  out.insert_or_assign("at", row.at ? json::Value(*row.at) : json::Value());
  return json::Value(std::move(out));
}

json::Value order_record_json(const OrderRecord& order) { return as_value(json::to_json(order)); }

json::Value payment_result_json(const PaymentResult& result) {
  return as_value(json::to_json(result));
}

}  // namespace norva::chat
