// Whole chat turns on a real workspace against the fake provider server: a tool that reads a
// staged document of a workspace notebook through the turn's context (over the kit's host), the
// rows, ledger, exchange, usage rows and interaction-log entry the turn leaves; a cancel that
// wins the race with a slow automatic fresh start; queued turns that fail in a store, reported as
// callers see the failure; and the small helpers of the runner.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "norva-chat-service/src/agents/assistant_hooks.hpp"
#include "norva-chat-service/src/agents/tool_set.hpp"
#include "norva-chat-service/src/delivery.hpp"
#include "norva-chat-service/src/interaction_log.hpp"
#include "norva-chat-service/src/outbox.hpp"
#include "norva-chat-service/src/session_settings.hpp"
#include "norva-chat-service/src/transcript.hpp"
#include "norva-chat-service/src/turn_records.hpp"
#include "norva-chat-service/src/turn_runner.hpp"
#include "norva-chat-service/tests/agents_fixture.hpp"
#include "norva-chat-service/tests/session_fixture.hpp"
#include "norva-chat/src/context/chat_context.hpp"
#include "norva-inference-service/src/service.hpp"
#include "norva-inference/testing/fake_provider.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-memory/src/settings.hpp"
#include "norva-notebooks/src/document_host.hpp"
#include "norva-sqlite/src/connection.hpp"

namespace norva::chat_service {
namespace {

using inference::testing::anthropic_text_stream;
using inference::testing::anthropic_tool_stream;
using inference::testing::FakeProviderServer;
using inference::testing::sse_reply;
using testing::kit_error_text;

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
    std::optional<std::string> text =
        context.service<notebooks::DocumentHost>().host_read_document_text(notebook, document,
                                                                           stop);
    return chat::ToolOutput::plain(text.value_or("(no text)"));
  }

 private:
  std::string name_;
  chat::ToolRequirement requirement_ = chat::NoRequirement{};
};

class TurnTest : public testing::AgentsTest {
 protected:
  TurnTest() {
    use_fake_anthropic(server.base_url());
    add_agent(kAgent, "You help with loan files.");
    const KitToolSource standard = kit_tool_source(*kit);
    set_kit_tool_source(*kit, {[](std::string_view name, chat::ToolVariant) -> chat::ToolHandle {
                                 return std::make_shared<ReadDocumentTool>(name);
                               },
                               standard.probe});
    tool = probe_tool_registry(*kit).tools_by_name(kAgent).at(0)->definition().name;

    // The conversation, a notebook file of the chats folder.
    auto session = create_chat_session(session_id, "2026-03-01T00:00:00.000Z");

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
  server.push(sse_reply(
      {anthropic_tool_stream(tool, R"({"notebook":")" + loan_file + R"(","document":"d1"})")}));
  server.push(sse_reply({anthropic_text_stream("It is in book 7.")}));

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

// SQLite's change counter of the session file (header bytes 24 to 27): one more a commit.
uint32_t change_counter(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char header[28] = {};
  in.read(reinterpret_cast<char*>(header), sizeof header);
  return (uint32_t{header[24]} << 24) | (uint32_t{header[25]} << 16) | (uint32_t{header[26]} << 8) |
         uint32_t{header[27]};
}

TEST_F(TurnTest, AFailedTurnStoresItsCallsUsageWithItsLogEntryInOneCommit) {
  // A first turn stores the conversation's provider.
  server.push(sse_reply({anthropic_text_stream("ok")}));
  turn("hello");
  set_state(kInteractionLogSetting, "on");
  server.push(sse_reply(
      {anthropic_tool_stream(tool, R"({"notebook":")" + loan_file + R"(","document":"d1"})")}));
  server.push(inference::testing::json_reply(
      400, R"({"type":"error","error":{"type":"invalid_request_error","message":"no more"}})"));
  const std::filesystem::path file = kit->chats_dir() / (session_id + ".norvanb");
  const uint32_t before = change_counter(file);
  EXPECT_NE(kit_error_text([&] { turn("Where is the deed recorded?"); }).find("chat turn failed: "),
            std::string::npos);
  // The user's row, then the usage of both calls with the turn-log entry.
  EXPECT_EQ(change_counter(file) - before, 2U);
  notebook_file::NotebookDb db = session();
  const auto calls = db.select_llm_calls_of_notebook(session_id);
  ASSERT_EQ(calls.size(), 3U);
  EXPECT_FALSE(calls[1].error);
  EXPECT_TRUE(calls[2].error);
  EXPECT_EQ(db.load_notebook_token_totals().output_tokens, 4 + 6);
  const std::vector<json::Value> log = read_interaction_log(*kit, session_id);
  ASSERT_EQ(log.size(), 1U);
  EXPECT_NE(log[0].find("error"), nullptr);
}

// A provider that answers with keep-alive pings and nothing else: the turn ends once the read
// time-out (shortened here) has passed without content, with the error in its log entry, and the
// conversation is free for the next turn. The time-out is long enough that a fake server held up
// by a loaded machine does not end the read first; the pings last longer than it.
TEST_F(TurnTest, AModelStreamOfPingsAloneEndsTheTurnAtTheReadTimeOut) {
  inference_service::set_kit_read_timeout(*kit, std::chrono::milliseconds(1000));
  set_state(kInteractionLogSetting, "on");
  auto pings = sse_reply(
      std::vector<std::string>(60, inference::testing::sse_event("ping", R"({"type": "ping"})")),
      std::chrono::milliseconds(25));
  pings.hold_open = true;
  server.push(pings);
  const std::string expected =
      "workflow run failed: chat turn failed: inference transport failed: the model sent no "
      "content for 1000 ms, only keep-alive events";
  EXPECT_EQ(kit_error_text([&] { turn("Anyone there?"); }), expected);
  EXPECT_EQ(server.request_count(), 1U);
  const std::vector<json::Value> log = read_interaction_log(*kit, session_id);
  ASSERT_EQ(log.size(), 1U);
  EXPECT_EQ(log[0].find("error")->as_string()->view(),
            "inference transport failed: the model sent no content for 1000 ms, only keep-alive "
            "events");

  server.push(sse_reply({anthropic_text_stream("Here now.")}));
  EXPECT_EQ(turn("And now?").reply, "Here now.");
  notebook_file::NotebookDb db = session();
  const TranscriptPage page = load_transcript(db, session_id);
  ASSERT_EQ(page.messages.size(), 3U);
  EXPECT_EQ(page.messages[0].text, "Anyone there?");
  EXPECT_EQ(page.messages[2].turn, 2);
}

// A message queued while the turn runs (on another connection to the file) keeps its number: the
// assistant row takes the next one after it.
TEST_F(TurnTest, AMessageQueuedDuringTheTurnKeepsItsTurnNumber) {
  server.push(sse_reply(
      {anthropic_tool_stream(tool, R"({"notebook":")" + loan_file + R"(","document":"d1"})")}));
  server.push(sse_reply({anthropic_text_stream("It is in book 7.")}));
  std::optional<QueuedMessage> queued;
  run_chat_turn(
      TurnInput::typed("Where is the deed recorded?"), *kit, session_id, kAgent,
      [&](chat::ChatEvent e) {
        if (std::holds_alternative<chat::ToolUseEvent>(e))
          queued = queue_message(*kit, session_id, "And the mortgage?", kit->env());
      },
      nullptr);
  ASSERT_TRUE(queued);
  notebook_file::NotebookDb db = session();
  const TranscriptPage page = load_transcript(db, session_id);
  std::vector<std::pair<int64_t, std::string>> rows;
  for (const ChatMessage& row : page.messages) rows.emplace_back(row.turn, row.text);
  EXPECT_EQ(rows, (std::vector<std::pair<int64_t, std::string>>{{0, "Where is the deed recorded?"},
                                                                {1, "And the mortgage?"},
                                                                {2, "It is in book 7."}}));
}

TEST_F(TurnTest, OnlyTheExactSwitchFilesTheTurnLogEntry) {
  for (const std::string_view value : {"On", "on "}) {
    set_state(kInteractionLogSetting, value);
    server.push(sse_reply({anthropic_text_stream("ok")}));
    EXPECT_EQ(turn("hello").reply, "ok");
  }
  EXPECT_TRUE(read_interaction_log(*kit, session_id).empty());
}

// The turn keeps its session file open from the start. A conversation deleted while the turn runs
// gets none of its last rows, and no file is made again; one replaced by another copy under the
// same name gets them in that copy, as an open at the end of the turn finds it.
TEST_F(TurnTest, TheLastRowsGoToTheFileUnderTheSessionsNameWhenTheTurnEnds) {
  set_state(kInteractionLogSetting, "on");
  const std::filesystem::path file = kit->chats_dir() / (session_id + ".norvanb");
  const std::filesystem::path copy = kit->chats_dir() / "copy.tmp";
  const auto turn_then = [&](const std::function<void()>& at_the_end) {
    server.push(sse_reply({anthropic_text_stream("Done.")}));
    run_chat_turn(
        TurnInput::typed("Close the file."), *kit, session_id, kAgent,
        [&](chat::ChatEvent e) {
          if (std::holds_alternative<chat::DoneEvent>(e)) at_the_end();
        },
        nullptr);
  };

  turn_then([&] {
    std::filesystem::copy_file(file, copy);
    std::filesystem::remove(file);
    std::filesystem::rename(copy, file);
  });
  notebook_file::NotebookDb db = session();
  const TranscriptPage page = load_transcript(db, session_id);
  ASSERT_EQ(page.messages.size(), 2U);
  EXPECT_EQ(page.messages[1].text, "Done.");
  EXPECT_EQ(read_interaction_log(*kit, session_id).size(), 1U);

  EXPECT_EQ(kit_error_text([&] { turn_then([&] { std::filesystem::remove(file); }); }),
            "notebook lifecycle error: notebook \"" + session_id + "\" not found");
  EXPECT_FALSE(std::filesystem::exists(file));
}

// A turn leaves its session file open for the next one; the next turn still reads and writes
// the file under the session's name, whether another file took that name or the file was
// rewritten in place meanwhile.
TEST_F(TurnTest, TheNextTurnFindsTheSessionFileAsItIsNow) {
  const std::filesystem::path file = kit->chats_dir() / (session_id + ".norvanb");
  const std::filesystem::path blank = kit->chats_dir() / "blank.tmp";
  const std::filesystem::path empty = kit->chats_dir() / "empty.tmp";
  std::filesystem::copy_file(file, blank);
  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"replaced", [&] { std::filesystem::rename(empty, file); }},
      {"rewritten in place",
       [&] {
         std::filesystem::copy_file(empty, file, std::filesystem::copy_options::overwrite_existing);
         std::filesystem::remove(empty);
       }},
  };
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    std::filesystem::copy_file(blank, empty, std::filesystem::copy_options::overwrite_existing);
    server.push(sse_reply({anthropic_text_stream("First.")}));
    turn("One.");
    change();
    server.push(sse_reply({anthropic_text_stream("Second.")}));
    turn("Two.");
    notebook_file::NotebookDb db = session();
    const TranscriptPage page = load_transcript(db, session_id);
    ASSERT_EQ(page.messages.size(), 2U);
    EXPECT_EQ(page.messages[0].text, "Two.");
    EXPECT_EQ(page.messages[1].text, "Second.");
  }
}

TEST_F(TurnTest, ACancelThatWinsTheRaceEndsTheWaitAndTheFreshStartFollowsTheTurn) {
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
  std::promise<void> turn_ended;
  const std::shared_future<void> released = turn_ended.get_future().share();
  std::promise<void> written;
  std::future<void> boundary_written = written.get_future();
  install_carry_note_writer(
      *kit, [&](notebook_file::NotebookDb& notebook, std::string_view id, FreshStartReason, bool,
                std::optional<uint64_t>, const TurnNoteRequest*) {
        // The user cancels while the summary is being written, which lasts until the turn has
        // ended (a turn that waited for it would go on after the bound, behind the boundary).
        cancel->cancel();
        (void)released.wait_for(std::chrono::seconds(10));
        NewRow row;
        row.role = "system";
        row.text = "summary";
        row.turn = next_turn_number(notebook, id);
        row.extra_refs = {{"kind", "boundary"}, {"reason", "idle"}};
        append_row_with_extras(notebook, id, row, platform::default_env());
        written.set_value();
        return load_transcript(notebook, id).messages.back();
      });
  const auto rows = [&] {
    notebook_file::NotebookDb db = session();
    std::vector<std::pair<std::string, int64_t>> out;
    for (const ChatMessage& m : load_transcript(db, session_id).messages) {
      out.emplace_back(m.is_boundary() ? "(boundary)" : m.text, m.turn);
    }
    return out;
  };

  const chat::ChatLoopOutcome outcome = turn("new question", cancel);
  EXPECT_TRUE(outcome.cancelled);
  std::vector<std::pair<std::string, int64_t>> expected = {
      {"old question", 0},
      {"old answer", 1},
      {"new question", 2},
      {"[stopped by the user before a response was produced]", 3}};
  EXPECT_EQ(rows(), expected);
  turn_ended.set_value();
  boundary_written.wait();
  expected.emplace_back("(boundary)", 4);
  EXPECT_EQ(rows(), expected);
  EXPECT_EQ(server.request_count(), 0U);
}

// A tool that a turn builds around one of its hooks: `body` answers each call's input. Offered
// only to the agents that register it.
class HookTool final : public chat::Tool {
 public:
  HookTool(std::string name, std::function<std::string(const json::Value&)> body)
      : name_(std::move(name)), body_(std::move(body)) {}
  const chat::ToolRequirement& requirements() const override { return requirement_; }
  chat::ToolDefinition definition() const override {
    return {name_, "a hooked tool", json::parse(R"({"type":"object"})")};
  }
  chat::ToolOutput call(json::Value input, const chat::ChatContext&,
                        std::stop_token) const override {
    return chat::ToolOutput::plain(body_(input));
  }

 private:
  std::string name_;
  std::function<std::string(const json::Value&)> body_;
  chat::ToolRequirement requirement_ = chat::AgentsRequirement{};
};

std::string input_text_member(const json::Value& input, std::string_view name) {
  const json::Value* member = input.find(name);
  const auto* text = member == nullptr ? nullptr : member->as_string();
  return text == nullptr ? std::string() : std::string(text->view());
}

// The names of the tools a request offered the model.
std::vector<std::string> offered_tools(const json::Value& request) {
  std::vector<std::string> names;
  if (const json::Value* tools = request.find("tools")) {
    for (const json::Value& tool : *tools->as_array())
      names.push_back(input_text_member(tool, "name"));
  }
  return names;
}

bool offers(const json::Value& request, std::string_view tool) {
  const std::vector<std::string> names = offered_tools(request);
  return std::find(names.begin(), names.end(), tool) != names.end();
}

class TurnMemoryTest : public TurnTest {
 protected:
  TurnMemoryTest() {
    // The owner's index, written for the default provider, and one live fact topic of it.
    memory::set_memory_owner(*kit, {"teller-7", false});
    set_state(memory::kMemoryCaptureSetting, "on");
    set_state(memory::kAllowChatModeSetting, "true");
    kit->catalog().file().with_connection([&](sqlite::Connection& db) {
      db.execute(
          "INSERT INTO memory_owner_state (owner, index_epoch, index_text, index_provider) "
          "VALUES ('teller-7', 3, '- Branch hours: when branches open', 'anthropic')");
      db.execute(
          "INSERT INTO memory_topics (id, owner, type, slug, title, description, body, provider, "
          "created_at, updated_at) VALUES ('topic-1', 'teller-7', 'institution_fact', 'hours', "
          "'Branch hours', 'When branches open', "
          "'[{\"evidence\":[\"obs-1\"],\"text\":\"Main opens at nine\"}]', 'anthropic', ?1, ?1)",
          testing::kWrittenAt);
    });
    KitToolSource source = kit_tool_source(*kit);
    source.turn.recall_memory = [](chat::SharedRecallCallback recall) -> chat::ToolHandle {
      return std::make_shared<HookTool>("recall_memory", [recall](const json::Value& input) {
        return (*recall)(input_text_member(input, "title"));
      });
    };
    set_kit_tool_source(*kit, source);
  }

  json::Value request(size_t n) { return json::parse(server.requests().at(n).body); }
  std::string system_of(size_t n) { return json::to_string(*request(n).find("system")); }
  // The id of the memory block in request n's system prompt; empty without one.
  std::string block_id(size_t n) {
    const std::string system = system_of(n);
    const size_t at = system.find("<memory-");
    return at == std::string::npos ? std::string() : system.substr(at + 8, 12);
  }
};

TEST_F(TurnMemoryTest, ThePinnedMemoryAndItsRecallGoToTheTurnOfTheIndexsProvider) {
  using namespace std::chrono;
  memory::note_chat_turn_started(system_clock::now() - hours(1));
  ASSERT_FALSE(memory::chat_recently_active(system_clock::now(), minutes(1)));

  server.push(
      sse_reply({anthropic_tool_stream("recall_memory", R"({"title":"  branch HOURS "})")}));
  server.push(sse_reply({anthropic_text_stream("Main opens at nine.")}));
  EXPECT_EQ(turn("When does Main open?").reply, "Main opens at nine.");
  // The turn's start is on the clock the memory's quiet period reads.
  EXPECT_TRUE(memory::chat_recently_active(system_clock::now(), minutes(1)));

  // The memory block is in the system prompt and the recall among the tools; the recalled topic
  // went back to the model.
  const std::string block = block_id(0);
  ASSERT_EQ(block.size(), 12U) << system_of(0);
  EXPECT_NE(system_of(0).find("- Branch hours: when branches open"), std::string::npos);
  EXPECT_TRUE(offers(request(0), "recall_memory"));
  EXPECT_NE(json::to_string(*request(1).find("messages"))
                .find("**Branch hours** \u2014 When branches open\\nMain opens at nine"),
            std::string::npos);
  // The stored ledger keeps the notice, not what was recalled.
  notebook_file::NotebookDb db = session();
  const TranscriptPage page = load_transcript(db, session_id);
  ASSERT_EQ(page.messages.at(1).tool_calls.size(), 1U);
  EXPECT_EQ(page.messages[1].tool_calls[0].result, kRecalledMemoryNotice);

  // The next turn carries the same block.
  server.push(sse_reply({anthropic_text_stream("ok")}));
  turn("Thanks");
  EXPECT_EQ(block_id(2), block);

  // With chat mode no longer allowed there is neither memory nor recall.
  set_state(memory::kAllowChatModeSetting, "True");
  server.push(sse_reply({anthropic_text_stream("ok")}));
  turn("And now?");
  EXPECT_EQ(block_id(3), "");
  EXPECT_FALSE(offers(request(3), "recall_memory"));
}

TEST_F(TurnMemoryTest, ATurnOfAnotherProviderGetsNoMemoryAndNoRecall) {
  // The index was written for "xai"; the turn is answered by the default provider.
  kit->catalog().file().with_connection([](sqlite::Connection& db) {
    db.execute("UPDATE memory_owner_state SET index_provider = 'xai'");
  });
  server.push(sse_reply({anthropic_text_stream("ok")}));
  turn("Hello");
  EXPECT_EQ(block_id(0), "");
  EXPECT_FALSE(offers(request(0), "recall_memory"));
}

TEST_F(TurnTest, AnAssistantsTurnCarriesItsThemeToolAndThePluginsSkillHook) {
  directory->assistants["ua-ada"] = testing::user_assistant("ua-ada", std::string(kAgent), "acme");
  auto acme = std::make_shared<PluginFile>(*testing::plugin("acme"));
  acme->recipes = {"loan-summary"};
  directory->plugins["acme"] = acme;

  // The assistant's side, held by the test: its theme and the skill loads it records.
  std::optional<plugins::AssistantTheme> stored_theme;
  std::vector<std::string> loads;
  AssistantHooks hooks;
  hooks.record_skill_loaded = [&](sdk::NorvaKit&, const std::optional<std::string>& id,
                                  std::string_view plugin_key, std::string_view skill) {
    loads.push_back(fmt::format("{} {} {}", id.value_or("-"), plugin_key, skill));
  };
  hooks.read_theme = [&](sdk::NorvaKit&, std::string_view) { return stored_theme; };
  std::string themed;
  hooks.write_theme = [&](sdk::NorvaKit&, std::string_view id,
                          std::optional<plugins::AssistantTheme> theme) {
    themed = id;
    stored_theme = std::move(theme);
    return std::optional<std::string>();
  };
  install_assistant_hooks(*kit, hooks);

  KitToolSource source = kit_tool_source(*kit);
  source.turn.set_theme = [](chat::SharedThemeCallbacks theme) -> chat::ToolHandle {
    return std::make_shared<HookTool>("set_theme", [theme](const json::Value& input) {
      plugins::AssistantTheme wanted;
      wanted.colors["bg"] = input_text_member(input, "bg");
      const std::string said = theme->write(wanted).value_or("saved");
      return said + ", reads " + theme->read().value_or(plugins::AssistantTheme{}).colors["bg"];
    });
  };
  source.turn.load_skill = [](const PluginHandle& plugin,
                              chat::SharedSkillLoadedHook hook) -> chat::ToolHandle {
    return std::make_shared<HookTool>("load_skill", [plugin, hook](const json::Value& input) {
      (*hook)(plugin->manifest.key, input_text_member(input, "skill"));
      return std::string("loaded");
    });
  };
  source.turn.run_recipe = [](const std::vector<std::string>& recipes) -> chat::ToolHandle {
    return std::make_shared<HookTool>("run_recipe",
                                      [recipes](const json::Value&) { return recipes.at(0); });
  };
  set_kit_tool_source(*kit, source);

  server.push(sse_reply({anthropic_tool_stream("set_theme", R"({"bg":"#0b1530"})")}));
  server.push(sse_reply({anthropic_tool_stream("load_skill", R"({"skill":"underwriting"})")}));
  server.push(sse_reply({anthropic_text_stream("Done.")}));
  const chat::ChatLoopOutcome outcome = run_chat_turn(
      TurnInput::typed("Make it dark"), *kit, session_id, "ua-ada", [](chat::ChatEvent) {},
      nullptr);
  EXPECT_EQ(outcome.reply, "Done.");

  const json::Value first = json::parse(server.requests().at(0).body);
  for (const std::string_view name : {"set_theme", "load_skill", "run_recipe"})
    EXPECT_TRUE(offers(first, name)) << name;
  EXPECT_EQ(loads, std::vector<std::string>{"ua-ada acme underwriting"});
  EXPECT_EQ(themed, "ua-ada");
  ASSERT_TRUE(stored_theme);
  EXPECT_EQ(stored_theme->colors.at("bg"), "#0b1530");
  EXPECT_NE(json::to_string(*json::parse(server.requests().at(1).body).find("messages"))
                .find("saved, reads #0b1530"),
            std::string::npos);

  // The plain agent's turn offers none of them.
  server.push(sse_reply({anthropic_text_stream("ok")}));
  turn("hello");
  for (const std::string_view name : {"set_theme", "load_skill", "run_recipe"})
    EXPECT_FALSE(offers(json::parse(server.requests().at(3).body), name)) << name;
}

// A queued turn whose store step fails: the `chat:failed` event, the warning about the failed mark
// and the turn's error all carry the failure as callers see it.
class QueuedTurnFailureTest : public TurnTest {
 protected:
  std::string queue(std::string_view text) {
    return queue_message(*kit, session_id, text, kit->env()).id;
  }
  std::string drain(const std::string& id) {
    return kit_error_text([&] {
      drain_outbox(
          {id}, *kit, session_id, kAgent,
          [this](chat::ChatEvent e) { events.push_back(chat::chat_event_to_string(e)); }, nullptr);
    });
  }
  std::string failed_event(const std::string& id, std::string_view error) {
    return R"({"error":)" + json::to_string(json::Value(error)) + R"(,"ids":[")" + id +
           R"("],"type":"chat:failed"})";
  }
};

TEST_F(QueuedTurnFailureTest, ANotebookStoreFailureIsTheStoreError) {
  const std::string id = queue("Are you there?");
  {
    auto sql = sqlite::Connection::open((kit->chats_dir() / (session_id + ".norvanb")).string());
    sql.execute_batch(
        "CREATE TRIGGER refuse_delivery BEFORE INSERT ON artifact_refs WHEN NEW.ref_key = "
        "'delivery' BEGIN SELECT RAISE(ABORT, 'delivery refused'); END;");
  }
  const long log_start = sdk::testing::log_offset();
  const std::string error = "notebook store error: storage error: delivery refused";
  EXPECT_EQ(drain(id), error);
  EXPECT_EQ(events, std::vector<std::string>{failed_event(id, error)});
  EXPECT_NE(sdk::testing::log_since(log_start).find("delivery: failed mark not written: " + error +
                                                    " session=" + session_id),
            std::string::npos);
  EXPECT_EQ(server.request_count(), 0U);
}

TEST_F(QueuedTurnFailureTest, ACatalogFailureOfTheExtractionSectionIsTheCatalogError) {
  {
    notebook_file::NotebookDb db = session();
    notebook_file::NewArtifact automation;
    automation.row.id = "automation-1";
    automation.row.notebook_id = session_id;
    automation.row.provenance = "authored";
    automation.row.artifact_type = std::string(kAutomationType);
    automation.row.mime_type = "application/json";
    automation.row.created_at = "2026-03-01T00:00:00.000Z";
    const std::string content = R"({"automationId":"extraction"})";
    automation.content =
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(content.data()), content.size());
    db.insert_new_artifact(automation, notebook_file::ExistingArtifact::Fail);
  }
  kit->catalog().file().with_connection(
      [](sqlite::Connection& db) { db.execute_batch("DROP TABLE extraction_schemas"); });
  const std::string id = queue("Extract the paystub.");
  const std::string error = drain(id);
  EXPECT_TRUE(error.starts_with("catalog error: storage error: no such table: extraction_schemas"))
      << error;
  EXPECT_EQ(events, std::vector<std::string>{failed_event(id, error)});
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
