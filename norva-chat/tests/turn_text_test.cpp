// The turn helpers, the ledger cap, the outcome's JSON form and the carry-note request.
#include <gtest/gtest.h>

#include "norva-chat/src/carry_note.hpp"
#include "norva-chat/src/instructions.hpp"
#include "norva-chat/src/ledger.hpp"
#include "norva-chat/src/repeats.hpp"
#include "norva-chat/tests/turn_fixture.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/record.hpp"

namespace norva::chat {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using inference::InferenceMessage;
using inference::InferenceRole;

// A segment runs from the first piece after a pause up to the next pause. The test follows both
// the text and the counted time through two segments, with the second one thrown away.
TEST(TimedText, SegmentsAreSeparatedTimedAndDiscarded) {
  platform::ManualEnv env;
  TimedText timed;
  append_timed_text(timed, "A", env);
  env.advance(2s);
  // Pausing ends the segment: its two seconds are added to the elapsed time, and the next piece
  // will start a new segment with a blank line in front.
  pause_stopwatch(timed, env);
  env.advance(5s);  // paused: not counted
  append_timed_text(timed, "B", env);
  env.advance(1s);
  // No pause came before this piece, so it joins the segment of "B" without a separator.
  append_timed_text(timed, "C", env);
  EXPECT_EQ(timed.text, "A\n\nBC");
  // Discarding takes away the open segment with its separator, so "A\n\nBC" goes back to "A". The
  // second that ran since "B" is dropped too, which leaves the elapsed time at 2s.
  discard_timed_segment(timed);
  EXPECT_EQ(timed.text, "A");
  EXPECT_EQ(timed.elapsed, 2s);
  // With no segment open, discarding changes nothing. Text from a finished segment cannot be lost
  // this way.
  discard_timed_segment(timed);
  EXPECT_EQ(timed.text, "A");
  // An empty piece still starts a segment (its separator comes with it).
  append_timed_text(timed, "", env);
  EXPECT_EQ(timed.text, "A\n\n");
  env.advance(500ms);
  // Taking counts a segment that is still running, without a pause first: 2s from the first
  // segment and 500ms from this one make 2500ms.
  const auto taken = take_timed_text(timed, env);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->duration_ms, 2500u);
}

TEST(TimedText, TakingKeepsAtMost65536BytesAndNothingBlank) {
  platform::ManualEnv env;
  TimedText spaces;
  append_timed_text(spaces, " \n\t ", env);
  // Text made of whitespace alone yields no value at all, so callers must test the result before
  // using it.
  EXPECT_FALSE(take_timed_text(spaces, env).has_value());
  TimedText ascii;
  // The text is set directly and no segment is started, which shows that taking does not need a
  // running stopwatch.
  ascii.text = std::string(70000, 'a');
  EXPECT_EQ(take_timed_text(ascii, env)->text.size(), 65536u);
  // A character that straddles the limit is left out whole.
  TimedText wide;
  // The two bytes of "é" are numbers 65536 and 65537 here. A cut at exactly 65536 bytes would
  // leave half a character, so the result ends after the 65535 letters, and the "b" behind it is
  // lost as well.
  wide.text = std::string(65535, 'a') + "é" + "b";
  EXPECT_EQ(take_timed_text(wide, env)->text, std::string(65535, 'a'));
}

TEST(TurnText, AParagraphBreakIsAddedAndSentOnlyWhenTextFollowsText) {
  struct Case {
    std::string reply, next, added;
  };
  // `added` is only what is missing to make two line breaks: "Checking\n" needs one more and
  // "Checking\n\n" needs none. A blank reply or an empty next text gets no break.
  const Case cases[] = {
      {"Checking", "Done", "\n\n"},
      {"Checking\n", "Done", "\n"},
      {"Checking\n\n", "Done", ""},
      {"   ", "Done", ""},
      {"", "Done", ""},
      {"Checking", "", ""},
  };
  for (const Case& c : cases) {
    EventLog log;
    std::string reply = c.reply;
    ensure_paragraph_break(reply, c.next, log.sink());
    EXPECT_EQ(reply, c.reply + c.added);
    // The added break is also sent as a text delta, so a client that joins the deltas ends up with
    // the same reply as the one kept here. When nothing is added, no event is sent, not even an
    // empty one.
    EXPECT_EQ(log.texts, c.added.empty() ? Strings{} : Strings{text_delta(c.added)});
  }
}

TEST(TurnText, AFailedTurnSendsErrorThenDoneWithTheNote) {
  // A blank reply is replaced by the note, so its whitespace does not stay in front. A partial
  // reply is kept, and the note follows after a blank line.
  for (const auto& [reply, final_reply] : std::vector<std::pair<std::string, std::string>>{
           {" \n", "_[failed: boom]_"}, {"Partial", "Partial\n\n_[failed: boom]_"}}) {
    EventLog log;
    TurnTotals totals;
    totals.model = "m";
    totals.usage = {1, 2, 3, 4};
    const ChatLoopOutcome out = finish_failed_turn(log.sink(), reply, "boom", totals);
    // The order matters in this comparison: the error event comes first, and the done event, which
    // carries the final reply with the note, closes the turn.
    EXPECT_EQ(log.texts, (Strings{error_event("boom"), done(final_reply)}));
    EXPECT_EQ(out.reply, final_reply);
    EXPECT_EQ(out.error, "boom");
    // A failed turn is reported through `error` and is not marked as cancelled. The usage counted
    // so far is still handed on.
    EXPECT_FALSE(out.cancelled);
    EXPECT_EQ(out.usage, (ChatUsage{1, 2, 3, 4}));
  }
}

TEST(TurnText, MessagesOfOneRoleMerge) {
  // The two user messages become one and the blank text is dropped from it. The assistant message
  // has no neighbour of its own role, so it is left alone, blank as it is.
  std::vector<InferenceMessage> merged = coalesce_messages(
      {text_message(InferenceRole::User, "Hi"), text_message(InferenceRole::User, "   "),
       text_message(InferenceRole::Assistant, " ")});
  ASSERT_EQ(merged.size(), 2u);
  // Merging turns plain string content into a list of blocks, even when one text is left. A
  // message that was not merged keeps its string form, as the next line shows.
  EXPECT_EQ(content_json(merged[0]), R"([{"type":"text","text":"Hi"}])");
  EXPECT_EQ(content_json(merged[1]), R"(" ")");
  const auto alone = coalesce_messages({text_message(InferenceRole::User, "  ")});
  EXPECT_EQ(content_json(alone.at(0)), R"("  ")");
  // Blocks keep their order when merged.
  const auto blocks =
      coalesce_messages({InferenceMessage{InferenceRole::User,
                                          std::vector<inference::InferenceContentBlock>{
                                              inference::ToolResultBlock{"t1", std::string("r")}}},
                         text_message(InferenceRole::User, "next")});
  // The plain text "next" is turned into a text block and placed after the tool result, which
  // stays first.
  EXPECT_EQ(
      content_json(blocks.at(0)),
      R"([{"type":"tool_result","toolUseId":"t1","content":"r"},{"type":"text","text":"next"}])");
}

TEST(TurnText, TranscriptBlocksDropBlankTextAndUnsignedThinking) {
  // Of the five blocks three remain: the thinking with a signature, the text "x" and the tool use.
  // The blank text and the thinking without a signature go, and the rest keep their order.
  const auto kept = transcript_blocks(
      {inference::TextBlock{" "}, inference::ThinkingBlock{"t", std::nullopt},
       inference::ThinkingBlock{"s", "sig"}, inference::TextBlock{"x"}, use("t1", "lookup")});
  InferenceMessage m{InferenceRole::Assistant, kept};
  EXPECT_EQ(content_json(m),
            R"([{"type":"thinking","thinking":"s","signature":"sig"},{"type":"text","text":"x"},)"
            R"({"type":"tool_use","id":"t1","name":"lookup","input":{}}])");
}

TEST(TurnText, RoleAndContentTexts) {
  // String content is written as a string, while a list of blocks stays a list even with a single
  // text in it, as the next check shows. The two forms are not turned into each other.
  EXPECT_EQ(role_content_json(text_message(InferenceRole::Assistant, "hi")),
            R"({"role":"assistant","content":"hi"})");
  EXPECT_EQ(role_content_json(InferenceMessage{
                InferenceRole::User,
                std::vector<inference::InferenceContentBlock>{inference::TextBlock{"a"}}}),
            R"({"role":"user","content":[{"type":"text","text":"a"}]})");
  // The reader takes JSON text, so the quotes around the role are part of its input.
  EXPECT_EQ(read_message_role(R"("user")"), InferenceRole::User);
  EXPECT_EQ(read_message_role(R"("assistant")"), InferenceRole::Assistant);
  try {
    read_message_role(R"("system")");
    // Reached only if the reader accepted the role. Without it the test would pass when nothing is
    // thrown.
    FAIL();
  } catch (const json::Error& e) {
    EXPECT_NE(std::string(e.what()).find("unknown variant `system`"), std::string::npos)
        << e.what();
  }
}

TEST(TurnText, OutputLimitsAndTruncatedToolInputs) {
  // Letter case is ignored, but the whole reason must match: "max_tokens " with a space at its end
  // is not a limit in the list below, and neither is a missing reason.
  for (const char* reason : {"length", "max_tokens", "MAX_OUTPUT_TOKENS", "Max_Tokens"}) {
    EXPECT_TRUE(stopped_at_output_limit(std::string(reason))) << reason;
  }
  for (const char* reason : {"max_tokens ", "end_turn", ""})
    EXPECT_FALSE(stopped_at_output_limit(std::string(reason)));
  EXPECT_FALSE(stopped_at_output_limit(std::nullopt));

  // Four inputs for the rule: "a" has the marker as a key, "b" has ordinary arguments, "c" has the
  // marker only as an array element, and "d" has an empty object and stands last.
  const std::vector<inference::InferenceContentBlock> blocks = {
      use("a", "t", R"({"__norva_tool_input_truncated":false})"), use("b", "t", R"({"x":1})"),
      use("c", "t", R"(["__norva_tool_input_truncated"])"), use("d", "t")};
  // The marker key counts whatever the stop reason is, and its value does not matter, since "a"
  // holds false.
  EXPECT_EQ(mark_truncated_tool_input(blocks, "end_turn"), (std::set<std::string>{"a"}));
  // When the reply stopped at the output limit, the last tool use with an empty input is taken as
  // cut off too, so "d" joins "a". "b" has arguments and stays out.
  EXPECT_EQ(mark_truncated_tool_input(blocks, "length"), (std::set<std::string>{"a", "d"}));
  // With a text block behind it, "d" is no longer what the limit interrupted, so its empty input
  // counts as a real one and only "a" is left.
  auto text_last = blocks;
  text_last.push_back(inference::TextBlock{"cut"});
  EXPECT_EQ(mark_truncated_tool_input(text_last, "length"), (std::set<std::string>{"a"}));
}

TEST(TurnText, ToolOutputsBecomeResults) {
  EXPECT_EQ(join_lines(ToolOutput::plain("plain")), "plain");
  const ToolOutput rich = ToolOutput::rich(
      "summary", {inference::TextBlock{"one"}, use("x", "y"), inference::TextBlock{"two"}},
      ChatWidget{"record-card", jv("{}")}, "more");
  // The text blocks alone are joined, with one line break between them. The tool use in the middle
  // is skipped without leaving an empty line, and the summary is not included.
  EXPECT_EQ(join_lines(rich), "one\ntwo");
  // An output with no blocks gives an empty string and does not fall back to its summary.
  EXPECT_EQ(join_lines(ToolOutput::with_blocks("s", {})), "");

  const ToolResultRecord plain = tool_result_record("t1", ToolOutput::plain("plain"));
  EXPECT_EQ(plain.summary, "plain");
  // A plain output keeps its content as a string, while the rich one below has a list of blocks.
  // Code reading the content must handle both.
  EXPECT_EQ(std::get<std::string>(plain.content), "plain");
  const ToolResultRecord record = tool_result_record("t2", rich);
  EXPECT_EQ(record.summary, "summary");
  EXPECT_EQ(record.tool_use_id, "t2");
  // The widget travels on the record beside the content. The content text compared below has no
  // trace of it.
  ASSERT_TRUE(record.widget.has_value());
  InferenceMessage m{InferenceRole::User, std::vector<inference::InferenceContentBlock>{
                                              inference::ToolResultBlock{"t2", record.content}}};
  // The summary becomes the first text block, followed by the output's own texts. The tool use in
  // the rich output is left out.
  EXPECT_EQ(
      content_json(m),
      R"([{"type":"tool_result","toolUseId":"t2","content":[{"type":"text","text":"summary"},)"
      R"({"type":"text","text":"one"},{"type":"text","text":"two"}]}])");
}

TEST(TurnText, ThinkingDefaultsByModelPrefix) {
  // A name may continue after the prefix, as the second one does with "-1". Ending in "-5" is not
  // enough, as the third shows, and a family name without a number has no default.
  EXPECT_TRUE(forward_thinking_default("claude-sonnet-5").has_value());
  EXPECT_TRUE(forward_thinking_default("claude-fable-5-1").has_value());
  EXPECT_FALSE(forward_thinking_default("claude-sonnet-4-5").has_value());
  EXPECT_FALSE(forward_thinking_default("claude-haiku-").has_value());
  const auto adaptive =
      std::get<inference::ThinkingAdaptive>(*forward_thinking_default("claude-opus-5"));
  EXPECT_EQ(adaptive.display, inference::ThinkingDisplay::Summarized);
}

TEST(TurnText, ANewLoopHasItsOwnCancelAndTheDefaultBudget) {
  // The loop starts with 12 tool rounds, step mode off and a cancel flag of its own that is not
  // set.
  ChatLoop loop = new_chat_loop(ToolRegistry{}, platform::default_env());
  EXPECT_EQ(loop.tool_round_budget, 12u);
  EXPECT_FALSE(loop.step_mode);
  EXPECT_FALSE(loop.cancel->is_cancelled());
  auto registered = new_chat_cancel();
  // The loop is moved in and comes back sharing the registered flag. Cancelling through
  // `registered` afterwards is then seen by the loop, which is how a turn can be stopped from
  // outside.
  loop = with_cancel(std::move(loop), registered);
  registered->cancel();
  EXPECT_TRUE(loop.cancel->is_cancelled());
}

TEST(ToolLedger, AtMostTwelveEntriesWithTheEarlierCallsCounted) {
  // Builds entries named t1 to tn, so a name tells which call an entry came from.
  auto entries = [](size_t n) {
    std::vector<ToolLedgerEntry> out;
    for (size_t i = 1; i <= n; ++i) out.push_back({"t" + std::to_string(i), "{}", "r"});
    return out;
  };
  EXPECT_TRUE(cap_tool_ledger({}).empty());
  EXPECT_EQ(cap_tool_ledger(entries(12)), entries(12));
  // The note takes one of the twelve places, so only the last eleven calls stay. Of 13 calls, 13 -
  // 11 = 2 are counted in the note and the kept ones run from t3 to t13. Going from 12 to 13 calls
  // therefore drops two entries, not one.
  const auto capped = cap_tool_ledger(entries(13));
  ASSERT_EQ(capped.size(), 12u);
  EXPECT_EQ(capped[0],
            (ToolLedgerEntry{"(earlier calls)", "", "2 earlier calls this turn are not recorded"}));
  EXPECT_EQ(capped[1].name, "t3");
  EXPECT_EQ(capped[11].name, "t13");
  const auto hundred = cap_tool_ledger(entries(100));
  // The same sum for 100 calls: 100 - 11 = 89 are counted, and t90 is the first one kept.
  EXPECT_EQ(hundred[0].result, "89 earlier calls this turn are not recorded");
  EXPECT_EQ(hundred[1].name, "t90");

  EXPECT_EQ(read_ledger_entry_text(R"({"name":"n","input":"{}","result":"r","extra":1})"),
            (ToolLedgerEntry{"n", "{}", "r"}));
  // This reader answers a missing key or text that is not JSON with an empty result and does not
  // throw.
  EXPECT_FALSE(read_ledger_entry_text(R"({"name":"n","input":"{}"})").has_value());
  EXPECT_FALSE(read_ledger_entry_text("not json").has_value());
}

TEST(ChatOutcome, TheJsonFormLeavesOutWhatIsUnset) {
  ChatLoopOutcome out;
  out.reply = "Hi";
  out.model = "m";
  out.usage = {1, 2, 3, 4};
  out.max_tokens = 1000;
  // Set so that the comparison below shows the transcript is left out of the JSON even when there
  // is one.
  out.transcript = TurnTranscript{"hello", {}};
  // An unset `value` is written as null and an unset last-round usage as zeros, while the context
  // window, error, prose and reasoning leave no key at all. A reader has to expect both kinds of
  // absence.
  EXPECT_EQ(
      json::to_json(out),
      R"({"reply":"Hi","value":null,"model":"m","usage":{"inputTokens":1,"outputTokens":2,"cacheReadTokens":3,)"
      R"("cacheCreateTokens":4},"lastRoundUsage":{"inputTokens":0,"outputTokens":0,"cacheReadTokens":0,)"
      R"("cacheCreateTokens":0},"maxTokens":1000,"cancelled":false})");
  out.value = jv(R"({"a":1})");
  out.context_window = 200000;
  out.error = "e";
  out.prose = "p";
  out.reasoning = TurnReasoning{"t", 12};
  // Only parts of the text are searched for, since the order of the other keys is already fixed by
  // the full comparison above.
  const std::string text = json::to_json(out);
  EXPECT_NE(text.find(R"("value":{"a":1})"), std::string::npos);
  EXPECT_NE(
      text.find(
          R"("contextWindow":200000,"maxTokens":1000,"cancelled":false,"error":"e","prose":"p",)"
          R"("reasoning":{"text":"t","durationMs":12}})"),
      std::string::npos)
      << text;
}

TEST(CarryNote, TheRequestCarriesTheEpisodeAndTheLastSixtyLines) {
  ChatPrompt prompt{"You are the notebook agent.", {}};
  std::vector<std::string> lines;
  for (int i = 1; i <= 75; ++i) lines.push_back("line " + std::to_string(i));
  std::vector<InferenceMessage> transcript = {text_message(InferenceRole::User, "q"),
                                              text_message(InferenceRole::Assistant, "a")};

  const auto r = carry_note_call("grok-4.7", prompt, std::string("Extra."), transcript, "nb-1",
                                 lines, "NOTE RULES");

  // The extra system text is joined to the agent's own prompt with a blank line between them.
  EXPECT_EQ(std::get<std::string>(*r.system), "You are the notebook agent.\n\nExtra.");
  // The transcript ends with an assistant message, so the request cannot join it and becomes a
  // third message.
  ASSERT_EQ(r.messages.size(), 3u);
  std::string expected =
      std::string(instructions::kCarryNoteRequest) + std::string(instructions::kCarryNoteLinesLead);
  for (int i = 16; i <= 75; ++i)
    expected += (i > 16 ? "\n" : "") + std::string("line ") + std::to_string(i);
  expected += "\n\nNOTE RULES";
  EXPECT_EQ(content_json(r.messages[2]),
            R"([{"type":"text","text":)" + json::to_string(json::Value(expected)) + "}]");
  // A prompt without tools leaves the tools unset and does not send an empty list.
  EXPECT_FALSE(r.tools.has_value());
  EXPECT_EQ(r.log_label, "chat/carry-note");
  EXPECT_EQ(r.cache_key, "nb-1");
  EXPECT_EQ(r.max_tokens, 4096);
  EXPECT_EQ(r.effort, inference::EffortLevel::Low);
  EXPECT_EQ(r.provider, inference::InferenceProviderId::Xai);
  EXPECT_FALSE(r.cache_control.has_value());
  EXPECT_FALSE(r.thinking.has_value());
  EXPECT_FALSE(r.tool_choice.has_value());

  // A transcript ending with a user message takes the request as its last block; tools are kept.
  prompt.tools.push_back(ToolDefinition{"lookup", "d", jv("{}")});
  // Without earlier lines the lead that introduces them is left out as well, so the rules follow
  // the request directly after a blank line.
  const auto joined =
      carry_note_call("m", prompt, std::nullopt, {text_message(InferenceRole::User, "q")}, "k",
                      std::nullopt, "RULES");
  ASSERT_EQ(joined.messages.size(), 1u);
  EXPECT_EQ(
      content_json(joined.messages[0]),
      R"([{"type":"text","text":"q"},{"type":"text","text":)" +
          json::to_string(json::Value(std::string(instructions::kCarryNoteRequest) + "\n\nRULES")) +
          "}]");
  EXPECT_EQ(joined.tools->size(), 1u);
}

// The instruction texts the engine fills in around names and numbers keep the byte lengths the
// model-facing wording was measured for: the refusals, the failure notice, the structured-answer
// tool's description and the carry-note request.
TEST(InstructionTexts, KeepTheirFixedLengths) {
  // One fixed instant is used for all the calls below, so no time passes between them and nothing
  // can age out of the maps.
  const MonotonicTime now{};
  RecentCalls recent;
  const std::string key = repeat_call_key("t", jv("{}"));
  // Two forget_repeats calls with the same key put the map in the state where count_repeats gives
  // the text with "third" in it, the 5 in the first sum of the table.
  forget_repeats(recent, now, "s", key);
  forget_repeats(recent, now, "s", key);
  FailureMap failures;
  record_repeat(failures, now, "s", "t");
  // The result of the first record_repeat is ignored, and the second one gives the notice measured
  // below. The list_repeats text is also read after both.
  const std::optional<std::string> notice = record_repeat(failures, now, "s", "t");
  ChatPrompt prompt{"system", {}};
  const auto carry = carry_note_call("m", prompt, std::nullopt, {}, "k", std::nullopt, "");
  // One empty line still counts as having earlier lines. The lead is added while the line itself
  // adds no bytes, so the lead can be measured alone: 265 + 65 + 2 = 332.
  const auto with_lines =
      carry_note_call("m", prompt, std::nullopt, {}, "k", std::vector<std::string>{""}, "");

  // Each sum is split into the fixed pieces and the words filled in between, so a changed wording
  // shows which piece to measure again. The carry-note calls have no transcript and empty rules,
  // so the request is the first message and only its closing "\n\n" is added.
  const std::pair<std::optional<std::string>, size_t> texts[] = {
      // the first text (27 bytes), "t", the second (46), "third", the third (194)
      {count_repeats(recent, now, "s", "t", key), 27 + 1 + 46 + 5 + 194},
      // the first text (10), "t", the second (176)
      {list_repeats(failures, now, "s", "t"), 10 + 1 + 176},
      // "`", "t", the notice's text (200)
      {notice, 1 + 1 + 200},
      {structured_final_prompt(jv("{}")).description, 156},
      // the request (265) and "\n\n"; with earlier lines, the lines' lead (65) in between
      {std::get<inference::TextBlock>(
           std::get<std::vector<inference::InferenceContentBlock>>(carry.messages[0].content)[0])
           .text,
       265 + 2},
      {std::get<inference::TextBlock>(std::get<std::vector<inference::InferenceContentBlock>>(
                                          with_lines.messages[0].content)[0])
           .text,
       265 + 65 + 2},
  };
  for (const auto& [text, bytes] : texts) {
    // An ASSERT, because the next line reads the text. The size is in bytes, so a character
    // outside ASCII counts more than once.
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->size(), bytes) << *text;
  }
}

}  // namespace
}  // namespace norva::chat
