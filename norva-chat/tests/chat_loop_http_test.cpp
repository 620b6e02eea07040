// A turn over HTTP: the loop through RegistryChatHost, the inference registry and the Anthropic
// provider to the fake provider server, streaming, calling a tool, and cancelled mid-stream.
#include <gtest/gtest.h>

#include <thread>

#include "norva-chat/tests/turn_fixture.hpp"
#include "norva-inference/src/registry.hpp"
#include "norva-inference/testing/fake_provider.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/environment.hpp"

namespace norva::chat {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using inference::testing::FakeProviderServer;
using inference::testing::sse_data;

struct HttpTurn : ::testing::Test {
  HttpTurn() {
    inference::InferenceRegistryOptions options;
    options.anthropic =
        inference::AnthropicSettings{"sk-ant-123456789", server.base_url() + "/v1", std::nullopt};
    inference::InferenceServices services;
    services.environment = &environment;
    services.env = &platform::default_env();
    registry.emplace(inference::new_inference_registry(std::move(options), services));
  }
  ChatLoopOutcome run(TurnFixture& t) {
    t.context.shared_host = std::make_shared<RegistryChatHost>(*registry);
    t.context.host = t.context.shared_host.get();
    return t.run();
  }

  platform::MapEnvironment environment;
  FakeProviderServer server;
  std::optional<inference::InferenceRegistry> registry;
};

std::vector<std::string> text_stream(std::vector<std::string> pieces, std::string_view stop,
                                     bool tool) {
  std::vector<std::string> events = {
      sse_data(
          R"({"type":"message_start","message":{"model":"served","usage":{"input_tokens":3}}})"),
      sse_data(
          R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})")};
  for (const std::string& p : pieces) {
    events.push_back(
        sse_data(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":)" +
                 json::to_string(json::Value(p)) + "}}"));
  }
  if (tool) {
    events.push_back(sse_data(
        R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"c1","name":"search","input":{}}})"));
    events.push_back(sse_data(
        R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"q\":1}"}})"));
  }
  events.push_back(sse_data(R"({"type":"message_delta","delta":{"stop_reason":")" +
                            std::string(stop) + R"("},"usage":{"output_tokens":9}})"));
  events.push_back(sse_data(R"({"type":"message_stop"})"));
  return events;
}

TEST_F(HttpTurn, AToolCallingTurnStreamsThroughTheRegistry) {
  auto search = stub_tool("search");
  search->run = [](const json::Value&, std::stop_token) {
    return ToolOutput::with_blocks("1 hit", {inference::TextBlock{"loan 42"}});
  };
  TurnFixture t({search});
  server.push(inference::testing::sse_reply(text_stream({"Hel", "lo"}, "tool_use", true), 1ms));
  server.push(inference::testing::sse_reply(text_stream({"Found it."}, "end_turn", false)));

  const ChatLoopOutcome out = run(t);

  const std::string usage =
      R"({"contextWindow":null,"maxTokens":1000,"type":"chat:usage","usage":{"cacheCreateTokens":0,"cacheReadTokens":0,"inputTokens":3,"outputTokens":9}})";
  EXPECT_EQ(t.log.texts,
            (Strings{text_delta("Hel"), text_delta("lo"), usage,
                     tool_use_event("c1", "search", R"({"q":1})"), tool_result_event("c1", "1 hit"),
                     text_delta("\n\n"), text_delta("Found it."), usage, done("Found it.")}));
  EXPECT_EQ(out.model, "served");
  EXPECT_EQ(out.usage, (ChatUsage{6, 18, 0, 0}));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const json::Value second = json::parse(requests[1].body);
  EXPECT_EQ(json::to_string(*second.find("cache_control")), R"({"type":"ephemeral"})");
  const auto& messages = *second.find("messages")->as_array();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(
      json::to_string(*messages[2].find("content")),
      R"([{"content":[{"text":"1 hit","type":"text"},{"text":"loan 42","type":"text"}],"tool_use_id":"c1","type":"tool_result"}])");
}

TEST_F(HttpTurn, ACancelEndsAStreamThatIsStillOpen) {
  TurnFixture t;
  inference::testing::FakeReply held = inference::testing::sse_reply(
      {sse_data(R"({"type":"message_start","message":{"model":"served"}})") +
       sse_data(
           R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})") +
       sse_data(
           R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Working"}})")});
  held.hold_open = true;
  server.push(std::move(held));
  std::shared_ptr<ChatCancel> cancel = t.loop.cancel;
  ChatEventSink inner = t.log.sink();
  // Cancel from another thread once the first text has arrived.
  std::thread canceller;
  ChatEventSink sink = [&](ChatEvent e) {
    if (std::holds_alternative<TextDeltaEvent>(e) && !canceller.joinable()) {
      canceller = std::thread([cancel] { cancel->cancel(); });
    }
    inner(std::move(e));
  };
  t.context.shared_host = std::make_shared<RegistryChatHost>(*registry);
  t.context.host = t.context.shared_host.get();
  const ChatLoopOutcome out = run_chat_loop(t.loop, t.context, t.input, sink, t.thinking);
  canceller.join();

  EXPECT_TRUE(out.cancelled);
  EXPECT_EQ(t.log.texts,
            (Strings{text_delta("Working"), R"({"reply":"Working","type":"chat:cancelled"})"}));
  EXPECT_TRUE(server.wait_for_abandoned(1, 5s)) << "the stream's connection was dropped";
}

}  // namespace
}  // namespace norva::chat
