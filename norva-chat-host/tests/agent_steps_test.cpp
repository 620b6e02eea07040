// Agent steps and batches: the documents a step inlines, the prose it keeps, and steps of the
// kit's host object run against the fake provider server (the provider that answered, the
// structured answer, the batch's shared warm-up, its scope check and its parallel steps).
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "norva-chat-host/src/agent_steps.hpp"
#include "norva-chat-host/tests/documents_fixture.hpp"
#include "norva-chat-host/tests/model_fixture.hpp"
#include "norva-chat/testing/scripted_host.hpp"
#include "norva-crypto/src/encoding.hpp"
#include "norva-crypto/src/secret.hpp"
#include "norva-dispatch/src/runtime.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-notebooks/src/document_host.hpp"
#include "norva-notebooks/testing/unscripted_hosts.hpp"

namespace norva::chat_host {
namespace {

using namespace testing;
using chat::AgentStepOutcome;
using chat::AgentStepRequest;
using chat::AgentStepResult;
using chat::HostError;
using inference::testing::json_reply;

constexpr std::string_view kNoDocuments =
    "No documents are pre-loaded for this step; work from the instruction alone.";

// Answers host_document_info from a table.
class DocumentsHost final : public notebooks::testing::UnscriptedDocumentHost {
 public:
  std::map<std::string, notebooks::DocumentInfo, std::less<>> documents;

  std::optional<notebooks::DocumentInfo> host_document_info(std::string_view, std::string_view id,
                                                            std::stop_token) override {
    auto it = documents.find(id);
    if (it == documents.end()) return std::nullopt;
    return it->second;
  }
};

std::string failure_text(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no failure";
}

TEST(InlineStepDocuments, EachDocumentIsOneMessageWithinTheBudgetAndOfAPixelType) {
  DocumentsHost h;
  h.documents = {
      {"png", {"a.png", "image/png", "iVBO", 1}},
      {"tif", {"scan.tif", "image/tiff", "SUkq", 1}},
      {"big", {"big.pdf", "application/pdf", std::string(20'000'000, 'A'), 9}},
      {"six", {"six.pdf", "application/pdf", std::string(6'000'000, 'A'), 2}},
      {"seven", {"seven.pdf", "application/pdf", std::string(7'000'000, 'A'), 2}},
  };
  const struct {
    std::vector<std::string> ids;
    std::string failure;  // empty: inlined
  } cases[] = {
      {{}, ""},
      {{"png"}, ""},
      {{"big", "six"}, ""},  // exactly 26,000,000 characters
      {{"png", "tif"}, "agent step: scan.tif is image/tiff and cannot be sent as pixels"},
      {{"big", "seven"}, "agent step: seven.pdf does not fit the 26MB inline budget"},
      {{"gone"}, "agent step: document gone has no file to inline"},
  };
  for (const auto& c : cases) {
    if (!c.failure.empty()) {
      EXPECT_EQ(failure_text([&] { inline_step_documents(h, "nb", c.ids); }), c.failure);
      continue;
    }
    const auto messages = inline_step_documents(h, "nb", c.ids);
    ASSERT_EQ(messages.size(), std::max<size_t>(c.ids.size(), 1)) << c.ids.size();
    if (c.ids.empty()) {
      EXPECT_EQ(std::get<std::string>(messages[0].content), kNoDocuments);
      continue;
    }
    const auto& blocks =
        std::get<std::vector<inference::InferenceContentBlock>>(messages[0].content);
    ASSERT_EQ(blocks.size(), 2u);
    const std::string& name = h.documents.at(c.ids[0]).name;
    EXPECT_EQ(std::get<inference::TextBlock>(blocks[0]).text, "Document: " + name);
    const auto& doc = std::get<inference::DocumentBlock>(blocks[1]);
    EXPECT_EQ(doc.title, name);
    EXPECT_EQ(doc.source.media_type, h.documents.at(c.ids[0]).media_type);
    EXPECT_EQ(doc.source.data.size(), h.documents.at(c.ids[0]).data.size());
  }
}

TEST(CaptureStepProse, TheVariableSetEvenEmptyKeepsTheProseAsAHiddenArtifact) {
  chat::testing::ScriptedChatHost h;
  EXPECT_FALSE(
      capture_step_prose(h, "nb", "underwriter", "First I read.", platform::MapEnvironment{}));
  EXPECT_TRUE(h.artifacts("nb").empty());

  EXPECT_TRUE(
      capture_step_prose(h, "nb", "underwriter", "First I read.",
                         platform::MapEnvironment{{std::string(kCaptureProseVariable), ""}}));
  const auto stored = h.artifacts("nb");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].artifact_type, "agent-prose");
  EXPECT_EQ(stored[0].mime_type, "text/markdown");
  const std::string prose = "First I read.";
  EXPECT_EQ(stored[0].content, chat::Bytes(prose.begin(), prose.end()));
  EXPECT_EQ(stored[0].refs, (chat::ArtifactRefs{{"name", "Prose before final (underwriter)"},
                                                {"display", "hidden"}}));
}

AgentStepRequest step(std::string notebook = "nb-1") {
  AgentStepRequest r;
  r.notebook_id = std::move(notebook);
  r.agent_key = "default";
  r.system_prompt = "You read loan files.";
  r.instruction = "What is the loan amount?";
  r.model = "m";
  return r;
}

const AgentStepResult& result_of(const AgentStepOutcome& outcome) {
  if (const auto* error = std::get_if<HostError>(&outcome)) ADD_FAILURE() << error->what();
  return std::get<AgentStepResult>(outcome);
}

// Whether the request asked for a stream.
bool streamed(const json::Value& body) {
  const json::Value* s = body.find("stream");
  return s != nullptr && s->as_bool() == true;
}

TEST_F(ModelHostTest, AStepWithoutDocumentsSendsTheNoDocumentsMessageBeforeTheInstruction) {
  anthropic_at_fake();
  server.push(anthropic_stream("The loan is $12,000."));
  const AgentStepResult r = host()->host_agent_step(step(), {});
  EXPECT_EQ(r.text, "The loan is $12,000.");
  EXPECT_EQ(r.model, "served");
  EXPECT_EQ(r.provider, "anthropic");
  EXPECT_EQ(r.output, std::nullopt);
  EXPECT_EQ(r.usage.input_tokens, 3u);
  EXPECT_EQ(r.usage.output_tokens, 9u);

  const auto sent = bodies(server);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].find("max_tokens")->as_i64(), 24576);
  // One user message: the no-documents text, then the instruction.
  const auto& messages = *sent[0].find("messages")->as_array();
  ASSERT_EQ(messages.size(), 1u);
  std::vector<std::string> texts;
  for (const json::Value& block : *messages[0].find("content")->as_array()) {
    texts.emplace_back(block.find("text")->as_string()->view());
  }
  EXPECT_EQ(texts,
            (std::vector<std::string>{std::string(kNoDocuments), "What is the loan amount?"}));
}

TEST_F(ModelHostTest, AStepReportsTheProviderThatAnswered) {
  set_state("anthropic_api_key", "sk-ant-123456789");
  set_state("nebius_api_key", "neb-key-123456789");
  set_policy(R"({"activeProvider":"nebius","providers":{"nebius":{"baseURL":")" +
             server.base_url() + R"(/v1"},"anthropic":{"baseURL":")" + server.base_url() +
             R"(/v1"}}})");
  server.push(inference::testing::sse_reply(
      {sse_data(R"({"model":"served","choices":[{"delta":{"content":"Done."}}]})"),
       sse_data(R"({"choices":[{"delta":{},"finish_reason":"stop"}]})"),
       sse_data(R"({"choices":[],"usage":{"prompt_tokens":3,"completion_tokens":9}})"),
       sse_data("[DONE]")}));
  EXPECT_EQ(host()->host_agent_step(step(), {}).provider, "nebius");

  server.push(anthropic_stream("Done."));
  AgentStepRequest asked = step();
  asked.provider = "anthropic";
  EXPECT_EQ(host()->host_agent_step(std::move(asked), {}).provider, "anthropic");
  EXPECT_EQ(server.requests().at(1).target, "/v1/messages");
}

TEST_F(ModelHostTest, WithASchemaTheFinalTextIsReadAsJson) {
  anthropic_at_fake();
  std::string parser_message;
  try {
    json::parse("not json");
  } catch (const json::Error& e) {
    parser_message = e.what();
  }
  const struct {
    std::string final_text;
    std::string output;  // empty: the step fails with the parser's message
  } cases[] = {{R"({"amount":12000})", R"({"amount":12000})"}, {"not json", ""}};
  for (const auto& c : cases) {
    server.push(anthropic_stream("I read the note."));
    server.push(json_reply(200, anthropic_reply(c.final_text)));
    AgentStepRequest r = step();
    r.schema = json::parse(R"({"type":"object"})");
    if (c.output.empty()) {
      EXPECT_EQ(failure_text([&] { host()->host_agent_step(std::move(r), {}); }), parser_message);
    } else {
      const AgentStepResult result = host()->host_agent_step(std::move(r), {});
      ASSERT_TRUE(result.output);
      EXPECT_EQ(json::to_string(*result.output), c.output);
    }
  }
}

// A step runs the agent's tools from the kit's tool maker: they are offered to the model, a call
// runs the tool, and its result goes back in the next round; the batch's warm-up offers them too.
TEST_F(ModelHostTest, AStepOffersAndRunsItsAgentsToolsFromTheKitsMaker) {
  anthropic_at_fake();
  std::map<std::string, std::shared_ptr<chat::testing::StubTool>> made;
  set_step_tool_maker(*kit, [&made](std::string_view name, chat::ToolVariant) {
    auto tool = chat::testing::stub_tool(std::string(name));
    tool->run = [](const json::Value&, std::stop_token) {
      return chat::ToolOutput::with_blocks("", {inference::TextBlock{"2 documents"}});
    };
    made.emplace(std::string(name), tool);
    return chat::ToolHandle(tool);
  });
  const auto tool_names = [](const json::Value& body) {
    std::vector<std::string> names;
    if (const json::Value* tools = body.find("tools")) {
      for (const json::Value& t : *tools->as_array())
        names.emplace_back(t.find("name")->as_string()->view());
    }
    return names;
  };
  const auto offered = [&](const json::Value& body, std::string_view name) {
    const std::vector<std::string> names = tool_names(body);
    return std::find(names.begin(), names.end(), name) != names.end();
  };

  server.push(inference::testing::sse_reply(
      {inference::testing::anthropic_tool_stream("list_documents", "{}")}));
  server.set_default(anthropic_stream("Two documents."));
  AgentStepRequest request = step();
  request.agent_key = "notebook-agent";
  EXPECT_EQ(host()->host_agent_step(request, {}).text, "Two documents.");
  const auto sent = bodies(server);
  ASSERT_GE(sent.size(), 2u);
  EXPECT_TRUE(offered(sent[0], "list_documents")) << json::to_string(sent[0]);
  ASSERT_TRUE(made.contains("list_documents"));
  EXPECT_EQ(made["list_documents"]->calls().size(), 1u);
  EXPECT_NE(json::to_string(sent[1]).find(R"("tool_use_id":"toolu_1")"), std::string::npos);

  // The warm-up of a batch offers the first step's tools.
  server.set_default(anthropic_stream("Done."));
  std::vector<AgentStepRequest> requests = {request, request};
  host()->host_agent_batch(std::move(requests), {});
  const auto batch = bodies(server);
  ASSERT_GT(batch.size(), sent.size());
  EXPECT_EQ(batch[sent.size()].find("max_tokens")->as_i64(), 16);  // the warm-up
  EXPECT_TRUE(offered(batch[sent.size()], "list_documents"));
}

TEST_F(ModelHostTest, ABatchOfOneMakesNoWarmUp) {
  anthropic_at_fake();
  server.push(anthropic_stream("One."));
  std::vector<AgentStepRequest> requests;
  requests.push_back(step());
  const auto outcomes = host()->host_agent_batch(std::move(requests), {});
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(result_of(outcomes[0]).text, "One.");
  const auto sent = bodies(server);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(streamed(sent[0]));
}

TEST_F(ModelHostTest, AFailedWarmUpIsLoggedAndEveryStepWarmsItsOwnCache) {
  anthropic_at_fake();
  server.push(json_reply(400, R"({"error":{"type":"invalid_request_error","message":"nope"}})"));
  // Each step's own warm-up reads this stream as a one-shot reply and fails; its round succeeds.
  server.set_default(anthropic_stream("Done."));
  const long offset = log_offset();
  std::vector<AgentStepRequest> requests = {step(), step(), step()};
  const auto outcomes = host()->host_agent_batch(std::move(requests), {});
  ASSERT_EQ(outcomes.size(), 3u);
  for (const auto& o : outcomes) EXPECT_EQ(result_of(o).text, "Done.");
  EXPECT_NE(log_since(offset).find("agent batch cache-warm failed: "), std::string::npos);

  const auto sent = bodies(server);
  size_t warm = 0;
  size_t rounds = 0;
  for (const json::Value& b : sent) {
    if (streamed(b)) {
      ++rounds;
    } else if (b.find("max_tokens")->as_i64() == 16) {
      ++warm;
    }
  }
  EXPECT_EQ(warm, 4u);  // the batch's and one per step
  EXPECT_EQ(rounds, 3u);
}

TEST_F(ModelHostTest, AScopedStepOrBatchWithAnOutsideNotebookRunsNothing) {
  anthropic_at_fake();
  auto scope = std::make_shared<chat::ConversationScope>(chat::ConversationScope{"A", {"B"}});
  const std::string refused = "Notebook \"C\" is not available in this conversation.";
  std::vector<AgentStepRequest> requests = {step("A"), step("C"), step("B")};
  EXPECT_EQ(failure_text([&] { host(nullptr, scope)->host_agent_batch(std::move(requests), {}); }),
            refused);
  EXPECT_EQ(failure_text([&] { host(nullptr, scope)->host_agent_step(step("C"), {}); }), refused);
  EXPECT_EQ(server.request_count(), 0u);
}

// A notebook whose documents are written straight into its file, and the fake provider.
class StepDocumentsTest : public DocumentsTest {
 protected:
  FakeProviderServer server;
};

TEST_F(StepDocumentsTest, AStepInlinesItsNotebookDocumentsAndRefusesWhatItCannotSend) {
  anthropic_at(*kit, server.base_url());
  add_document("d1", "file-1", {{"name", "Paystub"}}, "%PDF-1.7 pay");
  add_artifact({.id = "photo:pdf",
                .type = "staged-pdf",
                .mime = "image/tiff",
                .content = "II*",
                .refs = {{"name", "Photo"}}});
  // 20,000,000 and 7,000,000 characters of Base64.
  add_document("big", "file-2", {{"name", "Big"}}, std::string(15'000'000, 'x'));
  add_document("seven", "file-3", {{"name", "Seven"}}, std::string(5'250'000, 'x'));

  server.push(anthropic_stream("Read."));
  AgentStepRequest r = step(nb);
  r.documents = {"d1"};
  EXPECT_EQ(host()->host_agent_step(std::move(r), {}).text, "Read.");
  const json::Value body = json::parse(server.requests().at(0).body);
  const auto& blocks = *body.find("messages")->as_array()->at(0).find("content")->as_array();
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].find("text")->as_string()->view(), "Document: Paystub");
  EXPECT_EQ(blocks[1].find("title")->as_string()->view(), "Paystub");
  const json::Value& source = *blocks[1].find("source");
  EXPECT_EQ(source.find("media_type")->as_string()->view(), "application/pdf");
  EXPECT_EQ(source.find("data")->as_string()->view(),
            crypto::base64_encode(crypto::as_bytes(std::string_view("%PDF-1.7 pay"))));
  EXPECT_EQ(blocks[2].find("text")->as_string()->view(), "What is the loan amount?");

  const struct {
    std::vector<std::string> documents;
    std::string failure;
  } refused[] = {
      {{"d1", "photo"}, "agent step: Photo is image/tiff and cannot be sent as pixels"},
      {{"big", "seven"}, "agent step: Seven does not fit the 26MB inline budget"},
      {{"missing"}, "agent step: document missing has no file to inline"},
  };
  for (const auto& c : refused) {
    AgentStepRequest step_request = step(nb);
    step_request.documents = c.documents;
    EXPECT_EQ(failure_text([&] { host()->host_agent_step(std::move(step_request), {}); }),
              c.failure);
  }
  EXPECT_EQ(server.request_count(), 1u);  // a refused step starts no loop
}

// Holds every call after the first until three of them wait at once (or a generous guard ends
// the wait, which the test then reports).
class BarrierMeter final : public inference::UsageMeter {
 public:
  std::string debug_text() const override { return "BarrierMeter"; }
  void after_call(const inference::InferenceCallRecord&) override {}
  std::optional<inference::SpendCeilingExceeded> before_call() override {
    std::unique_lock lock(mutex_);
    if (++arrived_ == 1) return std::nullopt;
    cv_.notify_all();
    if (!cv_.wait_for(lock, std::chrono::seconds(60), [&] { return arrived_ >= 4; })) met_ = false;
    return std::nullopt;
  }
  bool met() {
    std::lock_guard lock(mutex_);
    return met_ && arrived_ == 4;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int arrived_ = 0;
  bool met_ = true;
};

TEST_F(ModelHostTest, AWarmedBatchRunsItsStepsAtOnceOnTheCallPool) {
  anthropic_at_fake();
  std::shared_ptr<dispatch::Runtime> runtime = dispatch::attach_runtime();
  server.push(json_reply(200, anthropic_reply("ok")));
  server.set_default(anthropic_stream("Done."));
  auto meter = std::make_shared<BarrierMeter>();
  std::vector<AgentStepRequest> requests = {step(), step(), step()};
  const auto outcomes = host(meter)->host_agent_batch(std::move(requests), {});
  dispatch::detach_runtime();

  EXPECT_TRUE(meter->met()) << "the three steps' calls were waiting at the same time";
  ASSERT_EQ(outcomes.size(), 3u);
  // The warm-up's usage is added to the first result only; no step warmed the cache again.
  EXPECT_EQ(result_of(outcomes[0]).usage.input_tokens, 6u);
  EXPECT_EQ(result_of(outcomes[0]).usage.output_tokens, 18u);
  EXPECT_EQ(result_of(outcomes[2]).usage.input_tokens, 3u);
  EXPECT_EQ(server.request_count(), 4u);
}

}  // namespace
}  // namespace norva::chat_host
