/*
 * Tells the JSON record engine how orders and their activity rows are laid out, and builds both as
 * JSON values. The two descriptor functions hold the field tables, and an order's value is made by
 * writing it through its table and parsing the text back. A single activity row is instead put
 * together by hand, so a field added to it has to go into both the table and that function.
 */
#include "norva-closing-tools/src/order_record.hpp"

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-json/src/value.hpp"

namespace norva::closing_tools {

namespace {

using json::RecordDesc;

// Optional: the array form may stop before it, and a missing value is written as null.
constexpr json::FieldOptions kNullable = json::default_none;

}  // namespace

// The pointer is unnamed and unread: its type alone picks the overload. The table is built once,
// on the first call.
const RecordDesc& record_desc(const ActivityRow*) {
  using T = ActivityRow;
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
  // Position matters as well as name: a field inserted in the middle would shift the later ones in
  // the array form.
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

json::Value activity_row_json(const ActivityRow& row) {
  json::Value::Object out;
  out.insert_or_assign("title", json::Value(row.title));
  out.insert_or_assign("detail", row.detail ? json::Value(*row.detail) : json::Value());
  out.insert_or_assign("at", row.at ? json::Value(*row.at) : json::Value());
  return json::Value(std::move(out));
}

json::Value order_record_json(const OrderRecord& order) {
  json::Value record = json::parse(json::to_json(order), json::Input::Text);
  // The version is no member of OrderRecord, so it is added after the round trip. The dereference
  // relies on a record being written as a JSON object.
  record.as_object()->insert_or_assign("v", json::Value(1));
  return record;
}

}  // namespace norva::closing_tools
