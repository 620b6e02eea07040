// Order records read and written by their tables: object and array forms, defaults, null,
// integer widths, and a repeated key from text against one from a parsed value.
#include <gtest/gtest.h>

#include "norva-chat/tests/record_checks.hpp"
#include "norva-closing-tools/src/order_record.hpp"
#include "norva-closing-tools/tests/order_fixture.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::closing_tools {
namespace {

using chat::testing::expect_refused;
using testing::order_of;
using testing::row_titled;

TEST(OrderRecords, ReadsDefaultsNullsAndArrayForm) {
  // The eleven keys besides id, status and activity may be absent too; the result must equal a
  // record with just these two set.
  const OrderRecord minimal = json::parse_text<OrderRecord>(R"({"id":"o1","status":"open"})");
  EXPECT_EQ(minimal, order_of("o1", "open"));
  // A null optional reads as absent, and an unknown key is skipped together with its nested value.
  EXPECT_EQ(
      json::parse_text<OrderRecord>(
          R"({"id":"o1","status":"open","messages":null,"extra":{"a":[1]},"reference":null})"),
      minimal);
  // In array form the position decides the field, and status is the fourth. The array may stop
  // after it because the later fields have defaults.
  EXPECT_EQ(json::parse_text<OrderRecord>(R"(["o1",null,null,"open"])"), minimal);
  EXPECT_EQ(json::parse_text<OrderRecord>(R"({"id":"o1","status":"open","messages":7})").messages,
            7u);

  // Three elements end before status, which has no default, so the length is refused; a fifteenth
  // element is refused as trailing text. Null is fine for optional fields but not for the sandbox
  // flag or the two lists, which may only be left out. A count must be a whole number that is not
  // negative, so 3.0 fails too.
  expect_refused<OrderRecord>({
      {R"(["o1",null,null])", "invalid length 3, expected struct OrderRecord with 14 elements"},
      {R"(["o1",null,null,"open",null,null,null,null,null,false,null,null,[],[],1])",
       "trailing characters"},
      {R"({"id":"o1","status":"open","messages":3.0})", "expected u64"},
      {R"({"id":"o1","status":"open","messages":-1})", "expected u64"},
      {R"({"id":"o1","status":"open","messages":"3"})", "expected u64"},
      {R"({"id":"o1","status":"open","sandbox":null})", "expected a boolean"},
      {R"({"id":"o1","status":"open","sandbox":"yes"})", "expected a boolean"},
      {R"({"id":"o1","status":"open","unavailable":null})", "expected a sequence"},
      {R"({"id":"o1","status":"open","activity":null})", "expected a sequence"},
      {R"({"id":"o1"})", "missing field `status`"},
      {R"({"id":"o1","status":"a","status":"b"})", "duplicate field `status`"},
      {R"(7)", "expected struct OrderRecord"},
      {R"({"id":"o1","status":"open","activity":[[]]})",
       "invalid length 0, expected struct ActivityRow with 3 elements"},
  });

  // Read from a parsed value, the parse keeps the later of two keys.
  const json::Value parsed = json::parse(R"({"id":"o1","status":"a","status":"b"})");
  // The reader meets one status here, while the text reader above sees both and refuses the
  // second.
  EXPECT_EQ(json::read_from_value<OrderRecord>(parsed).status, "b");
}

TEST(OrderRecords, WritesEveryFieldAndActivityRowsInByteOrder) {
  OrderRecord order = order_of("o1", "open");
  order.messages = 2;
  order.activity.push_back(row_titled("Placed"));
  // Written straight to text, the fields keep the record's own order, which the array form relies
  // on as well. Empty optionals are written as null instead of being left out.
  EXPECT_EQ(json::to_json(order),
            R"({"id":"o1","reference":null,"product":null,"status":"open","address":null,)"
            R"("loan":null,"created_at":null,"updated_at":null,"delivered_at":null,)"
            R"("sandbox":false,"messages":2,"documents":null,"unavailable":[],)"
            R"("activity":[{"title":"Placed","detail":null,"at":null}]})");
  // Passing through a JSON value sorts the keys, so activity comes first. The first 40 characters
  // reach just far enough to show the same sorting inside a row.
  EXPECT_EQ(json::to_string(order_record_json(order)).substr(0, 40),
            R"({"activity":[{"at":null,"detail":null,"t)");
  EXPECT_EQ(json::to_string(activity_row_json(row_titled("Placed"))),
            R"({"at":null,"detail":null,"title":"Placed"})");
  // The braces fill the row by position: title, detail, then time.
  EXPECT_EQ(json::to_string(activity_row_json(ActivityRow{"Sent", "to title", "2025-01-02"})),
            R"({"at":"2025-01-02","detail":"to title","title":"Sent"})");
}

}  // namespace
}  // namespace norva::closing_tools
