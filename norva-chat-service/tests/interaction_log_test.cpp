// The interaction log on a real workspace: the switch read exactly, the entry's added members and
// refs, reading back in created order past damaged entries, the warning for a notebook that does
// not resolve, the clipping of free text, and the `tools` of a turn (masked inputs, the
// recall_memory notice, the durations, no cap).
#include <gtest/gtest.h>

#include "norva-chat-service/src/interaction_log.hpp"
#include "norva-chat-service/src/ledger_entries.hpp"
#include "norva-chat-service/tests/agents_fixture.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::chat_service {
namespace {

using namespace std::chrono_literals;

// Gives each test a fresh notebook whose log it can fill and inspect. The switch starts unset, so
// a test that expects entries has to set it to "on" first.
class InteractionLogTest : public testing::AgentsTest {
 protected:
  InteractionLogTest() { notebook_id = notebook("Chat", {}); }

  // Resolves the notebook again on each call, so the rows come from what append_interaction_log
  // stored and not from a handle a test still holds.
  std::vector<notebook_file::ArtifactRow> entries() {
    notebook_file::NotebookDb db = notebooks::resolve_notebook_ref(*kit, notebook_id);
    return db.query_artifacts({.artifact_type = std::string(kInteractionLogType)});
  }
  // Fixes the lane to "typed"; a test that needs another lane calls append_interaction_log itself.
  void append(std::string_view kind, json::Value entry) {
    append_interaction_log(*kit, notebook_id, kind, "typed", std::move(entry));
  }

  std::string notebook_id;
};

TEST_F(InteractionLogTest, OnlyTheExactValueOnSwitchesTheLogOn) {
  append("chat.turn", json::Value::object());  // unset
  // Near misses: another case, a trailing space, other usual words for true, and empty text. The
  // comparison neither trims nor folds case.
  for (const std::string_view value : {"On", "on ", "1", "true", ""}) {
    set_state(kInteractionLogSetting, value);
    append("chat.turn", json::Value::object());
  }
  // Six appends ran by now, one with the setting unset and five with a wrong value, and none left
  // a row.
  EXPECT_TRUE(entries().empty());
  set_state(kInteractionLogSetting, "on");
  append("chat.turn", json::Value::object());
  EXPECT_EQ(entries().size(), 1U);
}

TEST_F(InteractionLogTest, AnEntryGetsItsMembersAndRefsAndReadsBackInOrder) {
  set_state(kInteractionLogSetting, "on");
  EXPECT_TRUE(read_interaction_log(*kit, notebook_id).empty());
  // The entry brings its own "kind" to show that the argument replaces it on the way in.
  append("chat.turn", json::parse(R"({"kind":"mine","user":"hi"})"));
  // A string has no members to add to, so it is stored as it stands. Its kind and lane still reach
  // the row's refs, which the loop below checks for both rows.
  append_interaction_log(*kit, notebook_id, "voice.turn", "voice", json::Value("not an object"));

  const std::vector<notebook_file::ArtifactRow> rows = entries();
  ASSERT_EQ(rows.size(), 2U);
  // A handle of its own, needed for the refs and for the damaged row inserted further down.
  notebook_file::NotebookDb db = notebooks::resolve_notebook_ref(*kit, notebook_id);
  for (const auto& row : rows) {
    EXPECT_EQ(row.notebook_id, notebook_id);
    EXPECT_EQ(row.provenance, "system");
    EXPECT_EQ(row.mime_type, "application/json");
    EXPECT_EQ(row.inputs, "[]");
    EXPECT_TRUE(row.created_at.ends_with("+00:00")) << row.created_at;
    const auto refs = db.select_artifact_refs(row.id);
    ASSERT_EQ(refs.size(), 2U);
    EXPECT_EQ(refs[0].ref_key, "kind");
    EXPECT_EQ(refs[1].ref_key, "lane");
  }

  // A damaged entry is left out of the answer.
  {
    // Copies a good row and changes only the id, so the query still finds it by type and notebook
    // and nothing but the content can make it drop out.
    notebook_file::NewArtifact bad;
    bad.row = rows[0];
    bad.row.id = "damaged";
    const std::string text = "{not json";
    // The span only points into `text`, which therefore has to live until the insert is done.
    bad.content =
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    db.insert_new_artifact(bad, notebook_file::ExistingArtifact::Fail);
  }
  const std::vector<json::Value> read = read_interaction_log(*kit, notebook_id);
  // Three rows are stored now and two come back: the damaged one is skipped without failing the
  // read or hiding its neighbours.
  ASSERT_EQ(read.size(), 2U);
  const json::Value& turn = read[0];
  EXPECT_EQ(turn.find("kind")->as_string()->view(), "chat.turn");  // the caller's kind wins
  EXPECT_EQ(turn.find("lane")->as_string()->view(), "typed");
  EXPECT_EQ(turn.find("schemaVersion")->as_u64(), 1U);
  // The entry's time and the row's time are the same text, so an entry can be matched to its row.
  EXPECT_EQ(turn.find("at")->as_string()->view(), rows[0].created_at);
  EXPECT_EQ(json::to_string(read[1]), R"("not an object")");
}

TEST_F(InteractionLogTest, ANotebookThatDoesNotResolveLogsTheWarningAndNothingElse) {
  set_state(kInteractionLogSetting, "on");
  // Taken before the call, so that only log lines written from here on are counted.
  const long offset = sdk::testing::log_offset();
  // Returns normally although nothing can be written: a failing log must not break the turn that
  // is being logged.
  append_interaction_log(*kit, "no-such-notebook", "chat.turn", "typed", json::Value::object());
  const std::string log = sdk::testing::log_since(offset);
  // The text after "err=" is left open, since it belongs to the error that was raised.
  EXPECT_EQ(testing::count_of(log,
                              "interaction log: could not append notebook=no-such-notebook "
                              "kind=chat.turn err="),
            1U)
      << log;
}

TEST(InteractionLogText, TimesAndClipping) {
  using namespace std::chrono;
  const sys_seconds second = sys_days(year(2026) / March / 2) + hours(9) + seconds(5);
  // The fraction takes 0, 3, 6 or 9 digits, the shortest width that loses nothing: 1500us needs
  // six and gives .001500. Adding 7ns compiles only where system_clock counts nanoseconds.
  const std::pair<system_clock::time_point, std::string_view> times[] = {
      {second, "2026-03-02T09:00:05+00:00"},
      {second + 500ms, "2026-03-02T09:00:05.500+00:00"},
      {second + 1500us, "2026-03-02T09:00:05.001500+00:00"},
      {second + 7ns, "2026-03-02T09:00:05.000000007+00:00"},
  };
  for (const auto& [at, text] : times) EXPECT_EQ(log_timestamp(at), text);

  const std::string exact(8000, 'a');
  EXPECT_EQ(clip_log_text(exact), exact);
  // The mark comes on top of the limit: 8001 characters become 8000 plus the ellipsis. The
  // ledger's clip differs, as it counts the ellipsis within its limit.
  EXPECT_EQ(clip_log_text(exact + "b"), exact + "\u2026");
  std::string wide;
  for (int i = 0; i < 3000; ++i) wide += "\u00e9";
  EXPECT_EQ(clip_log_text(wide), wide);
  std::string wide_long;
  // The euro sign takes three bytes, so the cut at 8000 * 3 bytes shows that characters are
  // counted, and that none is split.
  for (int i = 0; i < 8001; ++i) wide_long += "\u20ac";
  EXPECT_EQ(clip_log_text(wide_long), wide_long.substr(0, 8000 * 3) + "\u2026");
}

TEST(InteractionLogText, TheToolsOfATurnAreMaskedNoticedTimedAndUncapped) {
  // Pins the notice's length in bytes, so that a change of its wording is noticed here.
  EXPECT_EQ(kRecalledMemoryNotice.size(), 86U);
  // This clock moves only through advance(), which makes the durations below exact.
  platform::ManualEnv env;
  ToolCallRecorder recorder({}, env);
  // Thirteen calls are one more than ledger_text lists, so a cap applied to the log would show.
  // Call i lasts i milliseconds, and its result is matched to its use by the id.
  for (int i = 0; i < 13; ++i) {
    const std::string id = "c" + std::to_string(i);
    recorder.emit(chat::ToolUseEvent{id, "search", json::parse(R"({"q":1})")});
    env.advance(std::chrono::milliseconds(i));
    recorder.emit(chat::ToolResultEvent{id, "  hit\n  found ", std::nullopt});
  }
  recorder.emit(chat::ToolUseEvent{"m", "lookup_member", json::parse(R"({"ssn":"123","n":2})")});
  recorder.emit(chat::ToolResultEvent{"m", "member found", std::nullopt});
  recorder.emit(chat::ToolUseEvent{"r", "recall_memory", json::parse(R"({"title":"x"})")});
  recorder.emit(chat::ToolResultEvent{"r", "the remembered secret", std::nullopt});

  // Maps a tool's name to the input members that have to be masked for it.
  const SensitiveInputIndex index{{"lookup_member", {"ssn"}}};
  const json::Value tools = log_tool_entries(recorder, tool_ledger_entries(recorder, index));
  ASSERT_EQ(tools.as_array()->size(), 15U);
  // The input is JSON text held in a string, hence the escaped quotes. The result has its runs of
  // white space collapsed and its ends trimmed.
  EXPECT_EQ(json::to_string((*tools.as_array())[2]),
            R"({"input":"{\"q\":1}","ms":2,"name":"search","result":"hit found"})");
  // Members are written in key order, so "n" comes before "ssn" although it was sent after it. The
  // clock stood still during this call, which gives 0 ms.
  EXPECT_EQ(json::to_string((*tools.as_array())[13]),
            R"({"input":"{\"n\":2,\"ssn\":\"••••\"}","ms":0,)"
            R"("name":"lookup_member","result":"member found"})");
  // What the tool recalled is replaced by the notice and does not reach the log.
  EXPECT_EQ((*tools.as_array())[14].find("result")->as_string()->view(), kRecalledMemoryNotice);

  // The stored ledger is made the same way.
  const std::vector<chat::ToolLedgerEntry> ledger = tool_ledger_entries(recorder, index);
  EXPECT_EQ(ledger[13].input, R"({"n":2,"ssn":"••••"})");
  EXPECT_EQ(ledger[14].result, kRecalledMemoryNotice);

  // A turn without tool calls gives an empty array, not null.
  const ToolCallRecorder none({}, env);
  EXPECT_EQ(json::to_string(log_tool_entries(none, tool_ledger_entries(none, index))), "[]");
}

// A large input is kept only as far as the ledger and the log show it: their entries are those of
// the whole input, masked, whatever is in it.
TEST(InteractionLogText, ALargeInputIsKeptOnlyAsFarAsItIsShown) {
  platform::ManualEnv env;
  const std::string big(2'000'000, 'x');
  std::string items;
  for (int i = 0; i < 5000; ++i) items += (i ? "," : "") + std::to_string(i);
  // The shapes that make shortening hard: a huge masked member beside a huge plain one, a long
  // array ahead of the masked member, a 400-character masked value followed by a member that
  // becomes visible once the mask shrinks it, and a bare string. Cutting the raw text would lose
  // "z" in the third.
  const std::vector<json::Value> inputs = {
      json::parse(R"({"ssn":")" + big + R"(","note":")" + big + R"("})"),
      json::parse(R"({"a":[)" + items + R"(],"ssn":"1"})"),
      json::parse(R"({"ssn":")" + std::string(400, 's') + R"(","z":"é)" + std::string(500, 'e') +
                  R"("})"),
      json::parse(R"(")" + big + R"(")"),
  };
  const SensitiveInputIndex index{{"lookup_member", {"ssn"}}};
  for (const json::Value& input : inputs) {
    ToolCallRecorder recorder({}, env);
    recorder.emit(chat::ToolUseEvent{"m", "lookup_member", input});
    recorder.emit(chat::ToolResultEvent{"m", "done", std::nullopt});
    // Measures what the recorder itself holds, before any ledger entry is made from it.
    EXPECT_LT(json::to_string(recorder.calls()[0].input).size(), 4000U);
    // The reference masks the whole input first and clips it afterwards. The shortened input has
    // to end in the same entry, or shortening would change what is shown.
    const json::Value masked = chat::mask_sensitive_input(input, {"ssn"});
    EXPECT_EQ(tool_ledger_entries(recorder, index)[0],
              new_ledger_entry("lookup_member", masked, "done"));
  }
}

}  // namespace
}  // namespace norva::chat_service
