// Running one chat tool by hand through the chat family's handler on a real workspace whose kit
// carries test tools under standard tool names: the not-granted refusal, the chip and display line,
// the two rows with their turns, the widget and the masked one-entry ledger, the context the tool
// runs in, and the failures (the tool's error with its causes, the notebook's token ceiling).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

#include "norva-chat-service/src/agents/tool_set.hpp"
#include "norva-chat-service/src/family.hpp"
#include "norva-chat-service/src/run_tool.hpp"
#include "norva-chat-service/src/transcript.hpp"
#include "norva-chat-service/tests/agents_fixture.hpp"
#include "norva-chat-service/tests/agenttools_fixture.hpp"
#include "norva-chat/src/widgets.hpp"
#include "norva-inference/src/error.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-notebooks/src/notebook_ops.hpp"

namespace norva::chat_service {
namespace {

using namespace testing;
using Strings = std::vector<std::string>;

// What a tool saw of its context.
struct Seen {
  // The turn number the run was given, which is the turn its request row takes.
  std::optional<uint64_t> turn;
  std::string notebook_id;
  std::string agent_key;
  std::optional<std::string> pinned_source;
  bool direct_run = false;
  // True only when the context holds an owning pointer to the host and it points to the same
  // object as the plain `host` pointer.
  bool shared_host = false;
  // The input as JSON text, so a call without input shows as "null".
  std::string input;
};

// A tool whose call runs `run` and notes what it was given.
class ScriptedTool final : public chat::Tool {
 public:
  // Tests change the public fields after the tool is in the kit; since the kit holds the same
  // object, the next run sees the change.
  explicit ScriptedTool(std::string tool_name, chat::ToolRequirement req = chat::NoRequirement{})
      : name(std::move(tool_name)), requirement(std::move(req)) {}

  const chat::ToolRequirement& requirements() const override { return requirement; }
  std::vector<std::string> forms() const override { return form_texts; }
  std::vector<std::string> sensitive_inputs() const override { return sensitive; }
  chat::ToolDefinition definition() const override {
    return chat::ToolDefinition{name, "test tool " + name, schema};
  }
  chat::ToolOutput call(json::Value input, const chat::ChatContext& context,
                        std::stop_token) const override {
    // Noted before `run` is called, so a script that throws still leaves its entry.
    seen.push_back(Seen{context.turn, context.notebook_id, context.agent_key, context.pinned_source,
                        context.direct_run,
                        context.shared_host != nullptr && context.shared_host.get() == context.host,
                        json::to_string(input)});
    return run(input);
  }

  std::string name;
  chat::ToolRequirement requirement;
  std::vector<std::string> form_texts;
  std::vector<std::string> sensitive;
  json::Value schema = json::parse(R"({"type":"object","properties":{}})");
  std::function<chat::ToolOutput(const json::Value&)> run = [](const json::Value&) {
    return chat::ToolOutput::plain("ok");
  };
  // Mutable because call() is const, yet has to record what it was given.
  mutable std::vector<Seen> seen;
};

class RunToolTest : public AgentsTest {
 protected:
  RunToolTest() {
    // The three tools have default member initialisers, so they exist before this constructor body
    // runs.
    for (const auto& tool : {vin, pdf, loan}) tools.emplace(tool->name, tool);
    // The lookup captures its own copy of the map and so does not depend on the fixture. The copy
    // shares the tool objects, so a later `vin->run = ...` still takes effect in the kit.
    auto known = tools;
    // The second function answers false for each credential key, which leaves get_loan without the
    // credential it requires. The first answers a null handle for an unknown name, and its lookup
    // is case-sensitive.
    set_kit_tool_source(*kit, {[known](std::string_view name, chat::ToolVariant) {
                                 auto it = known.find(name);
                                 return it == known.end() ? nullptr : chat::ToolHandle(it->second);
                               },
                               [](const chat::CredentialKey&, bool&) { return false; }});
    // The folder has to exist before session() can create the conversation's file in it.
    std::filesystem::create_directories(kit->chats_dir());
    session().insert_notebook_meta({session_id, "Chat", "staging", 0, 0, 0,
                                    "2026-03-01T00:00:00.000Z", "2026-03-01T00:00:00.000Z"});
  }

  // The user assistant "ua-chips", whose plugin shows these quick-tool chips.
  void use_chips(const std::vector<std::pair<std::string, std::string>>& tool_labels) {
    PluginHandle helper = plugin("helper");
    // The chips go into a copy of the plugin, which then replaces the directory's entry; the
    // object behind `helper` is left unchanged.
    auto file = std::make_shared<PluginFile>(*helper);
    for (const auto& [tool, label] : tool_labels)
      file->manifest.quick_tools.push_back(chip(tool, label));
    directory->plugins["helper"] = file;
    directory->assistants.insert_or_assign(
        "ua-chips", user_assistant("ua-chips", "general-assistant", "helper"));
  }

  // Opens the conversation's file anew on each call, so the rows a test reads come from what the
  // handler stored and not from a handle it kept.
  notebook_file::NotebookDb session() {
    return notebook_file::NotebookDb::open(kit->chats_dir() / (session_id + ".norvanb"),
                                           kit->env());
  }
  // Builds the request as text and sends it through the family's dispatcher, as a client call
  // would go. Nothing is escaped: the ids and the label must be plain text, and `input` must
  // already be JSON, though not necessarily an object. The answer is JSON text too, so a plain
  // string comes back in quotes.
  std::string run(std::string_view agent_key, std::string_view tool, std::string_view input,
                  std::optional<std::string_view> label = std::nullopt) {
    std::string params = fmt::format(R"({{"sessionId":"{}","agentKey":"{}","toolName":"{}")",
                                     session_id, agent_key, tool);
    // An empty `input` leaves the field out altogether, which differs from sending "{}".
    if (!input.empty()) params += fmt::format(R"(,"input":{})", input);
    // An empty label is still sent; only std::nullopt leaves the field out.
    if (label) params += fmt::format(R"(,"label":"{}")", *label);
    params += "}";
    dispatch::Call call{*kit, "chat.runTool", params};
    return dispatch_chat_turns(call);
  }
  TranscriptPage rows() {
    notebook_file::NotebookDb db = session();
    return load_transcript(db, session_id);
  }
  // "{turn} {role}: {text}" of each row.
  Strings row_lines() {
    Strings out;
    for (const ChatMessage& m : rows().messages)
      out.push_back(fmt::format("{} {}: {}", m.turn, m.role, m.text));
    return out;
  }

  std::string session_id = "5d7f7c1e-2b1a-4c51-9a0e-3f4f1c2d9e10";
  std::map<std::string, std::shared_ptr<ScriptedTool>, std::less<>> tools;
  std::shared_ptr<ScriptedTool> vin = std::make_shared<ScriptedTool>("lookup_vin");
  std::shared_ptr<ScriptedTool> pdf = std::make_shared<ScriptedTool>("render_pdf");
  // Its credential is never configured here.
  std::shared_ptr<ScriptedTool> loan = std::make_shared<ScriptedTool>(
      "get_loan",
      chat::CredentialsRequirement{{{chat::CredentialKey{"dci_api_key", "NORVA_T_DCI"}}}});
};

TEST_F(RunToolTest, AToolTheAgentIsNotOfferedIsRefusedAndNothingIsWritten) {
  // Each case fails for its own reason, yet the message is the same, so a caller can't tell a
  // missing credential from an unknown tool.
  const std::pair<std::string, std::string> cases[] = {
      {"get_loan", "consumer-lending-poc"},  // credential not configured
      {"no_such_tool", "general-assistant"},
      {"lookup_vin", "image-studio"},  // not in the restricted profile's list
      {"Lookup_vin", "general-assistant"},
  };
  for (const auto& [tool, agent] : cases) {
    EXPECT_EQ(error_text([&, &agent = agent, &tool = tool] { run(agent, tool, "{}"); }),
              fmt::format("WorkflowRun: workflow run failed: chat tool '{}' is not granted to "
                          "agent '{}'",
                          tool, agent))
        << tool;
  }
  // The refusal comes before the call, and before the request row is written.
  EXPECT_TRUE(loan->seen.empty());
  EXPECT_TRUE(rows().messages.empty());
}

TEST_F(RunToolTest, TwoRowsPerRunWithTheWidgetAndOneLedgerEntry) {
  // The trailing newline matters: the answer and the row's text keep it, while the ledger entry
  // below drops it.
  pdf->run = [](const json::Value&) {
    return chat::ToolOutput::rich(
        "Rendered 2 pages\n", {},
        chat::make_widget("record-card", json::parse(R"({"title":"Report","fields":[]})")));
  };
  // An empty conversation: the request takes turn 0 and the answer turn 1.
  EXPECT_EQ(run("consumer-lending-poc", "render_pdf", R"({"pages":2})"), R"("Rendered 2 pages\n")");
  // Without input the tool gets null; a blank output answers as it is.
  pdf->run = [](const json::Value&) { return chat::ToolOutput::plain(" \n "); };
  // The caller gets the blank output unchanged; only the stored row puts a sentence in its place,
  // as the last line of the next check shows.
  EXPECT_EQ(run("general-assistant", "render_pdf", ""), R"(" \n ")");

  // Each run takes two turns, so the second run starts at 2.
  EXPECT_EQ(row_lines(),
            (Strings{"0 user: render_pdf", "1 assistant: Rendered 2 pages\n", "2 user: render_pdf",
                     "3 assistant: Done \u2014 results are attached to the chat."}));
  // Rows 0 and 2 are requests, rows 1 and 3 the answers; widgets and the ledger belong to the
  // answers.
  const TranscriptPage page = rows();
  ASSERT_EQ(page.messages[1].widgets.size(), 1u);
  EXPECT_EQ(page.messages[1].widgets[0].primitive, "record-card");
  EXPECT_TRUE(page.messages[3].widgets.empty());
  EXPECT_EQ(
      page.messages[1].tool_calls,
      (std::vector<chat::ToolLedgerEntry>{{"render_pdf", R"({"pages":2})", "Rendered 2 pages"}}));
  // A missing input is recorded as "null", and the ledger output is empty: the sentence shown in
  // the row is not what the tool returned.
  EXPECT_EQ(page.messages[3].tool_calls,
            (std::vector<chat::ToolLedgerEntry>{{"render_pdf", "null", ""}}));
  EXPECT_TRUE(page.messages[0].tool_calls.empty());
  // No model took part in the run, so neither row has usage.
  EXPECT_EQ(page.messages[0].usage, std::nullopt);
  EXPECT_EQ(page.messages[1].usage, std::nullopt);

  // The context: a direct run of the resolved agent, numbered with the next free turn.
  ASSERT_EQ(pdf->seen.size(), 2u);
  const Seen& first = pdf->seen[0];
  EXPECT_EQ(first.turn, 0u);
  EXPECT_EQ(first.notebook_id, session_id);
  // The run asked for "consumer-lending-poc"; the tool sees the key of the agent it resolves to.
  EXPECT_EQ(first.agent_key, "general-assistant");
  EXPECT_TRUE(first.direct_run);
  EXPECT_TRUE(first.shared_host);
  EXPECT_EQ(first.pinned_source, std::nullopt);
  EXPECT_EQ(first.input, R"({"pages":2})");
  // The first run filled turns 0 and 1, so the next free one is 2.
  EXPECT_EQ(pdf->seen[1].turn, 2u);
  EXPECT_EQ(pdf->seen[1].input, "null");
}

TEST_F(RunToolTest, TheChipAndTheDisplayLine) {
  // Two forms of one tool: two chips.
  vin->form_texts = {
      form_text("lookup_vin", "decode", "Decode VIN",
                R"({"key":"vin","label":"VIN","type":"vin"},)"
                R"({"key":"miles","label":"Miles","type":"number"})"),
      form_text("lookup_vin", "value", "Vehicle value",
                R"({"key":"zip","label":"ZIP","type":"text"},)"
                R"({"key":"vin","label":"VIN","type":"vin"})"),
  };
  pdf->form_texts = {form_text("render_pdf", "render", "Render report",
                               R"({"key":"title","label":"Title","type":"text"})")};
  // A chip finds its form by tool name and label together, so both lookup_vin chips can lead to
  // different forms of the one tool.
  use_chips({{"lookup_vin", "Decode VIN"},
             {"lookup_vin", "Vehicle value"},
             {"render_pdf", "Render report"}});
  // `request` is the expected text of the user row; `label` is std::nullopt when the request has
  // none.
  struct Case {
    std::string tool;
    std::string input;
    std::optional<std::string> label;
    std::string request;
  };
  // One input serves both forms. The line follows the form's field order and leaves out keys the
  // form lacks: "Decode VIN" shows vin and miles but no zip, "Vehicle value" shows zip before vin.
  // Values are trimmed, and 5000.0 is shown as 5000.
  const std::string vin_input = R"({"vin":" 1HGCM82633A004352 ","miles":5000.0,"zip":"02139"})";
  // The label is trimmed before it is matched, and an empty one counts as none. A label without a
  // matching chip still heads the line but brings no values. A blank value is skipped, and an
  // input that is not an object gives the heading alone.
  const Case cases[] = {
      {"lookup_vin", vin_input, "Decode VIN", "Decode VIN \u00b7 1HGCM82633A004352 \u00b7 5000"},
      {"lookup_vin", vin_input, "  Vehicle value ",
       "Vehicle value \u00b7 02139 \u00b7 1HGCM82633A004352"},
      // No label and two chips: no form, so only the label is left, and that is empty.
      {"lookup_vin", vin_input, std::nullopt, "lookup_vin"},
      {"lookup_vin", vin_input, "Other", "Other"},
      // No label and one chip: that chip's form, headed by its label.
      {"render_pdf", R"({"title":"Q3 summary"})", std::nullopt, "Render report \u00b7 Q3 summary"},
      {"render_pdf", R"({"title":"   "})", "", "Render report"},
      {"render_pdf", R"(["not","an","object"])", "", "Render report"},
  };
  for (const Case& c : cases) {
    // The rows of earlier cases stay in the conversation, so the count before the run is the index
    // of the new request row.
    const size_t before = rows().messages.size();
    run("ua-chips", c.tool, c.input, c.label);
    const TranscriptPage page = rows();
    // Asserted, not expected, because the next check indexes the new row.
    ASSERT_EQ(page.messages.size(), before + 2);
    EXPECT_EQ(page.messages[before].text, c.request) << c.tool << " " << c.label.value_or("-");
  }
}

TEST_F(RunToolTest, SensitiveAndTaxIdValuesAreMaskedInTheRequestAndTheLedger) {
  // ssn is a tax id without the sensitive mark; pin is marked; account is a key the tool itself
  // declares sensitive; applicant.dob a nested one.
  vin->form_texts = {form_text("lookup_vin", "check", "Check member",
                               R"({"key":"ssn","label":"SSN","type":"tax-id"},)"
                               R"({"key":"pin","label":"PIN","type":"text","sensitive":true},)"
                               R"({"key":"account","label":"Account","type":"text"},)"
                               R"({"key":"amount","label":"Amount","type":"money"})"),
                     // A form no chip shows: its tax id is masked all the same.
                     form_text("lookup_vin", "lookup", "Find member",
                               R"({"key":"member_ssn","label":"SSN","type":"tax-id"})")};
  // A dotted entry names a key inside a nested object: it masks applicant.dob and leaves
  // applicant.name readable.
  vin->sensitive = {"account", "applicant.dob"};
  use_chips({{"lookup_vin", "Check member"}});
  vin->run = [](const json::Value&) { return chat::ToolOutput::plain("Checked"); };
  run("ua-chips", "lookup_vin",
      R"({"ssn":"123-45-6789","pin":"80417733","account":"99887766","amount":250,)"
      R"("applicant":{"dob":"1990-01-31","name":"Ann"},"member_ssn":"987-65-4321",)"
      R"("note":"call back"})",
      "Check member");

  // Four bullets whatever the length of the value, so the mask does not show how long it was.
  const std::string mask = "\u2022\u2022\u2022\u2022";
  const TranscriptPage page = rows();
  ASSERT_EQ(page.messages.size(), 2u);
  // In form order: ssn by its type, pin by its mark, account by the tool's own list, then amount
  // in the clear. member_ssn is missing because its form is not the one the chip chose.
  EXPECT_EQ(page.messages[0].text,
            fmt::format("Check member \u00b7 {0} \u00b7 {0} \u00b7 {0} \u00b7 250", mask));
  ASSERT_EQ(page.messages[1].tool_calls.size(), 1u);
  // The ledger holds the whole input, not just the form's fields, with the keys in sorted order.
  // Masking replaces values only: keys, nesting and the harmless values remain.
  EXPECT_EQ(
      page.messages[1].tool_calls[0].input,
      fmt::format(R"({{"account":"{0}","amount":250,"applicant":{{"dob":"{0}","name":"Ann"}},)"
                  R"("member_ssn":"{0}","note":"call back","pin":"{0}","ssn":"{0}"}})",
                  mask));
  // Nowhere in the conversation's file in the clear.
  std::ifstream file(kit->chats_dir() / (session_id + ".norvanb"), std::ios::binary);
  // Searching the raw bytes covers what the file holds in any table or column, beyond the two rows
  // checked above.
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  for (const char* secret : {"123-45-6789", "80417733", "99887766", "1990-01-31", "987-65-4321"})
    EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
  // The tool itself got the values.
  EXPECT_NE(vin->seen.at(0).input.find("123-45-6789"), std::string::npos);
}

TEST_F(RunToolTest, AFailedToolAnswersItsErrorOrTheTokenCeilingAndWritesNothing) {
  struct Case {
    std::function<chat::ToolOutput(const json::Value&)> run;
    std::string error;
  };
  // The first two cases are reported under the tool's name, with a nested cause added after a
  // colon: "lookup failed" and "timed out" become "lookup failed: timed out".
  const Case cases[] = {
      {[](const json::Value&) -> chat::ToolOutput {
         throw chat::HostError("lookup failed", chat::HostErrorKind::Failed,
                               std::make_exception_ptr(std::runtime_error("timed out")));
       },
       "WorkflowRun: workflow run failed: chat tool 'lookup_vin' failed: lookup failed: timed out"},
      {[](const json::Value&) -> chat::ToolOutput { throw std::runtime_error("no"); },
       "WorkflowRun: workflow run failed: chat tool 'lookup_vin' failed: no"},
      {[this](const json::Value&) -> chat::ToolOutput {
         // A spent token limit among the causes takes over the whole answer: it gets its own error
         // kind, and neither the tool's name nor "model call failed" appears in it.
         throw chat::HostError("model call failed", chat::HostErrorKind::Failed,
                               std::make_exception_ptr(inference::InferenceError::spend_ceiling(
                                   {session_id, "output", 25'000'000, 25'000'000})));
       },
       fmt::format("NotebookTokenCeiling: notebook \"{}\" reached its permanent token limit "
                   "(output: 25000000 of 25000000); no further model calls will run for this "
                   "notebook",
                   session_id)},
  };
  for (const Case& c : cases) {
    vin->run = c.run;
    EXPECT_EQ(error_text([&] { run("general-assistant", "lookup_vin", "{}"); }), c.error);
  }
  // No request row stays behind either, so a failed run uses up no turn.
  EXPECT_TRUE(rows().messages.empty());
}

TEST_F(RunToolTest, AnAssistantsPinnedNotebookIsTheSourceOnlyInsideTheScope) {
  const std::string pinned = notebook("Member file", {});
  const std::string other = notebook("Other", {});
  UserAssistant assistant = user_assistant("ua-ada", "general-assistant");
  assistant.pinned_notebook_id = pinned;
  directory->assistants.emplace(assistant.id, assistant);
  // The scope stored in the session, then the source the tool should see. Without a scope the pin
  // holds; a scope that leaves the pinned notebook out removes the pin for the run without failing
  // it.
  const std::pair<std::optional<Strings>, std::optional<std::string>> cases[] = {
      {std::nullopt, pinned},
      {Strings{pinned}, pinned},
      {Strings{other}, std::nullopt},
  };
  for (const auto& [scope, source] : cases) {
    notebook_file::NotebookDb db = session();
    // Stored in the session's file before the run, since the request itself carries no scope.
    notebooks::set_notebook_scope(db, scope, platform::default_env());
    // Emptied each round so that seen[0] belongs to this scope.
    vin->seen.clear();
    run("ua-ada", "lookup_vin", "{}");
    ASSERT_EQ(vin->seen.size(), 1u);
    // The message reads the first id of the scope, so a scope in the table must not be an empty
    // list.
    EXPECT_EQ(vin->seen[0].pinned_source, source) << (scope ? scope->at(0) : "no scope");
  }
}

TEST_F(RunToolTest, ParametersAreReadByTheRecordRules) {
  for (const auto& [params, message] : std::vector<std::pair<std::string, std::string>>{
           {R"({"sessionId":"s","agentKey":"a"})", "missing field `toolName`"},
           {R"({"sessionId":"s","toolName":"t"})", "missing field `agentKey`"},
           {R"({"sessionId":"s","agentKey":"a","toolName":"t","label":3})", "invalid type"},
       }) {
    // Built by hand because run() sends all three required fields each time.
    dispatch::Call call{*kit, "chat.runTool", params};
    try {
      dispatch_chat_turns(call);
      ADD_FAILURE() << params;
    } catch (const std::exception& e) {
      // Only part of the text is compared, so the wording around it may change without breaking
      // the test.
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace norva::chat_service
