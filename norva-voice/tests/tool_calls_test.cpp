// What a voice tool call's outcome becomes for the application and the model, the budget, the
// ledger, and the pending-response queue of the session loop.
#include <gtest/gtest.h>

#include <string>

#include "norva-chat-service/src/agents/tool_set.hpp"
#include "norva-chat/testing/scripted_host.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-voice/src/session/session.hpp"
#include "norva-voice/src/session/tool_calls.hpp"
#include "norva-voice/src/session/tool_list.hpp"

namespace norva::voice {
namespace {

using chat::ToolOutput;
using inference::DocumentBlock;
using inference::TextBlock;

// Gives the text between the tags so a test can compare data without the surrounding wrapper. "(no
// tags)" stands in for a missing tag, so the comparison fails with a readable value instead of
// substr throwing.
std::string between_tags(const std::string& text) {
  const size_t open = text.find("<tool-data>\n");
  const size_t close = text.find("\n</tool-data>");
  if (open == std::string::npos || close == std::string::npos) return "(no tags)";
  // 12 is the length of the opening tag with its line break: 11 characters and the "\n". The line
  // break before the closing tag belongs to the tag, not to the data.
  return text.substr(open + 12, close - open - 12);
}

// The call id is fixed at "c1" because these tests look only at how the body and the note are
// turned into text.
VoiceToolOutcome outcome(std::variant<ToolOutput, ToolFailed> body,
                         std::optional<std::string> note = std::nullopt) {
  return VoiceToolOutcome{"c1", std::move(note), std::move(body)};
}

// The five budgets fit 96,000 minus the bytes used, held between 2,000 and 16,000: 90,000 used
// leaves 6,000, while 95,000 would leave 1,000 and is raised to 2,000.
TEST(VoiceToolCalls, BudgetsAndCuts) {
  EXPECT_EQ(voice_tool_budget(0), 16000u);
  EXPECT_EQ(voice_tool_budget(80000), 16000u);
  EXPECT_EQ(voice_tool_budget(90000), 6000u);
  EXPECT_EQ(voice_tool_budget(95000), 2000u);
  EXPECT_EQ(voice_tool_budget(200000), 2000u);

  // A 20,000-byte text in a fresh session: 15,812 bytes between the tags, the last 71 the
  // truncation line.
  const WrappedToolResult big =
      wrap_voice_tool_result(outcome(ToolOutput::plain(std::string(20000, 'a'))), 16000);
  // The budget covers the whole model text, not the data alone: of 16,000 bytes the data gets
  // 15,812, which is 15,741 bytes of the tool's text plus the 71 of the truncation line.
  const std::string data = between_tags(big.model_text);
  EXPECT_EQ(data.size(), 15812u);
  EXPECT_EQ(data.substr(15741), kTruncationLine);
  // The application's summary is not cut by the model's budget.
  EXPECT_EQ(big.summary.size(), 20000u);

  // A cut inside a two-byte character moves back to its first byte.
  std::string accented(15740, 'a');
  // The text is 15,940 bytes, under 16,000 by itself, but still cut because the wrapper counts
  // too. The cut at 15,741 would keep only the first byte of the first "é", so it moves back to
  // 15,740, and 15,740 + 71 gives 15,811.
  for (int i = 0; i < 100; ++i) accented += "\xC3\xA9";
  const std::string cut =
      between_tags(wrap_voice_tool_result(outcome(ToolOutput::plain(accented)), 16000).model_text);
  EXPECT_EQ(cut.size(), 15811u);
  EXPECT_EQ(cut.substr(0, 15740), std::string(15740, 'a'));  // not half of "é"
  EXPECT_EQ(cut.substr(15740), kTruncationLine);
}

TEST(VoiceToolCalls, WhatTheModelAndTheApplicationAreGiven) {
  struct Case {
    const char* name;
    VoiceToolOutcome outcome;
    std::string summary;
    std::string model_text;  // "*" = data with the trailer, checked by `data`
    std::string data;
  };
  const std::string note = "repeat notice";
  // The white-space block must vanish rather than leave an empty paragraph, and the document must
  // not show up among the data. The empty plain text shows that the summary comes from that text
  // and not from the blocks.
  const ToolOutput rich = ToolOutput::with_blocks(
      "", {TextBlock{"first <b>&"}, TextBlock{"  "}, TextBlock{"second"},
           DocumentBlock{inference::InferenceDocumentSource{}, std::nullopt}});
  // The rows fix these rules: markup is escaped for the model but not in the summary; output of
  // white space alone gives the model nothing, or just the note if there is one; a failure reaches
  // the model as JSON, with a note added after a blank line but left out of the summary.
  const std::vector<Case> cases = {
      {"escaped text", outcome(ToolOutput::plain("<b>&")), "<b>&", "*", "&lt;b&gt;&amp;"},
      {"blocks and a document", outcome(rich), "", "*", "first &lt;b&gt;&amp;\n\nsecond"},
      {"white space alone", outcome(ToolOutput::with_blocks(" \n", {TextBlock{" "}})), " \n", "",
       ""},
      {"white space with a note", outcome(ToolOutput::plain("  "), note), note, note, ""},
      {"a refused repeat", outcome(ToolOutput::plain(""), note), note, note, ""},
      {"a failure", outcome(ToolFailed{"boom"}), "The tool failed: boom", R"({"error":"boom"})",
       ""},
      {"a failure with a note", outcome(ToolFailed{"boom"}, note), "The tool failed: boom",
       std::string(R"({"error":"boom"})") + "\n\n" + note, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WrappedToolResult w = wrap_voice_tool_result(c.outcome, 16000);
    EXPECT_EQ(w.summary, c.summary);
    if (c.model_text == "*") {
      EXPECT_EQ(between_tags(w.model_text), c.data);
      EXPECT_TRUE(w.model_text.starts_with("<tool-data>\n"));
    } else {
      EXPECT_EQ(w.model_text, c.model_text);
    }
  }
  // The document count stands outside the tags, since the data compared above ends at "second". A
  // result without documents has no such line.
  const std::string with_docs = wrap_voice_tool_result(outcome(rich), 16000).model_text;
  EXPECT_NE(with_docs.find("\n\n[1] document(s)"), std::string::npos);
  EXPECT_EQ(wrap_voice_tool_result(outcome(ToolOutput::plain("x")), 16000).model_text.find("[1]"),
            std::string::npos);
  // Arguments that are not exactly one JSON value become an empty object, not an error: the valid
  // {"a":1} is dropped as a whole because of the "x" after it.
  EXPECT_EQ(parse_tool_arguments("{\"a\":1} x").is_object(), true);
  EXPECT_EQ(parse_tool_arguments("{\"a\":1} x").as_object()->size(), 0u);
  EXPECT_EQ(parse_tool_arguments("not json").as_object()->size(), 0u);
}

TEST(VoiceToolCalls, AHostErrorAndAFailingToolComeBackAsFailures) {
  auto tool = chat::testing::stub_tool("lookup");
  tool->run = [](const json::Value&, std::stop_token) -> ToolOutput {
    throw std::runtime_error("the core is down");
  };
  // An error text in the host's place ends the run before the tool is reached, so the null
  // environment is never needed.
  VoiceToolRun no_host{
      tool,         json::Value(json::Value::Object{}), "c1",   "s1", "agent", std::nullopt,
      std::nullopt, std::string("scope failed"),        nullptr};
  const VoiceToolOutcome a = run_voice_tool_call(std::move(no_host), {});
  EXPECT_EQ(std::get<ToolFailed>(a.body).error, "scope failed");
  EXPECT_TRUE(tool->calls().empty());

  VoiceToolRun failing{
      tool,
      json::Value(json::Value::Object{}),
      "c2",
      "s1",
      "agent",
      std::nullopt,
      std::nullopt,
      std::shared_ptr<chat::ChatHost>(std::make_shared<chat::testing::UnscriptedChatHost>()),
      &platform::default_env()};
  // The same tool is used in both runs, so the single recorded call belongs to this one. The
  // exception does not leave run_voice_tool_call; its message becomes the failure's text.
  const VoiceToolOutcome b = run_voice_tool_call(std::move(failing), {});
  EXPECT_EQ(std::get<ToolFailed>(b.body).error, "the core is down");
  EXPECT_EQ(tool->calls().size(), 1u);
  const WrappedToolResult w = wrap_voice_tool_result(b, 16000);
  EXPECT_EQ(w.summary, "The tool failed: the core is down");
  EXPECT_EQ(w.model_text, R"({"error":"the core is down"})");
}

TEST(VoiceToolCalls, TheLedgerKeepsCallsOnlyWhenRecording) {
  VoiceToolLedger off;
  off.record_pending("c1", "lookup", json::Value(json::Value::Object{}));
  off.record_output("c1", "done");
  EXPECT_TRUE(off.finished.empty());

  VoiceToolLedger on;
  on.recording = true;
  // Names the argument keys to mask, by tool. Only "lookup" has an entry here.
  on.sensitive["lookup"] = {"ssn"};
  on.record_pending("c1", "lookup",
                    json::Value(json::Value::Object{{"ssn", "123"}, {"name", "Ann"}}));
  on.record_pending("c2", "other", json::Value(json::Value::Object{}));
  // An output for an id that was never pending adds no entry, which the count of two below
  // confirms.
  on.record_output("c9", "unknown id");
  on.record_output("c1", "found");
  // Closes what is still pending: c2 has no output yet, so it lands after c1 with the interrupted
  // text.
  on.finish_interrupted();
  ASSERT_EQ(on.finished.size(), 2u);
  EXPECT_EQ(on.finished[1].output, kInterruptedToolText);
  const auto entries = on.entries();
  // The value of "ssn" is masked while its key stays, and "name" comes first although it was given
  // second.
  EXPECT_EQ(entries[0].input, R"({"name":"Ann","ssn":"••••"})");
  EXPECT_EQ(entries[0].result, "found");
}

TEST(VoiceToolList, WhatAVoiceSessionIsOffered) {
  chat::ToolRegistry registry;
  // With this off, "agent-c", for which nothing is registered, is offered nothing.
  registry.open_by_default = false;
  for (const char* name : {"lookup_rate", "generate_image", "typed_only", "analyze_credit_report",
                           "highlight_ui", "set_image_defaults", "other_key_tool"}) {
    auto tool = chat::testing::stub_tool(name);
    tool->typed_only = std::string_view(name) == "typed_only";
    chat_service::register_external_tools(
        registry, tool, std::string_view(name) == "other_key_tool" ? "agent-b" : "agent-a");
  }
  std::vector<std::string> names;
  for (const RealtimeTool& t : voice_tool_definitions(registry, "agent-a")) names.push_back(t.name);
  // Six tools are registered for "agent-a", yet one is offered: the typed-only tool and the four
  // image, report and highlight tools are held back from voice.
  EXPECT_EQ(names, std::vector<std::string>{"lookup_rate"});
  EXPECT_EQ(voice_tool_definitions(registry, "agent-b").size(), 1u);
  EXPECT_TRUE(voice_tool_definitions(registry, "agent-c").empty());
}

TEST(PendingResponsesQueue, AgesAgainstTheTwoWindows) {
  using namespace std::chrono_literals;
  // Fixed times an hour past the clock's zero, so the test neither sleeps nor depends on when it
  // runs.
  const auto t0 = std::chrono::steady_clock::time_point() + 1h;
  PendingResponses q;
  q.push(t0);
  EXPECT_TRUE(q.cancel(t0 + 500ms));  // 0.5 s after: marked cancelled
  EXPECT_TRUE(q.pop(t0 + 600ms));     // its response is cancelled at creation
  q.push(t0);
  EXPECT_FALSE(q.cancel(t0 + 2s));  // 2 s after: dropped, nothing to cancel
  EXPECT_FALSE(q.pop(t0 + 2s));
  q.push(t0);
  q.push(t0 + 4s);
  // The second entry is 1 s old at this point, so it is the one answered, and the queue is then
  // empty.
  EXPECT_FALSE(q.pop(t0 + 5s));  // the first is 5 s old and gone; the second not cancelled
  EXPECT_EQ(q.size(), 0u);
  // With the flag set the larger of the two limits holds, so 60 s rises to 300 s but 600 s is not
  // shortened. Without it the first limit stands.
  EXPECT_EQ(effective_idle_limit(60s, true, 300s), 300s);
  EXPECT_EQ(effective_idle_limit(600s, true, 300s), 600s);
  EXPECT_EQ(effective_idle_limit(60s, false, 300s), 60s);
}

}  // namespace
}  // namespace norva::voice
