// The records a turn files on its assistant row, on a real session file: the tool-call
// recorder's calls, durations, widgets and interruption note; the ledger's cap of twelve; the
// exchange that is too large to keep; and a widget the store refuses.
#include <gtest/gtest.h>

#include "norva-chat-service/src/turn_records.hpp"
#include "norva-chat-service/tests/session_fixture.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-sdk/tests/log_capture.hpp"
#include "norva-sqlite/src/connection.hpp"

namespace norva::chat_service {
namespace {

using namespace std::chrono_literals;

// Each test works through the fixture's `db` and its manual clock `env`, files records on a fresh
// assistant row, and reads them back as the stored strings.
class TurnRecordsTest : public testing::SessionTest {
 protected:
  TurnRecordsTest() { (void)sdk::testing::log_file(); }

  // Values keep the order in which the store returns them. The tests index into the result, so
  // that order is part of what they check.
  std::vector<std::string> refs(std::string_view row, std::string_view key) {
    std::vector<std::string> values;
    for (const auto& ref : db->select_artifact_refs(row)) {
      if (ref.ref_key == key) values.push_back(ref.ref_value);
    }
    return values;
  }
  // Tests that file two cases call this twice, so the refs of one case never count towards the
  // other.
  std::string assistant_row() { return raw_row({{"role", "assistant"}, {"turn", "1"}}, "done"); }
};

// The name goes into the JSON unescaped, so it must hold no quote or backslash. The title is what
// tells the widgets apart once stored.
chat::ChatWidget widget(std::string_view name) {
  return {"record-card", json::parse(R"({"title":")" + std::string(name) + R"("})")};
}

TEST_F(TurnRecordsTest, TheRecorderClosesCallsInCompletionOrderAndPassesEveryEventOn) {
  std::vector<std::string> passed;
  ToolCallRecorder recorder(
      [&](chat::ChatEvent event) { passed.push_back(chat::chat_event_to_string(event)); }, env);
  const chat::ChatEventSink sink = recorder.sink();
  sink(chat::ToolUseEvent{"a", "search", json::parse(R"({"q":1})")});
  // The clock moves only here, which makes the durations exact: "a" starts at 0 ms, "b" at 5, "b"
  // ends at 12 (7 ms) and "a" at 13 (13 ms).
  env.advance(5ms);
  sink(chat::ToolUseEvent{"b", "lookup", json::parse("{}")});
  env.advance(7ms);
  sink(chat::ToolResultEvent{"b", "found it", widget("one")});
  sink(chat::ToolResultEvent{"never-announced", "stray", widget("two")});
  sink(chat::TextDeltaEvent{"hi"});
  env.advance(1ms);
  sink(chat::ToolResultEvent{"a", "three hits", std::nullopt});

  ASSERT_EQ(recorder.calls().size(), 2U);
  EXPECT_EQ(recorder.calls()[0].name, "lookup");
  EXPECT_EQ(recorder.calls()[0].result, "found it");
  EXPECT_EQ(recorder.calls()[1].name, "search");
  EXPECT_EQ(json::to_string(recorder.calls()[1].input), R"({"q":1})");
  EXPECT_EQ(recorder.durations_ms(), (std::vector<uint64_t>{7, 13}));
  // The stray result records no call, but its widget is kept.
  EXPECT_EQ(recorder.widgets(), (std::vector<chat::ChatWidget>{widget("one"), widget("two")}));
  // Two uses, three results and one text delta. The delta was sent fifth, hence index 4; the stray
  // result is passed on too.
  ASSERT_EQ(passed.size(), 6U);
  EXPECT_EQ(passed[4], R"({"text":"hi","type":"chat:text-delta"})");
}

TEST_F(TurnRecordsTest, CancelAndErrorCloseEveryPendingCallWithTheInterruptionNote) {
  EXPECT_EQ(kInterruptedNote.size(), 70U);
  for (const chat::ChatEvent& end :
       {chat::ChatEvent(chat::CancelledEvent{"partial"}), chat::ChatEvent(chat::ErrorEvent{"x"})}) {
    // An empty sink is allowed: the recorder still records with nobody to pass events to. A new
    // recorder for each ending keeps the calls of the first out of the second.
    ToolCallRecorder recorder({}, env);
    recorder.emit(chat::ToolUseEvent{"a", "one", json::Value::object()});
    recorder.emit(chat::ToolUseEvent{"b", "two", json::Value::object()});
    env.advance(3ms);
    recorder.emit(end);
    ASSERT_EQ(recorder.calls().size(), 2U);
    EXPECT_EQ(recorder.pending_count(), 0U);
    for (const RecordedToolCall& call : recorder.calls()) EXPECT_EQ(call.result, kInterruptedNote);
    // Both calls opened at the same instant, so the ending gives each the same 3 ms.
    EXPECT_EQ(recorder.durations_ms(), (std::vector<uint64_t>{3, 3}));
  }
}

TEST_F(TurnRecordsTest, TheLedgerKeepsTwelveEntriesBehindOneSummary) {
  const auto entries = [](int n) {
    std::vector<chat::ToolLedgerEntry> out;
    for (int i = 1; i <= n; ++i) out.push_back({"tool" + std::to_string(i), "{}", "ok"});
    return out;
  };
  const std::string fifteen = assistant_row();
  // The summary takes one of the twelve places, leaving eleven for the newest calls: 15 - 11 = 4
  // are dropped, so the entries run from tool5 to tool15.
  file_tool_call(*db, fifteen, entries(15));
  const std::vector<std::string> stored = refs(fifteen, kToolCallRef);
  ASSERT_EQ(stored.size(), 12U);
  const std::string summary =
      R"x({"name":"(earlier calls)","input":"","result":"4 earlier calls this turn are not )x"
      R"x(recorded"})x";
  EXPECT_EQ(stored[0], summary);
  EXPECT_EQ(stored[1], R"({"name":"tool5","input":"{}","result":"ok"})");
  EXPECT_EQ(stored[11], R"({"name":"tool15","input":"{}","result":"ok"})");

  const std::string twelve = assistant_row();
  // Exactly twelve is the boundary: everything fits, so no summary displaces tool1.
  file_tool_call(*db, twelve, entries(12));
  const std::vector<std::string> all = refs(twelve, kToolCallRef);
  ASSERT_EQ(all.size(), 12U);
  EXPECT_EQ(all[0], R"({"name":"tool1","input":"{}","result":"ok"})");
}

TEST_F(TurnRecordsTest, AnExchangeIsFiledCompactedOrNotAtAllWhenTooLarge) {
  const auto exchange = [](std::string reply) {
    chat::TurnExchange out{"hello", {"row1"}, {}};
    out.messages.push_back(
        {inference::InferenceRole::Assistant,
         std::vector<inference::InferenceContentBlock>{inference::TextBlock{std::move(reply)}}});
    return out;
  };
  const std::string small = assistant_row();
  chat::ToolNameMap names;
  file_turn_exchange(*db, small, exchange("hi there"), names);
  // The comparison is on the whole string, so member order and the absence of spaces matter as
  // well as the values.
  EXPECT_EQ(refs(small, kExchangeRef),
            std::vector<std::string>{
                R"({"input":"hello","rows":["row1"],"messages":[{"role":"assistant","content":)"
                R"([{"type":"text","text":"hi there"}]}]})"});

  const std::string large = assistant_row();
  const long offset = sdk::testing::log_offset();
  // The reply alone is 512 * 1024 characters, and the JSON around it makes the record longer
  // still.
  file_turn_exchange(*db, large, exchange(std::string(524'288, 'x')), names);
  EXPECT_TRUE(refs(large, kExchangeRef).empty());
  // Dropping an oversized exchange is silent, unlike a refused widget, which is logged.
  EXPECT_EQ(sdk::testing::log_since(offset), "");
}

TEST_F(TurnRecordsTest, AWidgetTheStoreRefusesIsLoggedAndTheOthersAreStored) {
  {
    // The trigger is stored in the database file, so it also binds the fixture's own connection
    // after this one closes.
    sqlite::Connection raw = sqlite::Connection::open(session_path().string());
    // The pattern includes the JSON quotes around the title. ABORT undoes just the failing insert,
    // so rows written before it remain.
    raw.execute(
        "CREATE TRIGGER refuse_third BEFORE INSERT ON artifact_refs "
        "WHEN NEW.ref_value LIKE '%\"three\"%' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }
  const std::string row = assistant_row();
  const long offset = sdk::testing::log_offset();
  file_widgets(*db, row,
               {widget("one"), widget("two"), widget("three"), widget("four"), widget("five")});
  const std::vector<std::string> stored = refs(row, kWidgetRef);
  ASSERT_EQ(stored.size(), 4U);
  // Index 2 holds "four": filing went on past the refused third widget.
  EXPECT_EQ(stored[2], R"({"primitive":"record-card","data":{"title":"four"}})");
  const std::string log = sdk::testing::log_since(offset);
  EXPECT_NE(log.find("chat: could not file a widget on the turn turn=" + row + " err="),
            std::string::npos)
      << log;
  // Searching from one past the first match proves there is a single warning. This leans on the
  // check above: without a first match, npos + 1 wraps to 0 and the search would find nothing
  // either.
  EXPECT_EQ(log.find("could not file", log.find("could not file") + 1), std::string::npos);
}

}  // namespace
}  // namespace norva::chat_service
