#include <gtest/gtest.h>

#include "norva-inference/src/error.hpp"
#include "norva-inference/src/http_client.hpp"
#include "norva-inference/src/providers/openai_compatible.hpp"
#include "norva-inference/src/registry.hpp"
#include "norva-inference/src/sse.hpp"
#include "norva-inference/testing/error_text.hpp"
#include "norva-inference/testing/requests.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/environment.hpp"

namespace norva::inference {
namespace {

using P = InferenceProviderId;
using json::Value;
using testing::document_block;
using testing::user_message;

using testing::parse;
using testing::str;

// A record without a network behind it: only its fields matter to the functions tested here.
OpenAiCompatibleProvider record(P id, std::string base = "https://models.example/v1/",
                                AuthMode auth = AuthMode::Authorization) {
  OpenAiCompatibleProvider p;
  p.id = id;
  p.api_key = "sk-test";
  p.base_url = base;
  while (!p.base_url.empty() && p.base_url.back() == '/') p.base_url.pop_back();
  p.auth_mode = auth;
  return p;
}

using testing::error_text;

TEST(OpenAiCompatible, ProviderRecordUrlsAndHeaders) {
  platform::MapEnvironment environment;
  InferenceServices services;
  services.environment = &environment;
  services.env = &platform::default_env();
  const OpenAiCompatibleProvider p = new_openai_compatible_provider(
      P::Cerebras, "K", "https://api.example/v1//", AuthMode::Authorization, services);
  EXPECT_EQ(chat_completions_url(p), "https://api.example/v1/chat/completions");
  EXPECT_EQ(responses_url(p), "https://api.example/v1/responses");
  const auto headers = openai_auth_headers(p);
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[0].name, "content-type");
  EXPECT_EQ(headers[0].value, "application/json");
  EXPECT_EQ(headers[1].name, "authorization");
  EXPECT_EQ(headers[1].value, "Bearer K");
  EXPECT_TRUE(headers[1].secret);
  const auto api_key = openai_auth_headers(record(P::AzureFoundry, "https://a", AuthMode::ApiKey));
  EXPECT_EQ(api_key[1].name, "api-key");
  EXPECT_EQ(api_key[1].value, "sk-test");

  // Azure: a dated version names the deployment (encoded); "v1" does not; no model fails.
  const auto azure = record(P::AzureFoundry, "https://res.example/");
  CompleteRequest r = testing::text_request("my deployment/ü");
  EXPECT_EQ(azure_chat_completions_url(azure, "2024-10-21", r),
            "https://res.example/openai/deployments/my%20deployment%2F%C3%BC/chat/"
            "completions?api-version=2024-10-21");
  EXPECT_EQ(azure_chat_completions_url(azure, "v1", r), "https://res.example/chat/completions");
  r.model = "";
  EXPECT_EQ(
      error_text([&] { azure_chat_completions_url(azure, "2024-10-21", r); }),
      R"(InvalidRequest("azure-foundry classic URL shape requires a deployment name in request.model"))");
}

TEST(OpenAiCompatible, BodyKeys) {
  CompleteRequest r = testing::text_request("m", "hi");
  r.max_tokens = 0;
  EXPECT_EQ(str(build_openai_request(record(P::Cerebras), r)),
            R"({"messages":[{"content":"hi","role":"user"}],"model":"m","stream":false})");
  r.max_tokens = 100;
  r.system = InferenceSystem(std::vector<InferenceTextBlock>{
      {TextTag::Text, "A", InferenceCacheControl::Ephemeral}, {TextTag::Text, "B", std::nullopt}});
  r.tools = std::vector<InferenceToolDefinition>{{"search", "", parse(R"({"type":"object"})")}};
  r.json_schema = parse(R"({"type":"object"})");
  EXPECT_EQ(
      str(build_openai_request(record(P::Baseten), r)),
      R"({"chat_template_kwargs":{"enable_thinking":true},"max_tokens":100,)"
      R"("messages":[{"content":"A\nB","role":"system"},{"content":"hi","role":"user"}],"model":"m",)"
      R"("response_format":{"json_schema":{"name":"norva_response","schema":{"type":"object"},"strict":false},"type":"json_schema"},)"
      R"("stream":false,"tool_choice":"auto",)"
      R"("tools":[{"function":{"description":"","name":"search","parameters":{"type":"object"}},"type":"function"}]})");
  // Tools with toolChoice "none", or an empty list: neither key.
  r.tool_choice = ToolChoice::None;
  EXPECT_FALSE(build_openai_request(record(P::Cerebras), r).find("tools"));
  r.tool_choice = ToolChoice::Auto;
  r.tools = std::vector<InferenceToolDefinition>{};
  EXPECT_FALSE(build_openai_request(record(P::Cerebras), r).find("tool_choice"));
  Value streamed = build_openai_request(record(P::Cerebras), r);
  make_streamed(streamed);
  EXPECT_EQ(str(*streamed.find("stream")), "true");
  EXPECT_EQ(str(*streamed.find("stream_options")), R"({"include_usage":true})");
}

TEST(OpenAiCompatible, MessagesAndContentParts) {
  CompleteRequest r;
  r.model = "m";
  r.messages.push_back(user_message({
      TextBlock{"look"},
      ToolResultBlock{"c1",
                      std::vector<InferenceToolResultBlockContent>{
                          TextBlock{"A"}, document_block("application/pdf", "T")}},
      document_block("image/webp"),
      ThinkingBlock{"hmm", std::string("sig")},
      ToolUseBlock{"c9", "lookup", Value::object()},
      ToolResultBlock{"c2", std::string("done")},
  }));
  r.messages.push_back(testing::assistant_message(
      {ToolUseBlock{"c3", "search", Value::object()}, ThinkingBlock{"x", {}}}));
  r.messages.push_back(testing::assistant_message(
      {TextBlock{"a"}, TextBlock{"b"}, ToolUseBlock{"c4", "s", parse(R"({"q":1})")}}));
  std::string out;
  for (const Value& m : build_openai_messages(r)) out += str(m) + "\n";
  EXPECT_EQ(
      out,
      R"({"content":"A\n[document:application/pdf:T]","role":"tool","tool_call_id":"c1"})"
      "\n"
      R"({"content":"done","role":"tool","tool_call_id":"c2"})"
      "\n"
      R"({"content":[{"text":"look","type":"text"},{"image_url":{"url":"data:image/webp;base64,QUJD"},"type":"image_url"},)"
      R"({"text":"hmm","type":"text"},{"text":"[tool_use:lookup]","type":"text"}],"role":"user"})"
      "\n"
      R"({"content":null,"role":"assistant","tool_calls":[{"function":{"arguments":"{}","name":"search"},"id":"c3","type":"function"}]})"
      "\n"
      R"({"content":"a\nb","role":"assistant","tool_calls":[{"function":{"arguments":"{\"q\":1}","name":"s"},"id":"c4","type":"function"}]})"
      "\n");
  // Documents that chat completions cannot carry fail the whole request.
  r.messages = {user_message({document_block("application/pdf")})};
  EXPECT_EQ(
      error_text([&] { build_openai_request(record(P::Cerebras), r); }),
      R"(InvalidRequest("openai-compatible does not support inline PDF attachments in chat completions"))");
  r.messages = {user_message({document_block("text/csv")})};
  EXPECT_EQ(
      error_text([&] { build_openai_request(record(P::Cerebras), r); }),
      R"(InvalidRequest("openai-compatible does not support inline document media type \"text/csv\""))");
}

TEST(OpenAiCompatible, OlderImagesAreLeftOutForProvidersThatTakeFew) {
  // Ten images over three user messages, the last message first in the walk.
  CompleteRequest r;
  r.model = "m";
  auto images = [](size_t n) {
    std::vector<InferenceContentBlock> blocks;
    for (size_t i = 0; i < n; ++i)
      blocks.push_back(document_block("image/png", std::nullopt, "I" + std::to_string(i)));
    return user_message(std::move(blocks));
  };
  r.messages = {images(4), testing::user_text("between"), images(3), images(3)};
  auto kept = [&](P id) {
    std::string pattern;
    const Value body = build_openai_request(record(id), r);
    for (const Value& m : *body.find("messages")->as_array()) {
      const Value* content = m.find("content");
      if (!content->is_array()) continue;
      for (const Value& part : *content->as_array())
        pattern += *part.find("type")->as_string() == "image_url" ? 'I' : 'n';
      pattern += '|';
    }
    return pattern;
  };
  EXPECT_EQ(kept(P::Nebius), "nnII|III|III|");
  EXPECT_EQ(kept(P::Cerebras), "IIII|III|III|");
  EXPECT_EQ(kept(P::Crusoe), "nnnn|nnn|nnI|");
  EXPECT_EQ(kept(P::Baseten), "IIII|III|III|");
  const Value note = build_openai_request(record(P::Nebius), r)
                         .find("messages")
                         ->as_array()
                         ->front()
                         .find("content")
                         ->as_array()
                         ->front();
  EXPECT_NE(note.find("text")->as_string()->find(" 8 "), std::string::npos) << str(note);
}

TEST(OpenAiCompatible, WholeReplies) {
  const CompleteRequest request = testing::text_request("asked");
  auto reply = [&](std::string_view text) {
    return json::to_json(parse_openai_response(P::Nebius, parse(text), request));
  };
  EXPECT_EQ(
      reply("{}"),
      R"({"providerId":"nebius","model":"asked","content":[{"type":"text","text":""}],)"
      R"("usage":{"inputTokens":0,"outputTokens":0,"cacheReadTokens":0,"cacheCreateTokens":0},"stopReason":null})");
  EXPECT_EQ(
      reply(
          R"({"model":"served","choices":[{"finish_reason":"tool_calls","message":{"content":[{"type":"text","text":"a"},{"type":"image"},{"type":"text","text":""}],)"
          R"("tool_calls":[{"id":"c1","function":{"name":"s","arguments":"{\"q\":"}},{"function":{"arguments":"[1]"}},{"id":"c3","function":{"name":"","arguments":"  "}}]}}],)"
          R"("usage":{"prompt_tokens":100,"completion_tokens":7,"prompt_tokens_details":{"cached_tokens":150}}})"),
      R"({"providerId":"nebius","model":"served","content":[{"type":"text","text":"a"},{"type":"text","text":""},)"
      R"({"type":"tool_use","id":"c1","name":"s","input":{"__norva_tool_input_truncated":true}},)"
      R"({"type":"tool_use","id":"","name":"tool","input":{}},{"type":"tool_use","id":"c3","name":"","input":{}}],)"
      R"("usage":{"inputTokens":0,"outputTokens":7,"cacheReadTokens":100,"cacheCreateTokens":0},"stopReason":"tool_calls"})");
}

TEST(OpenAiCompatible, UsageClampsItsCounts) {
  auto usage = [](std::string_view text) {
    const Value v = parse(text);
    return json::to_json(parse_openai_usage(&v));
  };
  EXPECT_EQ(usage(R"({"prompt_tokens":100,"prompt_tokens_details":{"cached_tokens":-5}})"),
            R"({"inputTokens":100,"outputTokens":0,"cacheReadTokens":0,"cacheCreateTokens":0})");
  EXPECT_EQ(
      usage(
          R"({"prompt_tokens":-100,"completion_tokens":-3,"prompt_tokens_details":{"cached_tokens":50}})"),
      R"({"inputTokens":0,"outputTokens":0,"cacheReadTokens":0,"cacheCreateTokens":0})");
  EXPECT_EQ(usage(R"({"prompt_tokens":18446744073709551615,"completion_tokens":1.5})"),
            R"({"inputTokens":0,"outputTokens":0,"cacheReadTokens":0,"cacheCreateTokens":0})");
  EXPECT_EQ(json::to_json(parse_openai_usage(nullptr)),
            R"({"inputTokens":0,"outputTokens":0,"cacheReadTokens":0,"cacheCreateTokens":0})");
}

// The events of a stream given as its chunks' JSON texts, one event per line.
std::string openai_stream(const std::vector<std::string>& chunks, P id = P::Cerebras) {
  std::vector<SseEvent> events;
  for (const std::string& c : chunks) events.push_back(SseEvent{c, std::nullopt});
  const InferenceStreamResult result =
      collect_openai_stream_events(id, events, testing::text_request("asked"));
  std::string out;
  for (const InferenceStreamEvent& e : result.events) out += to_json(e) + "\n";
  return out + "=> " + json::to_json(result.final_result);
}

TEST(OpenAiCompatible, StreamsTextAndAToolCallInFourPieces) {
  EXPECT_EQ(
      openai_stream({
          R"({"model":"served","choices":[{"delta":{"role":"assistant","content":""}}]})",
          R"({"choices":[{"delta":{"content":"Hi"}}]})",
          R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c1","function":{"name":"search","arguments":""}}]}}]})",
          R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{\"q\""}}]}}]})",
          R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":":\"lo"}}]}}]})",
          R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"an\"}"}}]}}]})",
          R"({"choices":[{"delta":{},"finish_reason":"tool_calls"}]})",
          R"({"choices":[],"usage":{"prompt_tokens":10,"completion_tokens":4}})",
          "[DONE]",
          R"({"choices":[{"delta":{"content":"ignored"}}]})",
      }),
      R"({"type":"message_start","providerId":"cerebras","model":"asked"})"
      "\n"
      R"({"type":"content_block_start","index":0,"block":{"type":"text","text":""}})"
      "\n"
      R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":""}})"
      "\n"
      R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi"}})"
      "\n"
      R"({"type":"content_block_start","index":1,"block":{"type":"tool_use","id":"c1","name":"search","input":{}}})"
      "\n"
      R"({"type":"content_block_delta","index":1,"delta":{"type":"tool_input_json_delta","partialJson":""}})"
      "\n"
      R"({"type":"content_block_delta","index":1,"delta":{"type":"tool_input_json_delta","partialJson":"{\"q\""}})"
      "\n"
      R"({"type":"content_block_delta","index":1,"delta":{"type":"tool_input_json_delta","partialJson":":\"lo"}})"
      "\n"
      R"({"type":"content_block_delta","index":1,"delta":{"type":"tool_input_json_delta","partialJson":"an\"}"}})"
      "\n"
      R"({"type":"message_delta","stopReason":"tool_calls"})"
      "\n"
      R"({"type":"message_delta","usage":{"inputTokens":10,"outputTokens":4,"cacheReadTokens":0,"cacheCreateTokens":0},"stopReason":"tool_calls"})"
      "\n"
      R"({"type":"content_block_stop","index":0,"block":{"type":"text","text":"Hi"}})"
      "\n"
      R"({"type":"content_block_stop","index":1,"block":{"type":"tool_use","id":"c1","name":"search","input":{"q":"loan"}}})"
      "\n"
      R"({"type":"message_stop"})"
      "\n"
      R"(=> {"providerId":"cerebras","model":"served","content":[{"type":"text","text":"Hi"},)"
      R"({"type":"tool_use","id":"c1","name":"search","input":{"q":"loan"}}],)"
      R"("usage":{"inputTokens":10,"outputTokens":4,"cacheReadTokens":0,"cacheCreateTokens":0},"stopReason":"tool_calls"})");
}

TEST(OpenAiCompatible, StreamEdgeCases) {
  // No events: start, stop and one empty text block.
  EXPECT_EQ(
      openai_stream({}),
      R"({"type":"message_start","providerId":"cerebras","model":"asked"})"
      "\n"
      R"({"type":"message_stop"})"
      "\n"
      R"(=> {"providerId":"cerebras","model":"asked","content":[{"type":"text","text":""}],)"
      R"("usage":{"inputTokens":0,"outputTokens":0,"cacheReadTokens":0,"cacheCreateTokens":0},"stopReason":null})");
  // Reasoning gives no events and becomes the first block; calls without an index each open a
  // new entry; a negative or huge index is read as no index (never a wrapped-around block).
  const std::string out = openai_stream({
      R"({"choices":[{"delta":{"reasoning_content":"think"}}]})",
      R"({"choices":[{"delta":{"reasoning":" more","tool_calls":[{"id":"a","function":{"name":"x"}},{"id":"b","function":{"name":"y"}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":-1,"id":"c","function":{"name":"z"}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":9223372036854775807,"id":"d","function":{"name":"w"}}]}}]})",
  });
  EXPECT_NE(
      out.find(
          R"(=> {"providerId":"cerebras","model":"asked","content":[{"type":"thinking","thinking":"think more"},)"
          R"({"type":"tool_use","id":"a","name":"x","input":{}},{"type":"tool_use","id":"b","name":"y","input":{}},)"
          R"({"type":"tool_use","id":"c","name":"z","input":{}},{"type":"tool_use","id":"d","name":"w","input":{}}])"),
      std::string::npos)
      << out;
  EXPECT_NE(
      out.find(
          R"({"type":"content_block_start","index":4,"block":{"type":"tool_use","id":"d","name":"w","input":{}}})"),
      std::string::npos)
      << out;
  EXPECT_EQ(out.find("18446744073709551"), std::string::npos) << out;
  EXPECT_EQ(out.find("\"index\":0,\"block\":{\"type\":\"tool_use\""), std::string::npos) << out;
  // A chunk with an error fails; data that is not JSON too.
  EXPECT_EQ(error_text([] { openai_stream({R"({"error":{"message":"overloaded"}})"}); }),
            R"(InvalidRequest("overloaded"))");
  EXPECT_EQ(error_text([] { openai_stream({R"({"error":null,"choices":[]})"}); }), "no error");
  EXPECT_TRUE(error_text([] { openai_stream({"{nope"}); }).starts_with("Decode("))
      << error_text([] { openai_stream({"{nope"}); });
}

TEST(OpenAiCompatible, ToolArgumentsAndImages) {
  auto args = [](const char* text) {
    const Value v(text);
    return str(parse_tool_arguments(&v));
  };
  EXPECT_EQ(args(R"({"a":1)"), R"({"__norva_tool_input_truncated":true})");
  EXPECT_EQ(args("[1,2]"), "{}");
  EXPECT_EQ(args("  \n"), "{}");
  EXPECT_EQ(args("\u00a0\u3000"), "{}");
  EXPECT_EQ(args(R"( {"b":2,"a":1} )"), R"({"a":1,"b":2})");
  EXPECT_EQ(str(parse_tool_arguments(nullptr)), "{}");

  EXPECT_EQ(sniff_image_media_type(std::string("\x89PNG\r\n\x1A\n", 8)), "image/png");
  EXPECT_EQ(sniff_image_media_type("\xFF\xD8\xFF"), "image/jpeg");
  EXPECT_EQ(sniff_image_media_type("RIFF\x01\x02\x03\x04WEBP"), "image/webp");
  EXPECT_EQ(sniff_image_media_type(std::string("\0\0\0\x18"
                                               "ftypavif",
                                               12)),
            "image/avif");
  EXPECT_EQ(sniff_image_media_type(std::string("\0\0\0\x18"
                                               "ftypmif1",
                                               12)),
            "image/heic");
  EXPECT_EQ(error_text([] {
              sniff_image_media_type(
                  std::string("\0\0\0\x18"
                              "ftypmsf1",
                              12));
            }),
            R"(Decode("image payload was an unrecognized ISO media brand"))");
  EXPECT_EQ(
      error_text([] { sniff_image_media_type(std::string("\x89PNG\r\n\x1A", 7)); }),
      R"x(Decode("image payload was not a recognized image format (first bytes: [89, 50, 4E, 47, 0D, 0A, 1A])"))x");

  // Base64 is read strictly (the shared decoder); its refusal is a Decode error.
  EXPECT_EQ(error_text([] { image_from_b64_json(parse(R"({"b64_json":"SG=k"})")); }),
            R"(Decode("image bytes were not base64: Invalid symbol 61, offset 2."))");
  const auto image = image_from_b64_json(parse(R"({"b64_json":"iVBORw0KGgo="})"));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->media_type, "image/png");
  EXPECT_EQ(image->bytes.size(), 8u);
  EXPECT_FALSE(image_from_b64_json(parse(R"({"url":"https://x"})")));
  EXPECT_EQ(
      error_text([] { image_from_b64_json(parse(R"({"b64_json":"AAAA"})")); }),
      R"x(Decode("image payload was not a recognized image format (first bytes: [00, 00, 00])"))x");
}

}  // namespace
}  // namespace norva::inference
