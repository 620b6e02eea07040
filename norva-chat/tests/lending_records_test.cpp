// Order, payment and pin records read and written by their tables: object and array forms,
// defaults, null, integer widths, and a repeated key from text against one from a parsed value.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>

#include "norva-chat/src/records/lending.hpp"
#include "norva-chat/tests/lending_fixture.hpp"
#include "norva-chat/tests/record_checks.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::chat {
namespace {

using testing::expect_refused;

using testing::order_of;
using testing::row_titled;

// Reads order, payment and pin JSON into records and writes records back, comparing whole records,
// exact output text and parts of error messages. Each test first reads texts that must be
// accepted, then goes through texts that must be refused, paired with a part of the message
// expected. A text accepted by mistake yields "read", which contains none of those parts, so the
// case still fails. The tests share only constants and helpers and can run in any order.
template <class T>
std::string error_of(std::string_view text) {
  try {
    json::parse_text<T>(text);
  } catch (const json::Error& e) {
    return e.what();
  }
  return "read";
}

TEST(OrderRecords, ReadsDefaultsNullsAndArrayForm) {
  const OrderRecord minimal = json::parse_text<OrderRecord>(R"({"id":"o1","status":"open"})");
  EXPECT_EQ(minimal, order_of("o1", "open"));
  // An optional member given as null reads like an absent one, and the unknown member `extra` is
  // skipped with its nested content, so the record equals the minimal one.
  EXPECT_EQ(
      json::parse_text<OrderRecord>(
          R"({"id":"o1","status":"open","messages":null,"extra":{"a":[1]},"reference":null})"),
      minimal);
  // The array form goes by position: id, reference, product, status. It may stop after the fourth
  // element because status is the last required field; the other ten take their defaults.
  EXPECT_EQ(json::parse_text<OrderRecord>(R"(["o1",null,null,"open"])"), minimal);
  EXPECT_EQ(json::parse_text<OrderRecord>(R"({"id":"o1","status":"open","messages":7})").messages,
            7u);

  // Null is accepted only where a field is optional: `messages` takes it, but `sandbox`,
  // `unavailable` and `activity` may be absent and still refuse null. Integers are strict, so 3.0
  // is refused although its value is whole. Three array elements end before status, and a
  // fifteenth is one more than the 14 fields.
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
  EXPECT_EQ(json::read_from_value<OrderRecord>(parsed).status, "b");
}

TEST(OrderRecords, WritesEveryFieldAndActivityRowsInByteOrder) {
  OrderRecord order = order_of("o1", "open");
  order.messages = 2;
  order.activity.push_back(row_titled("Placed"));
  EXPECT_EQ(json::to_json(order),
            R"({"id":"o1","reference":null,"product":null,"status":"open","address":null,)"
            R"("loan":null,"created_at":null,"updated_at":null,"delivered_at":null,)"
            R"("sandbox":false,"messages":2,"documents":null,"unavailable":[],)"
            R"("activity":[{"title":"Placed","detail":null,"at":null}]})");
  // Unlike to_json, which keeps the declared order, this path goes through a json value whose keys
  // come out in byte order, so `activity` leads. The 40 characters end just inside the row's
  // `title` key, enough to show that the nested row is sorted too.
  EXPECT_EQ(json::to_string(order_record_json(order)).substr(0, 40),
            R"({"activity":[{"at":null,"detail":null,"t)");
  EXPECT_EQ(json::to_string(activity_row_json(row_titled("Placed"))),
            R"({"at":null,"detail":null,"title":"Placed"})");
  EXPECT_EQ(json::to_string(activity_row_json(ActivityRow{"Sent", "to title", "2025-01-02"})),
            R"({"at":"2025-01-02","detail":"to title","title":"Sent"})");
}

constexpr std::string_view kRow =
    R"({"termMonths":60,"payment":193.33,"amount":10000,"apr":6.5,"financeCharge":1600,)"
    R"("totalOfPayments":11600,"premium":0})";

TEST(PaymentRecords, ReadsAndLeavesOutAbsentExtras) {
  // The doubled braces are literal ones for fmt. The braces inside kRow need no doubling, because
  // it is passed as an argument and not as the format.
  const std::string text = fmt::format(
      R"({{"solveFor":"payment","rate":6.5,"basis":10000,"rows":[{}],"coverageSummary":"none"}})",
      kRow);
  const PaymentResult read = json::parse_text<PaymentResult>(text);
  ASSERT_EQ(read.rows.size(), 1u);
  EXPECT_EQ(read.rows[0].rate, std::nullopt);
  EXPECT_EQ(read.rows[0].term_months, 60u);
  EXPECT_FALSE(read.sample_rates);
  // Floating-point fields gain ".0" when whole (10000 becomes 10000.0), while the integer
  // termMonths stays 60. The row's absent rate and the three unset extras are left out rather than
  // written as null or false.
  EXPECT_EQ(json::to_json(read),
            R"({"solveFor":"payment","rate":6.5,"basis":10000.0,"rows":[{"termMonths":60,)"
            R"("payment":193.33,"amount":10000.0,"apr":6.5,"financeCharge":1600.0,)"
            R"("totalOfPayments":11600.0,"premium":0.0}],"coverageSummary":"none"})");

  PaymentResult extras = read;
  extras.payment_goal = 180;
  extras.rate_source = RateOrigin::Sheet;
  extras.sample_rates = true;
  const std::string written = json::to_json(extras);
  EXPECT_NE(written.find(R"("paymentGoal":180.0,"rateSource":"sheet","sampleRates":true})"),
            std::string::npos)
      << written;
  // Reading the written text back must give an equal record, so the names and enum words used by
  // the writer have to be the ones the reader accepts.
  EXPECT_EQ(json::parse_text<PaymentResult>(written), extras);
  // The array form may stop after the required fields.
  EXPECT_EQ(
      json::parse_text<PaymentResult>(fmt::format(R"(["payment",6.5,10000,[{}],"none"])", kRow)),
      read);

  // A number that is not finite is written as null, which the reader then refuses.
  PaymentResult broken = read;
  broken.rate = std::nan("");
  EXPECT_NE(json::to_json(broken).find(R"("rate":null)"), std::string::npos);
  EXPECT_NE(error_of<PaymentResult>(json::to_json(broken)).find("expected f64"), std::string::npos);

  // Enum words are case-sensitive, so `Payment` is not `payment`. The length in a message is not
  // always the number of elements present: the row [1] holds one element and is reported as length
  // 2.
  expect_refused<PaymentResult>({
      {R"({"solveFor":"Payment","rate":1,"basis":1,"rows":[],"coverageSummary":""})",
       "unknown variant `Payment`, expected `payment` or `amount`"},
      {R"({"solveFor":"amount","rate":1,"basis":1,"rows":[],"coverageSummary":"",)"
       R"("rateSource":"bank"})",
       "unknown variant `bank`, expected `member` or `sheet`"},
      {R"({"solveFor":"amount","rate":1,"basis":1,"coverageSummary":""})", "missing field `rows`"},
      {R"(["amount",1,1,[]])", "invalid length 4, expected struct PaymentResult with 8 elements"},
      {R"({"solveFor":"amount","rate":1,"basis":1,"coverageSummary":"","rows":[)"
       R"({"termMonths":1,"payment":1,"amount":1,"apr":1,"financeCharge":1,"totalOfPayments":1}]})",
       "missing field `premium`"},
      {R"({"solveFor":"amount","rate":1,"basis":1,"coverageSummary":"","rows":[[1]]})",
       "invalid length 2, expected struct TermRow with 8 elements"},
  });
}

TEST(PinRecords, ReadsSourceOfAnyKindAndWritesDeclaredOrder) {
  for (const char* source : {"null", "[1,2]", "42", R"({"search":"x"})"}) {
    // The unknown `color` is dropped, and the application gives its id before its provider, so the
    // check below shows that writing follows the declared order and not the order read.
    const std::string text =
        fmt::format(R"({{"version":1,"pinnedAt":"2025-01-31T09:30:00Z","label":"Mine","source":{},)"
                    R"("applications":[{{"id":"A1","provider":"meridianlink","color":"red"}}]}})",
                    source);
    const PinSnapshot read = read_pin_snapshot(text);
    EXPECT_EQ(read.source, json::parse(source)) << source;
    ASSERT_EQ(read.applications.size(), 1u);
    EXPECT_EQ(json::to_json(read.applications[0]), R"({"provider":"meridianlink","id":"A1"})");
  }
  // Applications may be arrays inside the array form. The first stops after its two required
  // elements; the second ends in null, which is left out when written, whereas the snapshot's own
  // null source is kept.
  const PinSnapshot arrays = read_pin_snapshot(
      R"([4,"t","L",null,[["sync1","S9"],["meridianlink","M1","g-1","Jo",null]]])");
  EXPECT_EQ(arrays.version, 4u);
  EXPECT_EQ(json::to_json(arrays),
            R"({"version":4,"pinnedAt":"t","label":"L","source":null,"applications":[)"
            R"({"provider":"sync1","id":"S9"},{"provider":"meridianlink","id":"M1","guid":"g-1",)"
            R"("name":"Jo"}]})");

  // 4294967296 is one more than the largest u32. A missing source is refused although a null one
  // is accepted, so the reader must tell the two apart.
  const auto refused = std::vector<std::pair<std::string, std::string>>{
      {R"({"version":4294967296,"pinnedAt":"t","label":"L","source":1,"applications":[]})",
       "expected u32"},
      {R"({"version":1,"pinnedAt":"t","label":"L","applications":[]})", "missing field `source`"},
      {R"({"version":1,"pinnedAt":"t","label":"L","label":"M","source":1,"applications":[]})",
       "duplicate field `label`"},
      {R"([1,"t","L",null])", "invalid length 4, expected struct PinSnapshot with 5 elements"},
      {R"([1,"t","L",null,[["sync1"]]])",
       "invalid length 1, expected struct PinnedApp with 5 elements"},
      {R"([1,"t","L",null,[],6])", "trailing characters"},
      {R"({"version":1,"pinnedAt":"t","label":"L","source":1,"applications":[]} [])",
       "trailing characters"},
  };
  // This repeats the loop of expect_refused because the texts must go through read_pin_snapshot,
  // while that helper calls json::parse_text.
  for (const auto& [text, error] : refused) {
    std::string got = "read";
    try {
      read_pin_snapshot(text);
    } catch (const json::Error& e) {
      got = e.what();
    }
    EXPECT_NE(got.find(error), std::string::npos) << text << "\n" << got;
  }
}

}  // namespace
}  // namespace norva::chat
