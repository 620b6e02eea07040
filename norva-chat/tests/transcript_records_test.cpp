// The records a turn leaves behind: the exchange, ledger entries and widgets read back by their
// rules (unknown keys skipped, a repeated key, a wrong type or a missing key refused, the array
// form), and the two list readers of a record card.
#include <gtest/gtest.h>

#include "norva-chat/src/records/transcript.hpp"
#include "norva-chat/tests/record_checks.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/value.hpp"

namespace norva::chat {
namespace {

using testing::chars;

using testing::error_of;

// The good text carries an unknown key with a nested value, which the reader has to skip whole to
// reach the end, and it puts messages before input, so key order does not matter when reading.
TEST(TranscriptRecords, ExchangeReadsByItsRules) {
  const TurnExchange read = read_turn_exchange(
      R"( {"messages":[{"role":"assistant","content":"hi"}],"input":"q","extra":[1,{}]} )");
  EXPECT_EQ(read.input, "q");
  // The text has no `rows` key, and that reads as an empty list. `input` and `messages` have no
  // such default, as the first two refused texts show.
  EXPECT_TRUE(read.rows.empty());
  // An ASSERT, because the next line indexes the first message and must not run on an empty list.
  ASSERT_EQ(read.messages.size(), 1u);
  EXPECT_EQ(read.messages[0].role, inference::InferenceRole::Assistant);
  // Writing uses the fixed order input, rows, messages whatever order was read. The empty `rows`
  // is written out and the unknown key is gone.
  EXPECT_EQ(json::to_json(read), R"({"input":"q","rows":[],"messages":[)"
                                 R"({"role":"assistant","content":"hi"}]})");
  // The array form goes by position: "q" is the input, ["r1"] the rows and [] the messages. All
  // three elements must be there, so the two-element array in the table below is refused, although
  // the object form may leave `rows` out.
  EXPECT_EQ(read_turn_exchange(R"(["q",["r1"],[]])").rows, std::vector<std::string>{"r1"});

  // Each pair is a text and a part of the error it must give. Apart from its one fault each text
  // is well formed, so the error can be tied to a single rule.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"rows":[],"messages":[]})", "missing field `input`"},
      {R"({"input":"q"})", "missing field `messages`"},
      {R"({"input":"q","messages":[{"role":"system","content":"x"}]})",
       "unknown variant `system`, expected `user` or `assistant`"},
      {R"({"input":"q","messages":[{"role":"user"}]})", "missing field `content`"},
      {R"({"input":"q","input":"r","messages":[]})", "duplicate field `input`"},
      {R"({"input":"q","rows":"r1","messages":[]})",
       "invalid type: string \"r1\", expected a sequence"},
      {R"(["q",[]])", "invalid length 2, expected struct TurnExchange with 3 elements"},
      {R"({"input":"q","messages":[]} x)", "trailing characters"},
      {R"("q")", "invalid type: string \"q\", expected struct TurnExchange"},
  };
  // The expected words are searched for inside the error and not compared with the whole of it, so
  // the reader may add other details around them. On failure the full error is printed.
  for (const auto& [text, error] : refused) {
    EXPECT_NE(error_of(read_turn_exchange, text).find(error), std::string::npos)
        << text << "\n"
        << error_of(read_turn_exchange, text);
  }
}

TEST(TranscriptRecords, LedgerEntryRoundTripsAndRefusesARepeatedKey) {
  // `input` is JSON text held in a string, not a parsed value. Writing the entry therefore escapes
  // its quotes once more, and {"vin":"1HG"} comes out as "{\"vin\":\"1HG\"}".
  const ToolLedgerEntry entry{"lookup_vin", R"({"vin":"1HG"})", "found \"Civic\""};
  const std::string written = json::to_json(entry);
  EXPECT_EQ(written,
            R"({"name":"lookup_vin","input":"{\"vin\":\"1HG\"}","result":"found \"Civic\""})");
  EXPECT_EQ(read_tool_ledger_entry(written), entry);
  EXPECT_EQ(read_tool_ledger_entry(R"(["n","i","r"])"), (ToolLedgerEntry{"n", "i", "r"}));
  // All three required keys are present, so the second `name` is the only reason for refusal.
  // Neither the first nor the last value wins.
  EXPECT_NE(error_of(read_tool_ledger_entry, R"({"name":"a","name":"b","input":"","result":""})")
                .find("duplicate field `name`"),
            std::string::npos);
  // An object given directly as `input` is refused and not turned into text. Callers have to pass
  // the tool input already written as a string.
  EXPECT_NE(error_of(read_tool_ledger_entry, R"({"name":"a","input":{},"result":""})")
                .find("expected a string"),
            std::string::npos);
}

TEST(TranscriptRecords, WidgetKeepsAnyDataAndSkipsUnknownKeys) {
  const ChatWidget widget =
      read_chat_widget(R"({"primitive":"record-card","data":null,"note":{"x":[1]}})");
  EXPECT_EQ(widget.primitive, "record-card");
  // A `data` key holding null counts as present and is kept as null. Only a text without the key
  // is refused, as the missing-field check further down shows.
  EXPECT_TRUE(widget.data.is_null());
  // The keys inside `data` come out sorted, b and a becoming a and b, while the widget's own
  // fields keep the order primitive, data. Expected texts in these tests must follow both orders.
  EXPECT_EQ(json::to_json(ChatWidget{"form", json::parse(R"({"b":1,"a":2})")}),
            R"({"primitive":"form","data":{"a":2,"b":1}})");
  EXPECT_NE(error_of(read_chat_widget, R"({"primitive":"form"})").find("missing field `data`"),
            std::string::npos);
  EXPECT_NE(error_of(read_chat_widget, R"(["form"])")
                .find("invalid length 1, expected struct ChatWidget with 2 elements"),
            std::string::npos);
  EXPECT_NE(error_of(read_chat_widget, "7").find("expected struct ChatWidget"), std::string::npos);
}

// The picked list as compact text, or "none".
template <class Read>
std::string picked(Read read, const std::string& items) {
  // The reader's result is tested before it is moved from, so a refused list gives "none" while an
  // accepted empty list gives "[]". The table below relies on telling these two apart.
  auto list = read(json::parse(items));
  return list ? json::to_string(json::Value(std::move(*list))) : std::string("none");
}

// Both readers refuse the whole list when one item lacks a usable label or value. They differ in
// their limits and in `detail`, which the field reader drops and the row reader keeps when it can.
TEST(TranscriptRecords, CardListReaders) {
  // Shows that the limit of 40 counts characters: these 80 bytes pass, while 41 characters in the
  // table below do not.
  const std::string label40 = chars(40, "é");  // 40 characters, 80 bytes
  const std::pair<std::string, std::string> fields[] = {
      {R"([{"label":"A","value":"1","detail":"x"},{"value":"2","label":"B"}])",
       R"([{"label":"A","value":"1"},{"label":"B","value":"2"}])"},
      {R"([{"label":")" + label40 + R"(","value":"v"}])",
       R"([{"label":")" + label40 + R"(","value":"v"}])"},
      {R"([{"label":"A","value":"1"},{"label":")" + chars(41) + R"(","value":"v"}])", "none"},
      {R"([{"label":"A"}])", "none"},
      {R"([{"label":"A","value":2}])", "none"},
      {R"([{"label":"A","value":"1"},"B"])", "none"},
      {R"({"label":"A","value":"1"})", "none"},
      {"[]", "[]"},
  };
  for (const auto& [items, expected] : fields)
    EXPECT_EQ(picked(read_card_fields, items), expected) << items;

  // An unusable `detail`, either 121 characters long or a number, costs only the detail, and its
  // row stays. A value of 41 characters or a missing label refuses the whole list. A label of 60
  // characters passes here, where the field reader already refuses 41.
  const std::pair<std::string, std::string> rows[] = {
      {R"([{"label":"L","value":"V","detail":")" + chars(121) + R"("}])",
       R"([{"label":"L","value":"V"}])"},
      {R"([{"label":"L","value":"V","detail":7},{"label":"M","value":"W","detail":"d"}])",
       R"([{"label":"L","value":"V"},{"detail":"d","label":"M","value":"W"}])"},
      {R"([{"label":")" + chars(60) + R"(","value":")" + chars(40) + R"("}])",
       R"([{"label":")" + chars(60) + R"(","value":")" + chars(40) + R"("}])"},
      {R"([{"label":"L","value":")" + chars(41) + R"("}])", "none"},
      {R"([{"label":"L","value":"V"},{"value":"V"}])", "none"},
  };
  for (const auto& [items, expected] : rows)
    EXPECT_EQ(picked(read_section_rows, items), expected) << items;
}

}  // namespace
}  // namespace norva::chat
