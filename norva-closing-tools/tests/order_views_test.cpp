// The order views the closing-service tools share: the record read from an order object, labels,
// dates, rows, the order card and the order-number argument, and the session answer.
#include <gtest/gtest.h>

#include "norva-closing-tools/src/memberclose_common.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::closing_tools {
namespace {

TEST(OrderViews, LabelsAndDates) {
  // Underscores become spaces and only the first letter is changed, so capitals later in the text
  // stay as given. An empty status gives an empty label.
  const std::pair<std::string_view, std::string_view> statuses[] = {
      {"awaiting_documents", "Awaiting documents"},
      {"Awaiting_Documents", "Awaiting Documents"},
      {"in_review", "In review"},
      {"", ""},
      {"cancelled", "Cancelled"},
  };
  for (const auto& [status, label] : statuses) EXPECT_EQ(order_status_label(status), label);
  EXPECT_EQ(readable_label("title-search_plus"), "Title search plus");
  // Separators at the start are dropped before the first letter is capitalised, and that letter
  // may grow: ß becomes SS.
  EXPECT_EQ(readable_label(" -ßig"), "SSig");
  EXPECT_EQ(readable_label("éclair"), "Éclair");
  // The date is the one written in the time, without conversion: 23:30 at -05:00 is already Mar 6
  // in UTC but shows Mar 5. Text that is not a full time is cut to its first ten characters, so
  // "March 5th, 2025" ends at the comma.
  const std::pair<std::string_view, std::string_view> dates[] = {
      {"2025-03-05T23:30:00-05:00", "Mar 5, 2025"},
      {"2025-03-05T23:30:00Z", "Mar 5, 2025"},
      {"2025-12-01T00:00:00.5+14:00", "Dec 1, 2025"},
      {"2025-03-05", "2025-03-05"},
      {"March 5th, 2025", "March 5th,"},
      {"short", "short"},
  };
  for (const auto& [time, text] : dates) EXPECT_EQ(order_date_text(time), text) << time;
}

TEST(OrderViews, RecordFromAnOrderObject) {
  const json::Value order = json::parse(
      R"({"id":1042,"system_id":" 981 ","product":"title-search","status":"pending",
          "properties":{"loan":{"id":4711,"number":"L-1"}},"updated_at":"2025-03-05T10:00:00Z"})");
  // The second argument is the sandbox flag to use when the order does not say so itself. Numeric
  // ids become text, the reference is trimmed, and the loan's id wins over its number.
  OrderRecord record = read_order_fields(order, false);
  EXPECT_EQ(record.id, "1042");
  EXPECT_EQ(record.reference, "981");
  EXPECT_EQ(record.loan, "4711");
  EXPECT_FALSE(record.sandbox);
  EXPECT_EQ(record.messages, std::nullopt);
  // A null id still counts as present, so the number is not used in its place.
  EXPECT_EQ(
      read_order_fields(json::parse(R"({"properties":{"loan":{"id":null,"number":"7"}}})"), true)
          .loan,
      std::nullopt);
  // With no id at all the number is used, and its spaces are kept.
  EXPECT_EQ(
      read_order_fields(json::parse(R"({"properties":{"loan":{"number":" 7 "}}})"), false).loan,
      " 7 ");
  // The order's own boolean true is enough to mark it as sandbox; the text "true" in the next
  // check is not.
  EXPECT_TRUE(read_order_fields(json::parse(R"({"sandbox":true})"), false).sandbox);
  EXPECT_FALSE(read_order_fields(json::parse(R"({"sandbox":"true"})"), false).sandbox);
}

TEST(OrderViews, RowsAndCard) {
  const json::Value orders = json::parse(
      R"([{"id":"7","product":"title_search","status":"complete","address":"12 Main St",
           "updated_at":"2025-03-05T23:30:00-05:00"},{}])");
  // The empty second order still gets a row, so rows and orders stay in step.
  const auto rows = order_list_rows(*orders.as_array());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].label, "#7 \u00b7 Title search");
  EXPECT_EQ(rows[0].value, "Complete");
  EXPECT_EQ(rows[0].detail, "12 Main St \u00b7 changed Mar 5, 2025");
  // The label keeps its marks around missing parts, while the detail joins only the parts that
  // exist and so is empty.
  EXPECT_EQ(rows[1].label, "# \u00b7 ");
  EXPECT_EQ(rows[1].detail, "");

  OrderRecord record;
  record.id = "7";
  record.status = "processing";
  record.loan = "4711";
  record.messages = 3;
  // Six names, of which the card's sentence lists the first four; the last two exist to show the
  // cut.
  record.unavailable = {"messages", "documents", "disputes", "signings", "fifth", "sixth"};
  record.activity = {{"Message from MemberClose", "Hi", "2025-03-05T10:00:00Z"}};
  const chat::ChatWidget card = render_order_card(record);
  EXPECT_EQ(card.primitive, "record-card");
  const std::string text = json::to_string(card.data);
  for (std::string_view part :
       {R"("title":"MemberClose order")", R"("subtitle":"Order #7")", R"("Not yet")",
        R"("Not available")", R"("Latest activity")",
        "This connection could not read its messages, documents, disputes, signings, so the "
        "activity may be incomplete.",
        "From MemberClose. Ask for the order again"}) {
    // Looks for pieces of the serialised card, so the test does not depend on its full layout.
    EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
  }
  EXPECT_EQ(text.find("fifth"), std::string::npos);
}

TEST(OrderViews, OrderNumberArgument) {
  // Spaces and leading # signs are removed, and what remains must be digits, at least one. A JSON
  // integer is accepted as well and comes back as text.
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {R"({"o":"##123"})", "123"},    {R"({"o":"12a"})", std::nullopt},
      {R"({"o":"#"})", std::nullopt}, {R"({"o":42})", "42"},
      {R"({"o":" #9 "})", "9"},       {R"({"o":"-1"})", std::nullopt},
  };
  for (const auto& [input, number] : cases) {
    EXPECT_EQ(order_number_arg(json::parse(input), "o"), number) << input;
  }
}

TEST(OrderViews, SessionAnswer) {
  // Only a boolean sets the sandbox flag, and abilities that are not text are skipped without
  // losing the others.
  EXPECT_EQ(read_memberclose_session(json::parse(
                R"({"sandbox":"true","abilities":["orders:write",5,null,"messages:write"]})")),
            (MemberCloseSession{false, {"orders:write", "messages:write"}}));
  // Abilities that are not a list read as none, and the flag is still taken.
  EXPECT_EQ(read_memberclose_session(json::parse(R"({"sandbox":true,"abilities":{}})")),
            (MemberCloseSession{true, {}}));
  // An answer that is not an object gives the default session, not an error.
  EXPECT_EQ(read_memberclose_session(json::parse("[]")), MemberCloseSession{});
}

TEST(OrderViews, NewestFirstByInstant) {
  // 23:30 at -05:00 is later than 02:00Z of the next day.
  std::vector<std::optional<std::string>> times = {"2025-03-06T02:00:00Z", std::nullopt,
                                                   "not a time", "2025-03-05T23:30:00-05:00",
                                                   "2025-03-06T02:00:00Z"};
  // Positions are sorted, not the times themselves; the callback looks up the time for each
  // position.
  std::vector<size_t> order = {0, 1, 2, 3, 4};
  sort_newest_first(order, [&](size_t i) { return times[i]; });
  // Position 3 is 04:30Z and comes first. Positions 0 and 4 are the same instant and keep their
  // order. Text that is not a time follows the real times, and a missing time comes last.
  EXPECT_EQ(order, (std::vector<size_t>{3, 0, 4, 2, 1}));
}

}  // namespace
}  // namespace norva::closing_tools
