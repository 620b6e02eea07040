/*
 * Tests how stored chat rows turn into a transcript page, its JSON, the outbox list and the
 * decision to make a fresh start. Most tests write rows with raw_row, which lets refs hold
 * malformed values, and read them with load; others go through append_row, so that what is written
 * is checked against what is read. The fixture supplies the database, the session id and the clock
 * in env. Raw rows are named row1, row2 and so on in writing order, and the expected lists rely on
 * that.
 */
#include "norva-chat-service/src/transcript.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "norva-chat-service/tests/session_fixture.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-sqlite/src/connection.hpp"

namespace norva::chat_service {
namespace {

using testing::kit_error_text;
using testing::Refs;
using testing::SessionTest;

// (id, turn) of each loaded row, in order.
std::vector<std::pair<std::string, int64_t>> ids_and_turns(const TranscriptPage& page) {
  std::vector<std::pair<std::string, int64_t>> out;
  for (const ChatMessage& row : page.messages) out.emplace_back(row.id, row.turn);
  return out;
}

using TranscriptTest = SessionTest;

// A page and next_turn_number work out the next turn separately, so both are checked for the same
// start value of 0.
TEST_F(TranscriptTest, EmptySessionIsAnEmptyPageAtTurnZero) {
  const TranscriptPage page = load();
  EXPECT_TRUE(page.messages.empty());
  EXPECT_EQ(page.next_turn, 0u);
  EXPECT_EQ(next_turn_number(*db, session_id), 0u);
  EXPECT_EQ(transcript_page_json(page), R"({"messages":[],"nextTurn":0})");
}

// One table row: the refs and content to write, then what loading must give. The two next-turn
// numbers are separate fields because they can differ when tool-context rows are present.
struct LoaderCase {
  const char* name;
  std::vector<std::pair<Refs, std::optional<std::string>>> rows;
  std::vector<std::pair<std::string, int64_t>> loaded;
  uint64_t next_turn;
  uint64_t next_turn_number;
};

// Turns come from ref text, so the table covers signs, bad numbers, skipped rows and ties. Rows
// sort by turn and, within a turn, by creation.
TEST_F(TranscriptTest, TurnNumbersAndSkippedRows) {
  // The expected next numbers fit the larger of the highest turn plus one and the row count. Turns
  // 0 and -5 give max(1, 2) = 2, so a negative turn cannot lower the result. Two tool-context rows
  // at turn 0 give 1 for the page, which leaves them out of its count, but max(1, 2) = 2 for
  // next_turn_number.
  const std::vector<LoaderCase> cases = {
      {"plus sign", {{{{"role", "user"}, {"turn", "+7"}}, "hi"}}, {{"row1", 7}}, 8, 8},
      {"negative turn sorts first and adds nothing",
       {{{{"role", "user"}, {"turn", "0"}}, "a"}, {{{"role", "user"}, {"turn", "-5"}}, "b"}},
       {{"row2", -5}, {"row1", 0}},
       2,
       2},
      {"not a number reads as 0", {{{{"role", "user"}, {"turn", "7a"}}, "c"}}, {{"row1", 0}}, 1, 1},
      {"tool-context row is skipped but counts for the turn",
       {{{{"role", "user"}, {"turn", "0"}}, "d"},
        {{{"role", "assistant"}, {"turn", "9"}, {"kind", "tool-context"}}, "ctx"}},
       {{"row1", 0}},
       10,
       10},
      {"tool-context rows count as rows for the next number only",
       {{{{"kind", "tool-context"}, {"turn", "0"}}, "x"},
        {{{"kind", "tool-context"}, {"turn", "0"}}, "y"}},
       {},
       1,
       2},
      {"blank row is dropped but counted",
       {{{{"role", "user"}, {"turn", "0"}}, "   "}, {{{"role", "user"}, {"turn", "0"}}, " \n"}},
       {},
       2,
       2},
      {"row without refs or content", {{{}, std::nullopt}}, {}, 1, 1},
      {"equal turns keep creation order",
       {{{{"role", "user"}, {"turn", "3"}}, "first"},
        {{{"role", "assistant"}, {"turn", "3"}}, "second"},
        {{{"role", "user"}, {"turn", "1"}}, "earlier"}},
       {{"row3", 1}, {"row1", 3}, {"row2", 3}},
       4,
       4},
  };
  for (const LoaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one session, so the rows of the previous case must go first; otherwise they
    // would add to the row count and the highest turn.
    db->write([](notebook_file::NotebookDb& scope) {
      for (const auto& row :
           scope.query_artifacts({.artifact_type = std::string(kChatMessageType)})) {
        scope.delete_artifact_subtree(row.id);
      }
    });
    // Starts the ids at row1 again, as each case's expected list assumes.
    rows_written = 0;
    for (const auto& [refs, content] : c.rows) raw_row(refs, content);
    const TranscriptPage page = load();
    EXPECT_EQ(ids_and_turns(page), c.loaded);
    EXPECT_EQ(page.next_turn, c.next_turn);
    EXPECT_EQ(next_turn_number(*db, session_id), c.next_turn_number);
  }
}

// Seven rows are written and six load, because the attachment without a file id is dropped. Bad
// optional values fall back to a default or to nothing instead of failing the load.
TEST_F(TranscriptTest, FieldsReadBackWithTheirDefaults) {
  raw_row({{"role", "assistant"}, {"turn", "1"}, {"usageInput", "12"}}, "no output count");
  // Having usageOutput at all is enough to give the row a usage. The negative count reads as 0,
  // the missing input also as 0, and the window that is not a number stays unset.
  raw_row({{"role", "assistant"}, {"turn", "2"}, {"usageOutput", "-3"}, {"usageWindow", "x"}},
          "negative output");
  // A boundary row ignores its content, an unknown mode and an empty summary, while its trimmed
  // count of 2 is kept.
  raw_row({{"role", "system"},
           {"turn", "3"},
           {"kind", "boundary"},
           {"mode", "phone"},
           {"reason", "idle"},
           {"summary", ""},
           {"trimmed", "2"},
           {"occupancy", "9"}},
          "boundary text is not read");
  raw_row({{"role", "user"}, {"turn", "4"}, {"mode", "chat"}, {"reasoningMs", "5s"}}, "typed");
  // Without fileId there is nothing to refer to, so this row does not load and the next attachment
  // takes index 4.
  raw_row({{"role", "user"}, {"turn", "5"}, {"kind", "attachment"}}, "no file id");
  // Blank content does not drop an attachment row as it would a message. Missing name, type and
  // size get defaults, and "12kb" is not read as 12 but left unset.
  raw_row({{"role", "user"},
           {"turn", "6"},
           {"kind", "attachment"},
           {"fileId", "f1"},
           {"sentBytes", "12kb"},
           {"mode", "voice"}},
          "");
  // The lone byte FF is not valid UTF-8 and must come back as the replacement character, EF BF BD,
  // with the valid two-byte character before it untouched.
  raw_row({{"role", "Assistant"}, {"turn", "7"}, {"delivery", "queued"}, {"provider", "xai"}},
          std::string("caf\xC3\xA9 \xFF"));

  const TranscriptPage page = load();
  // Stops the test here on a wrong count, since the checks below index into the page.
  ASSERT_EQ(page.messages.size(), 6u);
  EXPECT_FALSE(page.messages[0].usage) << "usage needs usageOutput";
  ASSERT_TRUE(page.messages[1].usage);
  EXPECT_EQ(*page.messages[1].usage, (ContextUsage{0, 0, std::nullopt, std::nullopt}));
  const ChatMessage& boundary = page.messages[2];
  EXPECT_EQ(boundary.role, "system");
  EXPECT_EQ(boundary.text, "");
  EXPECT_FALSE(boundary.mode);
  EXPECT_FALSE(boundary.summary);
  EXPECT_EQ(boundary.trimmed, 2u);
  EXPECT_FALSE(page.messages[3].mode) << "a message row keeps only the voice mode";
  EXPECT_FALSE(page.messages[3].reasoning_ms);
  const ChatMessage& attachment = page.messages[4];
  EXPECT_EQ(attachment.attachment, (SentFile{"f1", "attachment", "application/octet-stream", 0,
                                             std::nullopt, std::nullopt}));
  EXPECT_EQ(attachment.mode, "voice");
  const ChatMessage& last = page.messages[5];
  EXPECT_EQ(last.role, "user") << "only the exact text names the assistant";
  EXPECT_EQ(last.text, "caf\xC3\xA9 \xEF\xBF\xBD");
  EXPECT_EQ(last.delivery, "queued");
  EXPECT_EQ(last.provider, "xai");
  EXPECT_EQ(page.next_turn, 8u);
}

// The limits apply to the stored entries before bad ones are dropped, so a bad entry uses up a
// place and is not made up for by a later one.
TEST_F(TranscriptTest, AssistantRowReadsItsFirstEightWidgetsAndTwelveLedgerEntries) {
  auto card = [](int n) {
    return R"({"primitive":"record-card","data":{"title":"Card )" + std::to_string(n) + R"("}})";
  };
  Refs refs = {{"role", "assistant"}, {"turn", "0"}};
  for (int n = 1; n <= 10; ++n) {
    // Valid JSON apart from its length: the 200000 spaces make the text too long, so this widget
    // is dropped although its primitive is known.
    if (n == 4) {
      refs.emplace_back("widget", R"({"primitive":"record-card",)" + std::string(200000, ' ') +
                                      R"("data":{"title":"Big"}})");
    } else if (n == 5) {
      refs.emplace_back("widget", R"({"primitive":"unknown","data":{}})");
    } else {
      refs.emplace_back("widget", card(n));
    }
  }
  for (int n = 1; n <= 13; ++n) {
    // Of 13 entries the first 12 are read, and the second does not parse, which leaves 11 ending
    // with tool12.
    refs.emplace_back("toolCall", n == 2 ? std::string("not json")
                                         : R"({"name":"tool)" + std::to_string(n) +
                                               R"(","input":"{}","result":"ok"})");
  }
  // The two-byte character takes bytes 65536 and 65537, so a cut after 65536 bytes would split it.
  // The expected text therefore ends one byte earlier, at 65535.
  refs.emplace_back("reasoning", std::string(65535, 'r') + "\xC3\xA9" + "tail");
  raw_row(refs, "Here you are.");

  const TranscriptPage page = load();
  ASSERT_EQ(page.messages.size(), 1u);
  const ChatMessage& row = page.messages[0];
  std::vector<std::string> titles;
  for (const auto& widget : row.widgets) {
    titles.emplace_back(*widget.data.find("title")->as_string());
  }
  // Places 1 to 8 are read, and 4 and 5 are dropped as too long and unknown. Cards 9 and 10 do not
  // move up to replace them.
  EXPECT_EQ(titles,
            (std::vector<std::string>{"Card 1", "Card 2", "Card 3", "Card 6", "Card 7", "Card 8"}));
  ASSERT_EQ(row.tool_calls.size(), 11u);
  EXPECT_EQ(row.tool_calls.front().name, "tool1");
  EXPECT_EQ(row.tool_calls.back().name, "tool12");
  EXPECT_EQ(row.reasoning, std::string(65535, 'r')) << "cut back to a character boundary";
}

// Covers the way from NewRow to refs, back to a ChatMessage and on to JSON, so a key spelled
// differently by writer and reader would show up here.
TEST_F(TranscriptTest, AppendedRowsCarryTheirRefsInOrderAndLoadBack) {
  NewRow reply;
  reply.role = "assistant";
  reply.text = "Answer";
  reply.turn = 1;
  reply.usage = RowUsage{10, 20, 3, 4};
  // The window is left unset on purpose: no usageWindow ref may appear in the list below.
  reply.context = RowContext{1500, 200, std::nullopt};
  reply.mode = "voice";
  reply.extra_refs = {{"reasoning", "thought"}, {"reasoningMs", "42"}};
  const std::string first =
      append_row(*db, session_id, "user", "Question", 1, std::nullopt, std::nullopt, env);
  const std::string second = append_row_with_extras(*db, session_id, reply, env);
  // The id has the text form of a version 4 UUID: 36 characters, with the version digit at index
  // 14, after 8 + 1 + 4 + 1 characters.
  EXPECT_EQ(first.size(), 36u);
  EXPECT_EQ(first[14], '4');

  std::vector<std::string> keys;
  for (const auto& ref : db->select_artifact_refs(second)) {
    keys.push_back(ref.ref_key + "=" + ref.ref_value);
  }
  // The order is fixed: role and turn, then usage, context and mode, with the extra refs last in
  // the order given.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "role=assistant", "turn=1", "usageInput=10", "usageOutput=20",
                      "usageCacheRead=3", "usageCacheCreate=4", "usageContext=1500",
                      "usageReserve=200", "mode=voice", "reasoning=thought", "reasoningMs=42"}));
  const TranscriptPage page = load();
  // Both rows have the same turn and the same time stamp, since the clock does not move between
  // them, yet they must load in the order written.
  EXPECT_EQ(ids_and_turns(page),
            (std::vector<std::pair<std::string, int64_t>>{{first, 1}, {second, 1}}));
  EXPECT_EQ(page.messages[0].created_at, "2026-03-02T09:00:00.000Z");
  EXPECT_EQ(page.next_turn, 2u);

  std::string text;
  json::Writer w(text);
  write_chat_message(w, page.messages[1]);
  // The JSON shows less than is stored: the cache counts 3 and 4 and the reserve of 200 are refs
  // but do not appear in the usage object.
  EXPECT_EQ(text, R"({"id":")" + second +
                      R"(","turn":1,"role":"assistant","text":"Answer","createdAt":)"
                      R"("2026-03-02T09:00:00.000Z","usage":{"input":10,"output":20,)"
                      R"("contextTokens":1500},"mode":"voice","reasoning":"thought",)"
                      R"("reasoningMs":42})");
}

// Compares the whole page text, so field order counts as well as the values.
TEST_F(TranscriptTest, JsonFormOfBoundaryAndAttachmentRows) {
  raw_row({{"role", "system"},
           {"turn", "0"},
           {"kind", "boundary"},
           {"mode", "chat"},
           {"reason", "user"},
           {"summary", "Earlier: rates."},
           {"summaryKind", "clipped"}},
          std::nullopt);
  // The size "+2048" is written out as the number 2048. The sentId ref and the content "{}" do not
  // reach the JSON, where text is empty.
  raw_row({{"role", "user"},
           {"turn", "1"},
           {"kind", "attachment"},
           {"fileId", "f9"},
           {"fileName", "stub.pdf"},
           {"attMime", "application/pdf"},
           {"sizeBytes", "+2048"},
           {"sentBytes", "1024"},
           {"sentId", "up-1"}},
          "{}");
  EXPECT_EQ(transcript_page_json(load()),
            R"({"messages":[{"id":"row1","turn":0,"role":"system","text":"",)"
            R"("createdAt":"2026-03-01T10:00:01.000Z","kind":"boundary","reason":"user",)"
            R"("mode":"chat","summary":"Earlier: rates.","summaryKind":"clipped"},)"
            R"({"id":"row2","turn":1,"role":"user","text":"","createdAt":)"
            R"("2026-03-01T10:00:02.000Z","attachment":{"fileId":"f9","fileName":"stub.pdf",)"
            R"("mimeType":"application/pdf","sizeBytes":2048,"sentBytes":1024},)"
            R"("kind":"attachment"}],"nextTurn":2})");
}

// A row and its refs must be stored together or not at all. The trigger lets the artifact be
// inserted but refuses its turn ref, so the failure comes in the middle of the write.
TEST_F(TranscriptTest, RowWhoseRefsFailLeavesNothingBehind) {
  {
    // Uses a connection of its own, gone at the end of the block, because the trigger belongs to
    // the database file and also applies to writes made through db.
    auto connection = sqlite::Connection::open(session_path().string());
    connection.execute_batch(
        "CREATE TRIGGER refuse_turn BEFORE INSERT ON artifact_refs WHEN NEW.ref_key = 'turn' "
        "BEGIN SELECT RAISE(ABORT, 'refs refused'); END;");
  }
  // Finding the prefix at position 0 is a starts-with check, which leaves the rest of the message
  // open.
  EXPECT_EQ(kit_error_text([&] {
              append_row(*db, session_id, "user", "Hello", 0, std::nullopt, std::nullopt, env);
            }).rfind("notebook store error: ", 0),
            0u);
  // The artifact itself must be gone too, not just hidden by the loader; an orphan would raise the
  // next turn to 1.
  EXPECT_TRUE(db->query_artifacts({}).empty());
  EXPECT_EQ(load().next_turn, 0u);
}

// A boundary without a mode belongs to both voice and typed chat, so row4 passes either filter,
// while row3 passes only the voice one.
TEST_F(TranscriptTest, VoiceFilterAndFreshStartRows) {
  raw_row({{"role", "user"}, {"turn", "0"}}, "typed");
  raw_row({{"role", "user"}, {"turn", "1"}, {"mode", "voice"}}, "spoken");
  raw_row({{"role", "system"}, {"turn", "2"}, {"kind", "boundary"}, {"mode", "voice"}},
          std::nullopt);
  raw_row({{"role", "system"}, {"turn", "3"}, {"kind", "boundary"}}, std::nullopt);

  auto ids = [](const TranscriptPage& page) {
    std::vector<std::string> out;
    for (const auto& row : page.messages) out.push_back(row.id);
    return out;
  };
  EXPECT_EQ(ids(filter_voice_rows(load(), false)), (std::vector<std::string>{"row1", "row4"}));
  EXPECT_EQ(ids(filter_voice_rows(load(), true)),
            (std::vector<std::string>{"row2", "row3", "row4"}));
  // Filtering removes rows but keeps the next turn of the whole page. A number taken from the
  // remaining rows could reuse a turn already taken by a hidden row.
  EXPECT_EQ(filter_voice_rows(load(), true).next_turn, 4u);
  EXPECT_EQ(last_boundary_row(load())->id, "row4");

  // Ends with a boundary row without mode: nothing new to summarise.
  EXPECT_EQ(std::get<ChatMessage>(fresh_start_rows(*db, session_id, std::nullopt)).id, "row4");
  // fresh_start_rows gives either the closing boundary or the page to summarise. std::get throws
  // on the wrong alternative, so each of these lines also checks which one came back.
  EXPECT_EQ(std::get<ChatMessage>(fresh_start_rows(*db, session_id, true)).id, "row4");
  raw_row({{"role", "system"}, {"turn", "4"}, {"kind", "boundary"}, {"mode", "chat"}},
          std::nullopt);
  // A trailing boundary row with a mode counts only when a voice filter was asked for.
  EXPECT_EQ(ids(std::get<TranscriptPage>(fresh_start_rows(*db, session_id, std::nullopt))),
            (std::vector<std::string>{"row1", "row4", "row5"}));
  EXPECT_EQ(std::get<ChatMessage>(fresh_start_rows(*db, session_id, false)).id, "row5");
}

// A row needs both the user role and the delivery "queued" to be listed, so row2 fails on its role
// and row3 on its delivery.
TEST_F(TranscriptTest, OutboxRowsAreTheQueuedUserRows) {
  raw_row({{"role", "user"}, {"turn", "0"}, {"delivery", "queued"}}, "first");
  raw_row({{"role", "assistant"}, {"turn", "1"}, {"delivery", "queued"}}, "not mine");
  raw_row({{"role", "user"}, {"turn", "2"}, {"delivery", "read"}}, "already read");
  raw_row({{"role", "user"}, {"turn", "3"}, {"delivery", "queued"}}, "second");
  const std::vector<QueuedMessage> queued = load_chat_rows(*kit, session_id);
  EXPECT_EQ(queued_messages_json(queued),
            R"([{"id":"row1","turn":0,"text":"first","createdAt":"2026-03-01T10:00:01.000Z",)"
            R"("delivery":"queued"},{"id":"row4","turn":3,"text":"second","createdAt":)"
            R"("2026-03-01T10:00:04.000Z","delivery":"queued"}])");
  // An unknown session is an error, not an empty outbox.
  EXPECT_EQ(kit_error_text([&] { load_chat_rows(*kit, "no-such-session"); }),
            R"(notebook lifecycle error: notebook "no-such-session" not found)");
}

// ---- automatic fresh starts

constexpr const char* kNotBuilt =
    "workflow run failed: the carry-note writer is not built into this addon yet";

// No carry-note writer is set, so a due fresh start shows itself by throwing kNotBuilt, and one
// that is not due returns nothing. The limit is inclusive: 11 h 59 min is too early and 12 h
// exactly is due.
TEST_F(TranscriptTest, IdleFreshStartFallsDueAfterTwelveHours) {
  set_meta("norva.chat.autoCompact", "true");
  append_row(*db, session_id, "user", "Hello", 0, std::nullopt, std::nullopt, env);
  const CarryNoteInputs carry;

  env.advance(std::chrono::hours(11) + std::chrono::minutes(59));
  EXPECT_EQ(maybe_auto_compact(*db, session_id, carry, env), std::nullopt);
  env.advance(std::chrono::minutes(1));
  EXPECT_EQ(kit_error_text([&] { maybe_auto_compact(*db, session_id, carry, env); }), kNotBuilt);

  // The setting must be exactly "true". The idle time is still past the limit here, so only the
  // changed setting can explain the empty result.
  set_meta("norva.chat.autoCompact", "TRUE");
  EXPECT_EQ(maybe_auto_compact(*db, session_id, carry, env), std::nullopt);
}

// The clock stands still, so only the context size can make a fresh start due.
TEST_F(TranscriptTest, BudgetFreshStartFollowsTheWindow) {
  struct Case {
    std::optional<int64_t> window;
    int64_t context;
    bool due;
  };
  // With no window the limit is 250000, inclusive. A window of 200000 is due at half, 100000, but
  // that amount is not enough for 300000, where 180000 is.
  const std::vector<Case> cases = {
      {std::nullopt, 249'999, false}, {std::nullopt, 250'000, true}, {200'000, 100'000, true},
      {200'000, 99'999, false},       {300'000, 100'000, false},     {300'000, 180'000, true},
      {600'000, 249'999, false},
  };
  set_meta("norva.chat.autoCompact", "true");
  // Rows pile up from case to case. All replies have turn 0 and sort by creation, so the newest
  // one is the last with usage and decides the case.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.window.value_or(0)) + "/" + std::to_string(c.context));
    append_row(*db, session_id, "assistant", "Reply", 0, RowUsage{1, 1, 0, 0},
               RowContext{c.context, 0, c.window}, env);
    // A later row without usage leaves the last known context in force.
    append_row(*db, session_id, "user", "Next", 1, std::nullopt, std::nullopt, env);
    EXPECT_EQ(kit_error_text([&] { maybe_auto_compact(*db, session_id, {}, env); }),
              c.due ? kNotBuilt : "no error");
  }
}

// With a writer set, the boundary it returns is handed back to the caller. The reasons list also
// proves that it ran exactly once.
TEST_F(TranscriptTest, FreshStartUsesTheCarryNoteWriter) {
  set_meta("norva.chat.autoCompact", "true");
  append_row(*db, session_id, "user", "Hello", 0, std::nullopt, std::nullopt, env);
  env.advance(std::chrono::hours(12));
  std::vector<std::string> reasons;
  CarryNoteInputs carry;
  carry.write_carry_note = [&](notebook_file::NotebookDb&, std::string_view,
                               FreshStartReason reason, bool voice_only) {
    reasons.emplace_back(fresh_start_reason_name(reason));
    EXPECT_FALSE(voice_only);
    ChatMessage boundary;
    boundary.id = "b1";
    return boundary;
  };
  EXPECT_EQ(maybe_auto_compact(*db, session_id, carry, env)->id, "b1");
  EXPECT_EQ(reasons, std::vector<std::string>{"idle"});
}

// Queued messages after the last boundary are not yet part of a conversation with the old
// provider, so there is nothing to carry over and only the name changes.
TEST_F(TranscriptTest, VendorChangeOverQueuedMessagesOnlyStoresTheName) {
  raw_row({{"role", "system"}, {"turn", "0"}, {"kind", "boundary"}}, std::nullopt);
  raw_row({{"role", "user"}, {"turn", "1"}, {"delivery", "queued"}}, "one");
  raw_row({{"role", "user"}, {"turn", "2"}, {"delivery", "queued"}}, "two");
  set_meta("norva.chat.vendor", "anthropic");

  EXPECT_TRUE(session_vendor(*db, session_id, "xai", "default", {}, env).added.empty());
  EXPECT_EQ(meta("norva.chat.vendor"), "xai");
  EXPECT_EQ(load().messages.size(), 3u);

  // A turn of the episode makes the change fall due; the name stays until it is written.
  raw_row({{"role", "user"}, {"turn", "3"}}, "typed");
  EXPECT_EQ(
      kit_error_text([&] { session_vendor(*db, session_id, "anthropic", "default", {}, env); }),
      kNotBuilt);
  EXPECT_EQ(meta("norva.chat.vendor"), "xai");
  // The same provider: nothing to do.
  EXPECT_TRUE(session_vendor(*db, session_id, "xai", "default", {}, env).added.empty());
}

// No provider is stored yet, so the fallback stands in for the old one. They are equal here, so
// the typed turn does not make a carry note due, but the name is still stored.
TEST_F(TranscriptTest, FirstVendorIsComparedWithTheFallback) {
  raw_row({{"role", "user"}, {"turn", "0"}}, "typed");
  EXPECT_TRUE(session_vendor(*db, session_id, "anthropic", "anthropic", {}, env).added.empty());
  EXPECT_EQ(meta("norva.chat.vendor"), "anthropic");
}

TEST(CarryNoteText, SummaryFollowsThePreambleDirectly) {
  const std::string text = carry_note_text("Rates were compared.");
  EXPECT_TRUE(text.ends_with("\n\nRates were compared."));
  // The summary is 20 characters long, so this shows that the text is the preamble plus the
  // summary, with nothing added after or between.
  EXPECT_EQ(carry_note_text("").size() + 20, text.size());
}

// The turn ref sits between the two widgets to show that values of one key are gathered even when
// apart, and that w1 stays before w2.
TEST(IndexRowRefs, GroupsValuesByKeyInStoredOrder) {
  const std::vector<notebook_file::ArtifactRefRow> refs = {
      {1, "a", "widget", "w1", "string"},
      {2, "a", "turn", "4", "string"},
      {3, "a", "widget", "w2", "string"},
  };
  EXPECT_EQ(index_row_refs(refs), (RowRefs{{"turn", {"4"}}, {"widget", {"w1", "w2"}}}));
}

}  // namespace
}  // namespace norva::chat_service
