#include <gtest/gtest.h>

#include "norva-inference/src/probe.hpp"
#include "norva-inference/src/registry.hpp"
#include "norva-inference/testing/fake_provider.hpp"
#include "norva-json/src/record.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/environment.hpp"

namespace norva::inference {
namespace {

using namespace std::chrono_literals;
using testing::FakeProviderServer;

class ProbeTest : public ::testing::Test {
 protected:
  InferenceServices services() {
    InferenceServices s;
    s.user_agent = "norva-agent/probe-test";
    s.environment = &environment;
    s.env = &platform::default_env();
    s.anthropic_base_url = server.base_url() + "/v1";
    return s;
  }
  ProbeAnthropicParams params(std::optional<std::string> base_url,
                              std::optional<std::string> key = std::nullopt) {
    ProbeAnthropicParams p;
    p.base_url = std::move(base_url);
    p.api_key = std::move(key);
    return p;
  }

  platform::MapEnvironment environment;
  FakeProviderServer server;
};

TEST_F(ProbeTest, TheModelsAddress) {
  EXPECT_EQ(anthropic_models_url(std::nullopt, "https://api/v1"), "https://api/v1/models");
  EXPECT_EQ(anthropic_models_url(std::string("  "), "https://api/v1"), "https://api/v1/models");
  EXPECT_EQ(anthropic_models_url(std::string(" https://proxy/anthropic/// "), "https://api/v1"),
            "https://proxy/anthropic/models");
}

TEST_F(ProbeTest, AnAnswerOfAnyStatusIsReachable) {
  server.push(testing::json_reply(401, R"({"error":{"message":"invalid x-api-key"}})"));
  ProbeAnthropicParams p = params(server.base_url() + "/v1///", "  sk-ant-probe-0123456789  ");
  p.anthropic_version = "2024-01-01";
  const ProbeResult r = probe_anthropic_models(p, services());
  EXPECT_EQ(
      json::to_json(
          ProbeResult{r.reachable, r.authorized, r.status, r.error_kind, r.message, r.endpoint, 0}),
      R"({"reachable":true,"authorized":false,"status":401,"message":"Unauthorized","endpoint":")" +
          server.base_url() + R"(/v1/models","latencyMs":0})");
  const auto sent = server.requests().at(0);
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.target, "/v1/models");
  EXPECT_EQ(sent.header("x-api-key"), "sk-ant-probe-0123456789");
  EXPECT_EQ(sent.header("anthropic-version"), "2024-01-01");
  EXPECT_EQ(sent.header("user-agent"), "norva-agent/probe-test");

  server.push(testing::json_reply(200, "{}"));
  const ProbeResult ok = probe_anthropic_models(params(std::nullopt, " "), services());
  EXPECT_TRUE(ok.reachable && ok.authorized);
  EXPECT_EQ(ok.message, "OK");
  EXPECT_FALSE(server.requests().at(1).has_header("x-api-key"));
  EXPECT_EQ(server.requests().at(1).header("anthropic-version"), "2023-06-01");
}

TEST_F(ProbeTest, FailuresAreDescribedNotThrown) {
  // A closed port: the server of a fresh fake that is gone.
  std::string closed;
  {
    FakeProviderServer gone;
    closed = gone.base_url();
  }
  const ProbeResult refused = probe_anthropic_models(params(closed), services());
  EXPECT_FALSE(refused.reachable || refused.authorized);
  EXPECT_EQ(refused.error_kind, "connect");
  EXPECT_EQ(refused.status, std::nullopt);
  EXPECT_EQ(refused.endpoint, closed + "/models");
  ASSERT_TRUE(refused.message);

  const ProbeResult bad = probe_anthropic_models(params("not a url"), services());
  EXPECT_EQ(bad.error_kind, "other");
  EXPECT_EQ(bad.latency_ms, 0u);

  testing::FakeReply slow = testing::json_reply(200, "{}");
  slow.headers_delay = 2s;
  server.push(slow);
  ProbeAnthropicParams p = params(server.base_url());
  p.timeout_ms = 100;
  const ProbeResult late = probe_anthropic_models(p, services());
  EXPECT_EQ(late.error_kind, "timeout");
  EXPECT_GE(late.latency_ms, 100u);

  // A key is never sent over plain http to a remote host, and never shown.
  const ProbeResult plain =
      probe_anthropic_models(params("http://192.0.2.1/v1", "sk-ant-secret-0123456789"), services());
  EXPECT_FALSE(plain.reachable);
  EXPECT_EQ(json::to_json(plain).find("sk-ant-secret"), std::string::npos);
}

TEST_F(ProbeTest, ParametersMayAllBeAbsent) {
  EXPECT_EQ(json::debug_text(json::parse_params<ProbeAnthropicParams>("[]")),
            json::debug_text(json::parse_params<ProbeAnthropicParams>("{}")));
  EXPECT_EQ(json::parse_params<ProbeAnthropicParams>(R"({"timeoutMs":2500})").timeout_ms, 2500u);
  EXPECT_THROW(json::parse_params<ProbeAnthropicParams>(R"({"timeoutMs":-1})"), json::Error);
  EXPECT_EQ(json::debug_text(json::parse_params<ProbeAnthropicParams>(R"({"apiKey":"sk-ant-x"})"))
                .find("sk-ant"),
            std::string::npos);
}

}  // namespace
}  // namespace norva::inference
