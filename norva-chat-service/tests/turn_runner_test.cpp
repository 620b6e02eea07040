// Whole chat turns on a real workspace against the fake provider server: a tool that reads a
// staged document of a workspace notebook through the turn's context (over the kit's host), the
// rows, ledger, exchange, usage rows and interaction-log entry the turn leaves; a cancel that
// wins the race with a slow automatic fresh start; and the small helpers of the runner.
#include <gtest/gtest.h>

#include <thread>

#include "norva-chat-service/src/interaction_log.hpp"
#include "norva-chat-service/src/transcript.hpp"
#include "norva-chat-service/src/turn_records.hpp"
#include "norva-chat-service/src/turn_runner.hpp"
#include "norva-chat-service/tests/agents_fixture.hpp"
#include "norva-chat/src/context/chat_context.hpp"
#include "norva-inference/testing/fake_provider.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::chat_service {
namespace {

using inference::testing::FakeProviderServer;
using inference::testing::sse_data;
using inference::testing::sse_reply;

constexpr std::string_view kAgent = "general-assistant";

// Reads the document its input names through the turn's context.
class ReadDocumentTool final : public chat::Tool {
 public:
  explicit ReadDocumentTool(std::string_view name) : name_(name) {}
  const chat::ToolRequirement& requirements() const override { return requirement_; }
  chat::ToolDefinition definition() const override {
    return {name_, "reads a document",
            json::parse(R"({"type":"object","properties":{"notebook":{"type":"string"},)"
                        R"("document":{"type":"string"}}})")};
  }
  chat::ToolOutput call(json::Value input, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    const std::string notebook(input.find("notebook")->as_string()->view());
    const std::string document(input.find("document")->as_string()->view());
    std::optional<std::string> text = context.read_document_text(notebook, document, stop);
    return chat::ToolOutput::plain(text.value_or("(no text)"));
  }

 private:
  std::string name_;
  chat::ToolRequirement requirement_ = chat::NoRequirement{};
};

std::string sse_text_reply(std::string_view text) {
  return sse_data(
             R"({"type":"message_start","message":{"model":"served","usage":{"input_tokens":30}}})") +
         sse_data(
             R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})") +
         sse_data(
             R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":)" +
             json::to_string(json::Value(text)) + "}}") +
         sse_data(R"({"type":"content_block_stop","index":0})") +
         sse_data(
             R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":4}})") +
         sse_data(R"({"type":"message_stop"})");
}

std::string sse_tool_reply(std::string_view tool, std::string_view input) {
  return sse_data(
             R"({"type":"message_start","message":{"model":"served","usage":{"input_tokens":20}}})") +
         sse_data(R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use",)"
                  R"("id":"toolu_1","name":")" +
                  std::string(tool) + R"(","input":{}}})") +
         sse_data(
             R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":)" +
             json::to_string(json::Value(input)) + "}}") +
         sse_data(R"({"type":"content_block_stop","index":0})") +
         sse_data(
             R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":6}})") +
         sse_data(R"({"type":"message_stop"})");
}

class TurnTest : public testing::AgentsTest {
 protected:
  TurnTest() {
    set_state("anthropic_api_key", "sk-ant-turn-0123456789");
    set_policy(R"({"activeProvider":"anthropic","providers":{"anthropic":{"baseURL":")" +
               server.base_url() + R"(/v1"}}})");
    add_agent(kAgent, "You help with loan files.");
    const KitToolSource standard = kit_tool_source(*kit);
    set_kit_tool_source(*kit, {[](std::string_view name, chat::ToolVariant) -> chat::ToolHandle {
                                 return std::make_shared<ReadDocumentTool>(name);
                               },
                               standard.probe});
    tool = probe_tool_registry(*kit).tools_by_name(kAgent).at(0)->definition().name;

    // The conversation, a notebook file of the chats folder.
    std::filesystem::create_directories(kit->chats_dir());
    auto session = notebook_file::NotebookDb::open(kit->chats_dir() / (session_id + ".norvanb"));
    session.insert_notebook_meta({session_id, "Chat", "staging", 0, 0, 0,
                                  "2026-03-01T00:00:00.000Z", "2026-03-01T00:00:00.000Z"});

    // A workspace notebook with one staged document and its text.
    loan_file = notebook("Loan file", {});
    notebook_file::NotebookDb db = notebooks::resolve_notebook_ref(*kit, loan_file);
    const auto add = [&](std::string id, std::string type, std::string mime,
                         std::optional<std::string> parent, std::string content) {
      notebook_file::NewArtifact artifact;
      artifact.row = {
          std::move(id), loan_file,         "derived", std::move(type),           std::move(mime),
          std::nullopt,  std::move(parent), "[]",      "2026-03-01T00:00:00.000Z"};
      artifact.content = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(content.data()),
                                                  content.size());
      db.insert_new_artifact(artifact, notebook_file::ExistingArtifact::Fail);
    };
    add("d1:pdf", "staged-pdf", "application/pdf", "file-1", "%PDF-1.7");
    add("d1", "quarn-text", "text/plain", std::nullopt, "The deed is recorded in book 7.");
  }

  notebook_file::NotebookDb session() { return notebooks::resolve_notebook_ref(*kit, session_id); }
  std::vector<std::string> refs(std::string_view row, std::string_view key) {
    std::vector<std::string> values;
    for (const auto& ref : session().select_artifact_refs(row)) {
      if (ref.ref_key == key) values.push_back(ref.ref_value);
    }
    return values;
  }
  chat::ChatLoopOutcome turn(std::string_view text,
                             const std::shared_ptr<chat::ChatCancel>& cancel = nullptr) {
    return run_chat_turn(
        TurnInput::typed(std::string(text)), *kit, session_id, kAgent,
        [this](chat::ChatEvent e) { events.push_back(chat::chat_event_to_string(e)); }, cancel);
  }

  FakeProviderServer server;
  std::string session_id = "7c0d5a1e-3e2f-4a8b-9c61-2d5e8f0a1b23";
  std::string loan_file;
  std::string tool;
  std::vector<std::string> events;
};

TEST_F(TurnTest, AToolReadsAStagedDocumentAndTheTurnFilesEverythingItLeaves) {
  set_state(kInteractionLogSetting, "on");
  server.push(
      sse_reply({sse_tool_reply(tool, R"({"notebook":")" + loan_file + R"(","document":"d1"})")}));
  server.push(sse_reply({sse_text_reply("It is in book 7.")}));

  const chat::ChatLoopOutcome outcome = turn("Where is the deed recorded?");
  EXPECT_EQ(outcome.reply, "It is in book 7.");
  EXPECT_FALSE(outcome.cancelled);

  // The tool's result went back to the model.
  ASSERT_EQ(server.request_count(), 2U);
  const json::Value second = json::parse(server.requests()[1].body);
  EXPECT_NE(json::to_string(*second.find("messages")).find("The deed is recorded in book 7."),
            std::string::npos);

  notebook_file::NotebookDb db = session();
  const TranscriptPage page = load_transcript(db, session_id);
  ASSERT_EQ(page.messages.size(), 2U);
  EXPECT_EQ(page.messages[0].role, "user");
  EXPECT_EQ(page.messages[0].turn, 0);
  const ChatMessage& assistant = page.messages[1];
  EXPECT_EQ(assistant.turn, 1);
  EXPECT_EQ(assistant.text, "It is in book 7.");
  ASSERT_TRUE(assistant.usage);
  EXPECT_EQ(assistant.usage->input, 50U);
  EXPECT_EQ(assistant.usage->context_tokens, 30U);
  ASSERT_EQ(assistant.tool_calls.size(), 1U);
  EXPECT_EQ(assistant.tool_calls[0].name, tool);
  EXPECT_EQ(assistant.tool_calls[0].result, "The deed is recorded in book 7.");
  ASSERT_TRUE(assistant.exchange);
  EXPECT_NE(assistant.exchange->find("\"rows\":[\"" + page.messages[0].id + "\"]"),
            std::string::npos);
  EXPECT_EQ(refs(assistant.id, "provider"), std::vector<std::string>{"anthropic"});

  // Both model calls are charged to the conversation.
  EXPECT_EQ(db.select_llm_calls_of_notebook(session_id).size(), 2U);

  const std::vector<json::Value> log = read_interaction_log(*kit, session_id);
  ASSERT_EQ(log.size(), 1U);
  const json::Value& tools = *log[0].find("tools");
  ASSERT_EQ(tools.as_array()->size(), 1U);
  EXPECT_EQ((*tools.as_array())[0].find("name")->as_string()->view(), tool);
  EXPECT_TRUE((*tools.as_array())[0].find("ms")->is_number());
  EXPECT_EQ(log[0].find("user")->as_string()->view(), "Where is the deed recorded?");
}

TEST_F(TurnTest, OnlyTheExactSwitchFilesTheTurnLogEntry) {
  for (const std::string_view value : {"On", "on "}) {
    set_state(kInteractionLogSetting, value);
    server.push(sse_reply({sse_text_reply("ok")}));
    EXPECT_EQ(turn("hello").reply, "ok");
  }
  EXPECT_TRUE(read_interaction_log(*kit, session_id).empty());
}

TEST_F(TurnTest, ACancelThatWinsTheRaceStillWaitsForTheFreshStartBeforeWritingRows) {
  // One old exchange, so that the fresh start of a long pause falls due.
  {
    notebook_file::NotebookDb db = session();
    platform::ManualEnv then(std::chrono::sys_days(std::chrono::year(2026) / 3 / 1));
    append_row(db, session_id, "user", "old question", 0, std::nullopt, std::nullopt, then);
    append_row(db, session_id, "assistant", "old answer", 1, RowUsage{1, 1, 0, 0}, std::nullopt,
               then);
    notebook_file::NotebookMetadata metadata = db.select_notebook_meta_metadata();
    metadata["norva.chat.autoCompact"] = "true";
    db.update_notebook_meta_metadata(metadata, "2026-03-01T00:00:00.000Z");
  }
  const auto cancel = chat::new_chat_cancel();
  install_carry_note_writer(*kit, [&](notebook_file::NotebookDb& notebook, std::string_view id,
                                      FreshStartReason, bool, std::optional<uint64_t>) {
    // The user cancels while the summary is being written, which takes a while.
    cancel->cancel();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    NewRow row;
    row.role = "system";
    row.text = "summary";
    row.turn = next_turn_number(notebook, id);
    row.extra_refs = {{"kind", "boundary"}, {"reason", "idle"}};
    append_row_with_extras(notebook, id, row);
    return load_transcript(notebook, id).messages.back();
  });

  const chat::ChatLoopOutcome outcome = turn("new question", cancel);
  EXPECT_TRUE(outcome.cancelled);
  notebook_file::NotebookDb db = session();
  const TranscriptPage page = load_transcript(db, session_id);
  std::vector<std::pair<std::string, int64_t>> rows;
  for (const ChatMessage& m : page.messages) {
    rows.emplace_back(m.is_boundary() ? "(boundary)" : m.text, m.turn);
  }
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, int64_t>>{
                      {"old question", 0},
                      {"old answer", 1},
                      {"(boundary)", 2},
                      {"new question", 3},
                      {"[stopped by the user before a response was produced]", 4}}));
  EXPECT_EQ(server.request_count(), 0U);
}

TEST(TurnHelpers, FingerprintEpisodesAndVendors) {
  const std::string a = persona_fingerprint("You help with loan files.");
  EXPECT_EQ(a.size(), 16U);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(persona_fingerprint("You help with loan files."), a);
  EXPECT_NE(persona_fingerprint("You help with loan files.\n\nmemory"), a);
  EXPECT_EQ(persona_fingerprint(""), "e3b0c44298fc1c14");
  EXPECT_EQ(vendor_name(std::nullopt), "default");
  EXPECT_EQ(vendor_name(inference::InferenceProviderId::Xai), "xai");
}

TEST_F(TurnTest, EpisodesKeptReadsOnlyWholeNumbersFromOneToAThousand) {
  EXPECT_EQ(chat_episodes_kept(*kit), std::nullopt);  // missing
  const std::pair<std::string_view, std::optional<uint64_t>> cases[] = {
      {"1", 1},
      {"1000", 1000},
      {"0", std::nullopt},
      {"1001", std::nullopt},
      {"+5", std::nullopt},
      {"-5", std::nullopt},
      {" 5", std::nullopt},
      {"5x", std::nullopt},
      {"", std::nullopt},
      {"0007", 7},
      {"000000000000000000001", 1},
  };
  for (const auto& [stored, expected] : cases) {
    set_state(kEpisodesKeptSetting, stored);
    EXPECT_EQ(chat_episodes_kept(*kit), expected) << stored;
  }
}

}  // namespace
}  // namespace norva::chat_service
