// Each provider kind against the fake provider server, through the registry: one completion, a
// streamed completion with its deltas, error replies, streams that break off before and after
// their first output, retries and cancellation.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "norva-inference/src/registry.hpp"
#include "norva-inference/testing/captured_log.hpp"
#include "norva-inference/testing/fake_provider.hpp"
#include "norva-inference/testing/requests.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/environment.hpp"

namespace norva::inference {
namespace {

using namespace std::chrono_literals;
using P = InferenceProviderId;
using testing::FakeProviderServer;
using testing::sse_data;

// What differs between the kinds: how they are configured, where they post, how their replies
// and streams look. Every stream answers "Hello" in two pieces and then calls search {"q":1}.
struct Kind {
  std::string name;
  P id;
  std::function<void(InferenceRegistryOptions&, const std::string& base)> configure;
  std::string target;
  std::string key_header;
  std::string key_value;
  std::string reply;                    // a one-shot reply answering "Hello"
  std::vector<std::string> preamble;    // stream events before any content
  std::vector<std::string> first_text;  // the event carrying "Hel"
  std::vector<std::string> rest;        // "lo", the tool call, usage and the end
  std::string usage_json;               // the final usage
};

std::vector<Kind> kinds() {
  return {
      {"anthropic",
       P::Anthropic,
       [](InferenceRegistryOptions& o, const std::string& base) {
         o.anthropic = AnthropicSettings{"sk-ant-123456789", base + "/v1/", std::nullopt};
       },
       "/v1/messages",
       "x-api-key",
       "sk-ant-123456789",
       R"({"model":"served","content":[{"type":"text","text":"Hello"}],"stop_reason":"end_turn","usage":{"input_tokens":3,"output_tokens":1}})",
       {sse_data(
            R"({"type":"message_start","message":{"model":"served","usage":{"input_tokens":3}}})"),
        sse_data(R"({"type":"ping"})")},
       {sse_data(
            R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})") +
        sse_data(
            R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hel"}})")},
       {sse_data(
            R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"lo"}})"),
        sse_data(
            R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"c1","name":"search","input":{}}})"),
        sse_data(
            R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"q\":"}})"),
        sse_data(
            R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"1}"}})"),
        sse_data(
            R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":9}})"),
        sse_data(R"({"type":"message_stop"})")},
       R"({"inputTokens":3,"outputTokens":9,"cacheReadTokens":0,"cacheCreateTokens":0})"},
      {"cerebras",
       P::Cerebras,
       [](InferenceRegistryOptions& o, const std::string& base) {
         o.cerebras =
             OpenAiCompatibleSettings{"sk-cb-123456789", base + "/v1", AuthMode::Authorization};
       },
       "/v1/chat/completions",
       "authorization",
       "Bearer sk-cb-123456789",
       R"({"model":"served","choices":[{"finish_reason":"stop","message":{"content":"Hello"}}],"usage":{"prompt_tokens":3,"completion_tokens":1}})",
       {sse_data(R"({"model":"served","choices":[{"delta":{"role":"assistant"}}]})")},
       {sse_data(R"({"choices":[{"delta":{"content":"Hel"}}]})")},
       {sse_data(R"({"choices":[{"delta":{"content":"lo"}}]})"),
        sse_data(
            R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c1","function":{"name":"search","arguments":"{\"q\":"}}]}}]})"),
        sse_data(
            R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"1}"}}]}}]})"),
        sse_data(R"({"choices":[{"delta":{},"finish_reason":"tool_calls"}]})"),
        sse_data(R"({"choices":[],"usage":{"prompt_tokens":3,"completion_tokens":9}})"),
        sse_data("[DONE]")},
       R"({"inputTokens":3,"outputTokens":9,"cacheReadTokens":0,"cacheCreateTokens":0})"},
      {"azure-foundry",
       P::AzureFoundry,
       [](InferenceRegistryOptions& o, const std::string& base) {
         o.azure_foundry =
             AzureFoundrySettings{"az-key-123456789", base, "2024-10-21", AuthMode::ApiKey};
       },
       "/openai/deployments/m/chat/completions?api-version=2024-10-21",
       "api-key",
       "az-key-123456789",
       R"({"choices":[{"message":{"content":"Hello"}}]})",
       {},
       {sse_data(R"({"choices":[{"delta":{"content":"Hel"}}]})")},
       {sse_data(R"({"choices":[{"delta":{"content":"lo"}}]})"),
        sse_data(
            R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c1","function":{"name":"search","arguments":"{\"q\":1}"}}]}}]})"),
        sse_data(R"({"choices":[],"usage":{"prompt_tokens":3,"completion_tokens":9}})"),
        sse_data("[DONE]")},
       R"({"inputTokens":3,"outputTokens":9,"cacheReadTokens":0,"cacheCreateTokens":0})"},
      {"xai",
       P::Xai,
       [](InferenceRegistryOptions& o, const std::string& base) {
         o.xai =
             OpenAiCompatibleSettings{"xai-key-123456789", base + "/v1", AuthMode::Authorization};
       },
       "/v1/responses",
       "authorization",
       "Bearer xai-key-123456789",
       R"({"model":"served","status":"completed","output":[{"type":"message","content":[{"type":"output_text","text":"Hello"}]}]})",
       {sse_data(R"({"type":"response.created"})"), sse_data(R"({"type":"response.in_progress"})")},
       {sse_data(R"({"type":"response.output_text.delta","delta":"Hel"})")},
       {sse_data(R"({"type":"response.output_text.delta","delta":"lo"})"),
        sse_data(
            R"({"type":"response.output_item.added","output_index":1,"item":{"type":"function_call","id":"fc","call_id":"c1","name":"search"}})"),
        sse_data(
            R"({"type":"response.function_call_arguments.delta","item_id":"fc","delta":"{\"q\":"})"),
        sse_data(
            R"({"type":"response.function_call_arguments.done","item_id":"fc","arguments":"{\"q\":1}"})"),
        sse_data(
            R"({"type":"response.completed","response":{"status":"completed","model":"served","usage":{"input_tokens":3,"output_tokens":9}}})")},
       R"({"inputTokens":3,"outputTokens":9,"cacheReadTokens":0,"cacheCreateTokens":0})"},
  };
}

std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class Providers : public ::testing::Test {
 protected:
  InferenceRegistry registry(const Kind& k) {
    InferenceRegistryOptions options;
    k.configure(options, server.base_url());
    options.default_provider = k.id;
    InferenceServices services;
    services.user_agent = "norva-agent/test";
    services.environment = &environment;
    services.env = &env;
    services.log = log;
    InferenceRegistry r = new_inference_registry(std::move(options), services);
    EXPECT_TRUE(r.has_provider(k.id));
    return r;
  }
  platform::MapEnvironment environment;
  platform::ManualEnv env;
  std::shared_ptr<testing::CapturedLog> log = std::make_shared<testing::CapturedLog>();
  FakeProviderServer server;
};

TEST_F(Providers, OneCompletion) {
  for (const Kind& k : kinds()) {
    SCOPED_TRACE(k.name);
    server.push(testing::json_reply(200, k.reply));
    const InferenceResponse r = registry(k).complete(testing::text_request("m", "hi"));
    EXPECT_EQ(r.provider_id, k.id);
    EXPECT_EQ(to_json(r.content.at(0)), R"({"type":"text","text":"Hello"})");
    const testing::RecordedRequest sent = server.requests().back();
    EXPECT_EQ(sent.target, k.target);
    EXPECT_EQ(sent.header(k.key_header), k.key_value);
    EXPECT_EQ(sent.header("content-type"), "application/json");
    EXPECT_EQ(sent.header("user-agent"), "norva-agent/test");
    if (k.id == P::Anthropic) {
      EXPECT_EQ(sent.header("anthropic-version"), "2023-06-01");
    }
    const json::Value body = json::parse(sent.body, json::Input::Text);
    const json::Value* stream = body.find("stream");
    EXPECT_EQ(stream == nullptr ? "absent" : json::to_string(*stream),
              k.id == P::Anthropic ? "absent" : "false");
  }
}

TEST_F(Providers, StreamedCompletionsHandOverTheirDeltas) {
  for (const Kind& k : kinds()) {
    SCOPED_TRACE(k.name);
    const auto events = join({k.preamble, k.first_text, k.rest});
    // Pieces that cut the events anywhere, with small delays.
    std::string whole;
    for (const auto& e : events) whole += e;
    server.push(testing::sse_reply(testing::split_at(whole, {7, 40, 41, 90, 200}), 2ms));
    std::string deltas;
    const InferenceRegistry r = registry(k);
    const InferenceResponse response =
        r.stream_with_deltas(testing::text_request("m", "hi"), [&](const ReplyDelta& d) {
          deltas += std::string(d.kind == ReplyDelta::Kind::Text ? "text:" : "thinking:") +
                    std::string(d.text) + ";";
        });
    EXPECT_EQ(deltas, "text:Hel;text:lo;");
    ASSERT_EQ(response.content.size(), 2u);
    EXPECT_EQ(to_json(response.content[0]), R"({"type":"text","text":"Hello"})");
    EXPECT_EQ(to_json(response.content[1]),
              R"({"type":"tool_use","id":"c1","name":"search","input":{"q":1}})");
    EXPECT_EQ(json::to_json(response.usage), k.usage_json);
    const json::Value body = json::parse(server.requests().back().body, json::Input::Text);
    EXPECT_EQ(json::to_string(*body.find("stream")), "true");
    if (k.id == P::Cerebras || k.id == P::AzureFoundry) {
      EXPECT_EQ(json::to_string(*body.find("stream_options")), R"({"include_usage":true})");
    }

    // The stream read whole gives the same reply, with its events.
    server.push(testing::sse_reply(events));
    const InferenceStreamResult gathered = r.stream(testing::text_request("m", "hi"));
    EXPECT_EQ(json::to_json(gathered.final_result), json::to_json(response));
    EXPECT_GT(gathered.events.size(), 4u);
  }
}

TEST_F(Providers, ErrorRepliesNameTheirProvider) {
  for (const Kind& k : kinds()) {
    SCOPED_TRACE(k.name);
    server.push(testing::json_reply(400, R"({"error":{"message":"model not found"}})"));
    server.push(testing::json_reply(404, R"({"error":{"message":"model not found"}})"));
    const InferenceRegistry r = registry(k);
    for (int i = 0; i < 2; ++i) {
      try {
        if (i == 0) {
          r.complete(testing::text_request());
        } else {
          r.stream_with_deltas(testing::text_request(), [](const ReplyDelta&) {});
        }
        FAIL();
      } catch (const InferenceError& e) {
        EXPECT_EQ(e.kind(), InferenceErrorKind::Http);
        EXPECT_EQ(e.provider(), k.id);
        EXPECT_EQ(e.message(), "model not found");
      }
    }
  }
}

// A stream that breaks off: before any output it is marked as having none (so the registry may
// try again), after the first text it is not.
TEST_F(Providers, StreamsThatBreakOff) {
  for (const Kind& k : kinds()) {
    SCOPED_TRACE(k.name);
    const InferenceRegistry r = registry(k);
    const Provider& provider = r.find_provider_entry(k.id);
    for (bool after_text : {false, true}) {
      auto reply = testing::sse_reply(after_text ? join({k.preamble, k.first_text}) : k.preamble);
      reply.drop = true;
      server.push(reply);
      try {
        provider.stream_with_deltas(
            testing::text_request(), [](const ReplyDelta&) {}, CallContext{});
        FAIL();
      } catch (const InferenceError& e) {
        EXPECT_EQ(e.kind(), InferenceErrorKind::TruncatedResponse) << e.what();
        EXPECT_EQ(e.output_generated(), after_text) << e.what();
      }
    }
  }
}

TEST_F(Providers, RetryBeforeTheFirstTextButNotAfter) {
  for (const Kind& k : kinds()) {
    SCOPED_TRACE(k.name);
    const InferenceRegistry r = registry(k);
    const size_t before = server.request_count();
    // Overloaded, then a stream that breaks off before its content, then a good one.
    server.push(testing::json_reply(529, R"({"error":{"message":"overloaded"}})"));
    auto cut = testing::sse_reply(k.preamble);
    cut.drop = true;
    server.push(cut);
    server.push(testing::sse_reply(join({k.preamble, k.first_text, k.rest})));
    std::string deltas;
    const DeltaSink sink = [&](const ReplyDelta& d) { deltas += std::string(d.text) + ";"; };
    r.stream_with_deltas(testing::text_request(), sink);
    EXPECT_EQ(deltas, "Hel;lo;");
    EXPECT_EQ(server.request_count() - before, 3u);

    // Text, then a break: returned at once.
    auto late_cut = testing::sse_reply(join({k.preamble, k.first_text}));
    late_cut.drop = true;
    server.push(late_cut);
    deltas.clear();
    EXPECT_THROW(r.stream_with_deltas(testing::text_request(), sink), InferenceError);
    EXPECT_EQ(deltas, "Hel;");
    EXPECT_EQ(server.request_count() - before, 4u);
  }
}

TEST_F(Providers, FourUnavailableRepliesEndWithTheLast) {
  const Kind k = kinds().at(1);
  const InferenceRegistry r = registry(k);
  for (int i = 0; i < 4; ++i)
    server.push(testing::text_reply(503, "unavailable " + std::to_string(i)));
  server.push(testing::json_reply(200, k.reply));
  try {
    r.complete(testing::text_request());
    FAIL();
  } catch (const InferenceError& e) {
    EXPECT_EQ(e.what(),
              std::string("cerebras inference request failed with HTTP 503: unavailable 3"));
  }
  EXPECT_EQ(server.request_count(), 4u);
  EXPECT_EQ(log->warnings().size(), 3u);
  EXPECT_GE(env.slept(), 7s);
  EXPECT_LT(env.slept(), 14s);
}

TEST_F(Providers, CancellingClosesTheStream) {
  for (const Kind& k : kinds()) {
    SCOPED_TRACE(k.name);
    auto held = testing::sse_reply(join({k.preamble, k.first_text}));
    held.hold_open = true;
    server.push(held);
    const size_t abandoned = server.abandoned();
    std::stop_source stop;
    std::thread canceller;
    const DeltaSink sink = [&](const ReplyDelta&) {
      canceller = std::thread([&] { stop.request_stop(); });
    };
    EXPECT_THROW(registry(k).stream_with_deltas(testing::text_request(), sink, stop.get_token()),
                 InferenceCancelled);
    canceller.join();
    EXPECT_TRUE(server.wait_for_abandoned(abandoned + 1, 10s));
  }
}

// A key is never sent in the clear to a remote host: the call fails at once, without retries.
TEST_F(Providers, APlainHttpRemoteAddressIsRefused) {
  InferenceRegistryOptions options;
  options.cerebras = OpenAiCompatibleSettings{"sk-cb-123456789", "http://api.provider.example/v1",
                                              AuthMode::Authorization};
  InferenceServices services;
  services.environment = &environment;
  services.env = &env;
  services.log = log;
  const InferenceRegistry r = new_inference_registry(std::move(options), services);
  CompleteRequest request = testing::text_request();
  request.provider = P::Cerebras;
  try {
    r.complete(request);
    FAIL();
  } catch (const InferenceError& e) {
    EXPECT_EQ(e.kind(), InferenceErrorKind::InvalidRequest);
    EXPECT_NE(e.message().find("must start with https://"), std::string::npos) << e.message();
    EXPECT_EQ(e.message().find("sk-cb"), std::string::npos) << e.message();
  }
  EXPECT_TRUE(log->warnings().empty());
}

// A stream that falls silent ends at the read time-out instead of hanging (a short one here).
TEST_F(Providers, AStalledStreamEndsAtTheReadTimeOut) {
  const Kind k = kinds().at(0);
  InferenceRegistryOptions options;
  k.configure(options, server.base_url());
  InferenceServices services;
  services.environment = &environment;
  services.env = &platform::default_env();
  services.read_timeout = 1000ms;
  const InferenceRegistry r = new_inference_registry(std::move(options), services);
  auto stalled = testing::sse_reply(join({k.preamble, k.first_text, k.rest}));
  stalled.pieces[k.preamble.size() + k.first_text.size()].delay = 10s;
  server.push(stalled);
  try {
    r.stream_with_deltas(testing::text_request(), [](const ReplyDelta&) {});
    FAIL();
  } catch (const InferenceError& e) {
    EXPECT_EQ(e.kind(), InferenceErrorKind::TruncatedResponse);
    EXPECT_TRUE(e.output_generated());
    EXPECT_NE(e.message().find("operation timed out"), std::string::npos) << e.message();
  }
}

// A stream that keeps its connection busy with keep-alives (comments, or Anthropic's ping events)
// but sends no content ends once the read time-out has passed, without another attempt; content
// that keeps coming between keep-alives resets the wait.
TEST_F(Providers, AStreamOfKeepAlivesAloneEndsAtTheReadTimeOutWithoutARetry) {
  for (const Kind& k : kinds()) {
    SCOPED_TRACE(k.name);
    InferenceRegistryOptions options;
    k.configure(options, server.base_url());
    options.default_provider = k.id;
    InferenceServices services;
    services.environment = &environment;
    services.env = &platform::default_env();
    services.read_timeout = 1000ms;
    const InferenceRegistry r = new_inference_registry(std::move(options), services);

    auto comments = testing::sse_reply(k.preamble);
    comments.hold_open = true;
    server.push(comments);
    std::vector<std::string> pings(20, testing::sse_event("ping", R"({"type": "ping"})"));
    auto named = testing::sse_reply(join({k.preamble, pings}), 20ms);
    named.hold_open = true;
    server.push(named);
    const size_t before = server.request_count();
    for (int i = 0; i < 2; ++i) {
      try {
        r.stream_with_deltas(testing::text_request(), [](const ReplyDelta&) {});
        FAIL() << "stalled";
      } catch (const InferenceError& e) {
        EXPECT_EQ(e.kind(), InferenceErrorKind::Transport);
        EXPECT_EQ(e.message(), "the model sent no content for 1000 ms, only keep-alive events");
      }
    }
    EXPECT_EQ(server.request_count() - before, 2U);

    // Pieces of content 250 ms apart, pings between them: more than the time-out in all. (The
    // time-out is long beside every gap, so a loaded machine's late packets still beat it.)
    std::vector<std::string> slow = k.preamble;
    for (const std::string& piece : join({k.first_text, k.rest})) {
      slow.push_back(testing::sse_event("ping", R"({"type":"ping"})"));
      slow.push_back(piece);
    }
    std::string streamed;
    server.push(testing::sse_reply(slow, 125ms));
    r.stream_with_deltas(testing::text_request(),
                         [&](const ReplyDelta& d) { streamed.append(d.text); });
    EXPECT_EQ(streamed, "Hello");
  }
}

TEST(InferenceOptions, TakeTheCallersOptions) {
  const auto options = json::parse_params<InferenceRegistryOptionsJson>(
      R"({"xai":{"apiKey":"k","baseURL":"https://x"},"azureFoundry":{"apiKey":"k","baseURL":"https://a","apiVersion":"v1"},)"
      R"("crusoe":{"apiKey":"k","baseURL":"https://c","enabled":false},"nebius":{"apiKey":"k","baseURL":"https://n","apiKeyHeader":"api-key"},)"
      R"("anthropic":{"apiKey":"k","enabled":null,"baseUrl":"https://an"},"defaultProvider":"cerebras","policy":{"activeProvider":"xai"}})");
  const InferenceRegistryOptions taken = take_inference_options(options);
  EXPECT_EQ(taken.xai->auth_mode, AuthMode::Authorization);
  EXPECT_EQ(taken.azure_foundry->auth_mode, AuthMode::ApiKey);
  EXPECT_FALSE(taken.crusoe);
  EXPECT_EQ(taken.nebius->auth_mode, AuthMode::ApiKey);
  EXPECT_EQ(taken.anthropic->base_url, "https://an");
  EXPECT_FALSE(taken.observer);
  InferenceServices services;
  platform::MapEnvironment environment;
  services.environment = &environment;
  services.env = &platform::default_env();
  const InferenceRegistry r = new_inference_registry(taken, services);
  EXPECT_EQ(r.default_provider(), P::Xai);
  for (P id : {P::Anthropic, P::AzureFoundry, P::Xai, P::Nebius})
    EXPECT_TRUE(r.has_provider(id)) << provider_name(id);
  for (P id : {P::Crusoe, P::Cerebras, P::Baseten, P::Local})
    EXPECT_FALSE(r.has_provider(id)) << provider_name(id);

  // Incomplete options give no entry: an empty key, an Azure entry without its API version.
  InferenceRegistryOptions incomplete;
  incomplete.anthropic = AnthropicSettings{"", std::nullopt, std::nullopt};
  incomplete.azure_foundry = AzureFoundrySettings{"k", "https://a", "", AuthMode::ApiKey};
  incomplete.baseten = OpenAiCompatibleSettings{"k", "", AuthMode::Authorization};
  const InferenceRegistry none = new_inference_registry(incomplete, services);
  for (P id : kAllProviders) EXPECT_FALSE(none.has_provider(id)) << provider_name(id);

  const auto config =
      json::parse_params<InferenceProviderConfig>(R"({"baseUrl":"skipped","engine":"onnx"})");
  EXPECT_EQ(json::to_json(config), R"({"engine":"onnx"})");
  EXPECT_EQ(json::to_json(json::parse_params<InferenceProviderConfig>("{}")), "{}");
}

}  // namespace
}  // namespace norva::inference
