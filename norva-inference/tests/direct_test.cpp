// The desktop application's direct calls: options and request texts in, reply JSON out, against
// the fake provider server with a manual clock (the waits between retries take no time).
#include <gtest/gtest.h>

#include "norva-inference/src/direct.hpp"
#include "norva-inference/src/registry.hpp"
#include "norva-inference/testing/captured_log.hpp"
#include "norva-inference/testing/fake_provider.hpp"
#include "norva-json/src/error.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/environment.hpp"

namespace norva::inference {
namespace {

using namespace std::chrono_literals;
using testing::sse_data;
using testing::sse_event;

constexpr std::string_view kRequest =
    R"({"model":"m","messages":[{"role":"user","content":"hi"}],"maxTokens":64})";
constexpr std::string_view kReply =
    R"({"model":"served","content":[{"type":"text","text":"Hello"}],"usage":{"input_tokens":3,"output_tokens":1}})";

class DirectCalls : public ::testing::Test {
 protected:
  InferenceServices services() {
    InferenceServices s;
    s.environment = &environment;
    s.env = &env;
    s.log = log;
    return s;
  }
  std::string options() const {
    return R"({"anthropic":{"apiKey":"sk-ant-direct-0123456789","baseUrl":")" + server.base_url() +
           R"(/v1"}})";
  }
  std::string complete(std::string_view request = kRequest) {
    return complete_inference_json(options(), request, services());
  }
  // The error text of a call, or "no error".
  template <class F>
  static std::string failure(F&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no error";
  }

  platform::MapEnvironment environment;
  platform::ManualEnv env;
  std::shared_ptr<testing::CapturedLog> log = std::make_shared<testing::CapturedLog>();
  testing::FakeProviderServer server;
};

TEST_F(DirectCalls, CompleteAnswersTheReply) {
  server.push(testing::json_reply(200, std::string(kReply)));
  EXPECT_EQ(
      complete(),
      R"({"providerId":"anthropic","model":"served","content":[{"type":"text","text":"Hello"}],)"
      R"("usage":{"inputTokens":3,"outputTokens":1,"cacheReadTokens":0,"cacheCreateTokens":0},)"
      R"("stopReason":null})");
}

TEST_F(DirectCalls, TransientFailuresAreTriedFourTimesAtMost) {
  server.push(testing::json_reply(429, R"({"error":{"message":"slow down"}})"));
  server.push(testing::text_reply(503, "unavailable"));
  server.push(testing::json_reply(200, std::string(kReply)));
  EXPECT_NE(complete().find("Hello"), std::string::npos);
  EXPECT_EQ(server.request_count(), 3u);

  for (int i = 0; i < 4; ++i)
    server.push(testing::text_reply(503, "unavailable " + std::to_string(i)));
  EXPECT_EQ(failure([&] { complete(); }),
            "anthropic inference request failed with HTTP 503: unavailable 3");
  EXPECT_EQ(server.request_count(), 7u);
  EXPECT_EQ(log->messages().back(),
            "retrying inference after transient error: anthropic inference request failed with "
            "HTTP 503: unavailable 2");

  server.push(testing::json_reply(400, R"({"error":{"message":"bad request"}})"));
  EXPECT_EQ(failure([&] { complete(); }),
            "anthropic inference request failed with HTTP 400: bad request");
  EXPECT_EQ(server.request_count(), 8u);
}

TEST_F(DirectCalls, OptionsAndRequestErrors) {
  const auto sv = services();
  EXPECT_EQ(failure([&] { complete_inference_json("{}", kRequest, sv); }),
            "inference provider \"anthropic\" is not configured");
  EXPECT_EQ(failure([&] {
              complete_inference_json(
                  R"({"policy":{"activeProvider":"xai"},"defaultProvider":"cerebras"})", kRequest,
                  sv);
            }),
            "inference provider \"xai\" is not configured");
  EXPECT_EQ(failure([&] {
              complete_inference_json(R"({"anthropic":{"apiKey":"k","enabled":false}})", kRequest,
                                      sv);
            }),
            "inference provider \"anthropic\" is not configured");
  EXPECT_EQ(failure([&] { complete_inference_json(R"({"anthropic":{}})", "not json", sv); }),
            "missing field `apiKey` at line 1 column 15");
  EXPECT_EQ(failure([&] { complete_inference_json("{}", R"({"model":"m","messages":[]})", sv); }),
            "missing field `maxTokens` at line 1 column 27");
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(DirectCalls, TheGateTrimsTheRequestAndSaysSo) {
  server.push(
      testing::json_reply(200, R"({"model":"served","choices":[{"message":{"content":"ok"}}]})"));
  const std::string options = R"({"cerebras":{"apiKey":"cb-0123456789","baseURL":")" +
                              server.base_url() + R"(/v1"},"defaultProvider":"cerebras"})";
  complete_inference_json(
      options,
      R"({"model":"m","maxTokens":9,"thinking":{"type":"enabled","budgetTokens":100},)"
      R"("messages":[{"role":"user","content":"hi"}]})",
      services());
  EXPECT_EQ(server.requests().at(0).body.find("thinking"), std::string::npos);
  EXPECT_EQ(log->messages(),
            std::vector<std::string>{"inference gate stripped thinking for cerebras"});
}

TEST_F(DirectCalls, AStreamAnswersOnlyTheSuccessfulAttemptsEvents) {
  const std::string start = sse_data(
      R"({"type":"message_start","message":{"model":"served","usage":{"input_tokens":3}}})");
  const std::string text =
      sse_data(
          R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})") +
      sse_data(
          R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hel"}})");
  server.push(testing::sse_reply(
      {start, text,
       sse_event("error",
                 R"({"type":"error","error":{"type":"overloaded_error","message":"busy"}})")}));
  server.push(testing::sse_reply({start, text, sse_data(R"({"type":"message_stop"})")}));
  const std::string result = stream_inference_json(options(), kRequest, services());
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_EQ(
      result,
      R"({"events":[{"type":"message_start","providerId":"anthropic","model":"served"},)"
      R"({"type":"content_block_start","index":0,"block":{"type":"text","text":""}},)"
      R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hel"}},)"
      R"({"type":"message_stop"}],)"
      R"("finalResult":{"providerId":"anthropic","model":"served","content":[{"type":"text","text":"Hel"}],)"
      R"("usage":{"inputTokens":3,"outputTokens":0,"cacheReadTokens":0,"cacheCreateTokens":0},"stopReason":null}})");
  EXPECT_EQ(log->messages(),
            std::vector<std::string>{"retrying inference stream after transient error: inference "
                                     "transport failed: busy"});
}

}  // namespace
}  // namespace norva::inference
