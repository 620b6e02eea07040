#include <gtest/gtest.h>

#include <functional>

#include "norva-inference/src/records.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/tests/record_examples.hpp"

namespace norva::inference {
namespace {

using json::testing::params;

// A request around one message content, to read contents where they occur.
std::string content(std::string_view content_json) {
  const std::string text = R"({"model":"m","maxTokens":1,"messages":[{"role":"user","content":)" +
                           std::string(content_json) + "}]}";
  try {
    const CompleteRequest r = json::parse_params<CompleteRequest>(text);
    json::to_json(r);
    std::string out;
    json::Writer w(out);
    write(w, r.messages.at(0).content);
    return out;
  } catch (const json::Error& e) {
    return e.reason();
  }
}

struct Case {
  std::string input;
  std::string expected;
};

constexpr const char* kContentMismatch =
    "data did not match any variant of untagged enum InferenceMessageContent";

TEST(ContentBlocks, ReadStrictlyAndWriteInTheirOrder) {
  const Case cases[] = {
      // The tag may stand anywhere; members come back tag first.
      {R"([{"text":"hi","type":"text"}])", R"([{"type":"text","text":"hi"}])"},
      {R"([{"type":"text"}])", kContentMismatch},
      {R"([{"type":"image","source":{}}])", kContentMismatch},
      {R"([{"type":"Text","text":"x"}])", kContentMismatch},
      {R"([{"type":"text","type":"text","text":"x"}])", kContentMismatch},
      // Snake-case keys are unknown members: skipped, so the camel-case one is missing.
      {R"([{"type":"tool_result","tool_use_id":"t","content":"x"}])", kContentMismatch},
      {R"([{"type":"tool_result","toolUseId":"t","content":"done"}])",
       R"([{"type":"tool_result","toolUseId":"t","content":"done"}])"},
      {R"([{"type":"tool_result","toolUseId":"t","content":[{"type":"document","source":{"data":"QQ==","mediaType":"application/pdf","type":"base64"}}]}])",
       R"([{"type":"tool_result","toolUseId":"t","content":[{"type":"document","source":{"type":"base64","mediaType":"application/pdf","data":"QQ=="}}]}])"},
      {R"([{"type":"tool_result","toolUseId":"t","content":[{"type":"thinking","thinking":"x"}]}])",
       kContentMismatch},
      {R"([{"type":"tool_result","toolUseId":"t","content":{"type":"text","text":"x"}}])",
       kContentMismatch},
      // Optional members: absent or null is absent and left out; extra members are dropped.
      {R"([{"type":"document","source":{"type":"base64","mediaType":"image/png","data":"AA"}}])",
       R"([{"type":"document","source":{"type":"base64","mediaType":"image/png","data":"AA"}}])"},
      {R"([{"type":"document","source":{"type":"url","mediaType":"image/png","data":"AA"}}])",
       kContentMismatch},
      {R"([{"type":"document","source":{"type":"base64","mediaType":"image/png"}}])",
       kContentMismatch},
      {R"([{"type":"thinking","thinking":"t","signature":null,"cache_control":{"type":"ephemeral"}}])",
       R"([{"type":"thinking","thinking":"t"}])"},
      {R"([{"type":"thinking","thinking":"t","signature":""}])",
       R"([{"type":"thinking","thinking":"t","signature":""}])"},
      // Tool input: any value, null included, objects sorted by key, numbers as written.
      {R"([{"type":"tool_use","id":"c1","name":"s","input":null}])",
       R"([{"type":"tool_use","id":"c1","name":"s","input":null}])"},
      {R"([{"type":"tool_use","id":"c1","name":"s"}])", kContentMismatch},
      {R"([{"type":"tool_use","id":"c1","name":"s","input":{"b":1,"a":2}}])",
       R"([{"type":"tool_use","id":"c1","name":"s","input":{"a":2,"b":1}}])"},
      // The array form of a block: the tag, then its members in order.
      {R"([["tool_use","c1","search",{"q":1}]])",
       R"([{"type":"tool_use","id":"c1","name":"search","input":{"q":1}}])"},
      {R"([["thinking","t"]])", kContentMismatch},
      // The untagged forms.
      {R"("")", R"("")"},
      {R"([])", R"([])"},
      {R"(42)", kContentMismatch},
      {R"(null)", kContentMismatch},
      {R"({"type":"text","text":"x"})", kContentMismatch},
  };
  for (const Case& c : cases) EXPECT_EQ(content(c.input), c.expected) << c.input;
}

TEST(CompleteRequest, ReadsAndWritesItsExamples) {
  const Case cases[] = {
      {R"({"model":"m","messages":[],"maxTokens":1024})",
       R"(ok:{"model":"m","messages":[],"maxTokens":1024})"},
      {R"({"model":"m","messages":[],"maxTokens":-1})",
       R"(ok:{"model":"m","messages":[],"maxTokens":-1})"},
      {R"({"model":"m","messages":[],"maxTokens":1.5})",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 42"},
      {R"({"model":"m","messages":[],"maxTokens":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 58"},
      {R"({"messages":[],"maxTokens":1})", "missing field `model` at line 1 column 29"},
      {R"({"model":"m","model":"n","messages":[],"maxTokens":1})",
       "duplicate field `model` at line 1 column 20"},
      {R"({"provider":"openai","model":"m","messages":[],"maxTokens":1})",
       "unknown variant `openai`, expected one of `anthropic`, `azure-foundry`, `cerebras`, `xai`, "
       "`crusoe`, "
       "`nebius`, `baseten`, `local` at line 1 column 20"},
      {R"({"provider":{"xai":null},"model":"m","messages":[],"maxTokens":1,"temperature":0.2})",
       R"(ok:{"provider":"xai","model":"m","messages":[],"maxTokens":1})"},
      {R"({"model":"m","messages":[],"maxTokens":1,"effort":"minimal"})",
       "unknown variant `minimal`, expected one of `low`, `medium`, `high`, `xhigh`, `max` at line "
       "1 column 59"},
      {R"({"model":"m","messages":[],"maxTokens":1,"jsonSchema":null,"tools":[]})",
       R"(ok:{"model":"m","messages":[],"tools":[],"maxTokens":1})"},
      {R"({"model":"m","messages":[],"maxTokens":1,"jsonSchema":"x","cacheKey":"","cacheControl":{"ephemeral":null}})",
       R"(ok:{"model":"m","messages":[],"maxTokens":1,"cacheControl":"ephemeral","jsonSchema":"x","cacheKey":""})"},
      {R"({"model":"m","messages":[],"maxTokens":1,"cacheControl":"permanent"})",
       "unknown variant `permanent`, expected `ephemeral` at line 1 column 67"},
      {R"({"model":"m","messages":[{"role":null,"content":"hi"}],"maxTokens":1})",
       "expected value at line 1 column 34"},
      {R"({"model":"m","messages":[{"role":"user"}],"maxTokens":1})",
       "missing field `content` at line 1 column 40"},
      {R"({"model":"m","messages":[["assistant","ok"]],"maxTokens":1})",
       R"(ok:{"model":"m","messages":[{"role":"assistant","content":"ok"}],"maxTokens":1})"},
      // The array form: 12 elements leave out the cache key; 11 lack the label.
      {R"([null,"m",null,[],null,null,5,null,null,null,null,null])",
       R"(ok:{"model":"m","messages":[],"maxTokens":5})"},
      {R"([null,"m",null,[],null,null,5,null,null,null,null])",
       "invalid length 11, expected struct CompleteRequest with 13 elements at line 1 column 50"},
      // System prompts.
      {R"({"model":"m","messages":[],"maxTokens":1,"system":[{"type":"text","text":"a","cacheControl":"ephemeral"},["text","b"]]})",
       R"(ok:{"model":"m","system":[{"type":"text","text":"a","cacheControl":"ephemeral"},{"type":"text","text":"b"}],"messages":[],"maxTokens":1})"},
      {R"({"model":"m","messages":[],"maxTokens":1,"system":[{"type":"text","text":"a","cacheControl":{"type":"ephemeral"}}]})",
       "data did not match any variant of untagged enum InferenceSystem at line 1 column 115"},
  };
  for (const Case& c : cases) EXPECT_EQ(params<CompleteRequest>(c.input), c.expected) << c.input;
}

TEST(CompleteRequest, ThinkingConfigurationReadsAndReportsItsFaults) {
  auto thinking = [](std::string_view value) {
    return params<CompleteRequest>(R"({"model":"m","messages":[],"maxTokens":1,"thinking":)" +
                                   std::string(value) + "}");
  };
  const std::string prefix = R"(ok:{"model":"m","messages":[],"maxTokens":1)";
  const Case cases[] = {
      {R"({"budgetTokens":2048,"type":"enabled"})",
       prefix + R"(,"thinking":{"type":"enabled","budgetTokens":2048}})"},
      {R"({"type":"enabled","budgetTokens":-5})",
       prefix + R"(,"thinking":{"type":"enabled","budgetTokens":-5}})"},
      {R"({"type":"enabled"})", "missing field `budgetTokens` at line 1 column 70"},
      {R"({"type":"adaptive"})", prefix + R"(,"thinking":{"type":"adaptive"}})"},
      {R"(["adaptive"])", prefix + R"(,"thinking":{"type":"adaptive"}})"},
      {R"({"type":"adaptive","display":"omitted"})",
       prefix + R"(,"thinking":{"type":"adaptive","display":"omitted"}})"},
      {R"({"type":"adaptive","display":"full"})",
       "unknown variant `full`, expected `summarized` or `omitted` at line 1 column 88"},
      {R"({"type":"disabled","budgetTokens":5})", prefix + R"(,"thinking":{"type":"disabled"}})"},
      {R"(["disabled",1])",
       "invalid length 1, expected 0 elements in sequence at line 1 column 66"},
      {R"({"type":"auto"})",
       "unknown variant `auto`, expected one of `adaptive`, `enabled`, `disabled` at line 1 column "
       "66"},
      {R"({"type":"enabled","type":"enabled","budgetTokens":1})",
       "duplicate field `type` at line 1 column 76"},
      {R"([])", "missing field `type` at line 1 column 54"},
      {R"("enabled")",
       "invalid type: string \"enabled\", expected internally tagged enum InferenceThinkingConfig "
       "at "
       "line 1 column 61"},
      {R"(7)",
       "invalid type: integer `7`, expected internally tagged enum InferenceThinkingConfig at line "
       "1 column 53"},
      {R"(1.5)", "missing field `type` at line 1 column 55"},
      {R"(null)", prefix + "}"},
  };
  for (const Case& c : cases) EXPECT_EQ(thinking(c.input), c.expected) << c.input;
}

// A tool input with members out of order and numbers beyond 64 bits round-trips sorted, with
// every number's text kept.
TEST(CompleteRequest, ToolInputKeepsItsNumbersAndSortsItsKeys) {
  const std::string text =
      R"({"model":"m","messages":[{"role":"assistant","content":[{"type":"tool_use","id":"c","name":"n",)"
      R"("input":{"b":1,"a":0.10,"n":12345678901234567890123}}]}],"maxTokens":1})";
  EXPECT_EQ(
      params<CompleteRequest>(text),
      R"(ok:{"model":"m","messages":[{"role":"assistant","content":[{"type":"tool_use","id":"c","name":"n",)"
      R"("input":{"a":0.10,"b":1,"n":12345678901234567890123}}]}],"maxTokens":1})");
}

TEST(Replies, WriteTheirJsonForms) {
  InferenceResponse r;
  r.provider_id = InferenceProviderId::AzureFoundry;
  r.model = "m";
  r.content.push_back(ThinkingBlock{"why", std::nullopt});
  r.usage = {1, 2, 3, 4};
  InferenceStreamResult result;
  result.final_result = r;
  result.events = {
      MessageStartEvent{InferenceProviderId::Xai, "m"},
      ContentBlockStartEvent{1, ToolUseBlock{"c", "t", json::Value::object()}},
      ContentBlockDeltaEvent{1, ToolInputJsonDelta{"{\"a\""}},
      ContentBlockStopEvent{0, std::nullopt},
      MessageDeltaEvent{},
      MessageDeltaEvent{InferenceUsage{}, std::string("end_turn")},
      MessageStopEvent{},
  };
  EXPECT_EQ(
      json::to_json(result),
      R"({"events":[{"type":"message_start","providerId":"xai","model":"m"},)"
      R"({"type":"content_block_start","index":1,"block":{"type":"tool_use","id":"c","name":"t","input":{}}},)"
      R"({"type":"content_block_delta","index":1,"delta":{"type":"tool_input_json_delta","partialJson":"{\"a\""}},)"
      R"({"type":"content_block_stop","index":0},{"type":"message_delta"},)"
      R"({"type":"message_delta","usage":{"inputTokens":0,"outputTokens":0,"cacheReadTokens":0,"cacheCreateTokens":0},"stopReason":"end_turn"},)"
      R"({"type":"message_stop"}],"finalResult":{"providerId":"azure-foundry","model":"m",)"
      R"("content":[{"type":"thinking","thinking":"why"}],)"
      R"("usage":{"inputTokens":1,"outputTokens":2,"cacheReadTokens":3,"cacheCreateTokens":4},"stopReason":null}})");
}

TEST(Records, ProviderNamesAndSystemText) {
  EXPECT_EQ(provider_name(InferenceProviderId::AzureFoundry), "azure-foundry");
  EXPECT_EQ(provider_debug_name(InferenceProviderId::AzureFoundry), "AzureFoundry");
  EXPECT_EQ(provider_from_name("baseten"), InferenceProviderId::Baseten);
  EXPECT_EQ(provider_from_name("Baseten"), std::nullopt);
  EXPECT_EQ(system_prompt_text(InferenceSystem(std::vector<InferenceTextBlock>{
                {TextTag::Text, "A", std::nullopt},
                {TextTag::Text, "B", InferenceCacheControl::Ephemeral}})),
            "A\nB");
  EXPECT_EQ(system_prompt_text(InferenceSystem(std::vector<InferenceTextBlock>{})), "");
}

TEST(Records, TokenCountsTreatNegativeAndOddValuesAsZero) {
  const json::Value v = json::parse(R"({"a":5,"b":-3,"c":1.5,"d":"7","e":18446744073709551615})");
  EXPECT_EQ(token_count(v.find("a")), 5u);
  EXPECT_EQ(token_count(v.find("b")), 0u);
  EXPECT_EQ(token_count(v.find("c")), 0u);
  EXPECT_EQ(token_count(v.find("d")), 0u);
  EXPECT_EQ(token_count(v.find("missing")), 0u);
  EXPECT_EQ(token_count(v.find("e")), UINT64_MAX);
  EXPECT_EQ(signed_token_count(v.find("b")), -3);
  EXPECT_EQ(signed_token_count(v.find("e")), 0);
}

TEST(OptionRecords, ReadTheirExamples) {
  const Case options[] = {
      {R"({"apiKey":"k","baseURL":"u"})",
       R"(ok:{"apiKey":"k","enabled":null,"baseURL":"u","apiKeyHeader":null})"},
      {R"({"apiKey":"k","baseURL":"u","enabled":null})",
       R"(ok:{"apiKey":"k","enabled":null,"baseURL":"u","apiKeyHeader":null})"},
      {R"({"apiKey":"k","baseUrl":"u"})", "missing field `baseURL` at line 1 column 28"},
      {R"(["k",true,"u"])",
       "invalid length 3, expected struct OpenAiCompatibleOptionsJson with 4 elements at line 1 "
       "column 14"},
      {R"(["k",true,"u",null])",
       R"(ok:{"apiKey":"k","enabled":true,"baseURL":"u","apiKeyHeader":null})"},
  };
  for (const Case& c : options)
    EXPECT_EQ(params<OpenAiCompatibleOptionsJson>(c.input), c.expected) << c.input;
  const Case azure[] = {
      {R"({"apiKey":"k","baseURL":"u","apiVersion":"v","apiKeyHeader":"bearer"})",
       "unknown variant `bearer`, expected `api-key` or `authorization` at line 1 column 68"},
      {R"({"apiKey":"k","baseURL":"u","apiVersion":"v","apiKeyHeader":{"api-key":null}})",
       R"(ok:{"apiKey":"k","enabled":null,"baseURL":"u","apiVersion":"v","apiKeyHeader":"api-key"})"},
      {R"({"apiKey":"k","baseURL":"u"})", "missing field `apiVersion` at line 1 column 28"},
  };
  for (const Case& c : azure)
    EXPECT_EQ(params<AzureFoundryOptionsJson>(c.input), c.expected) << c.input;
  EXPECT_EQ(params<SettingKeyParams>(R"(["x"])"), R"(ok:{"key":"x"})");
  // The key never shows in debug text.
  const auto o =
      json::parse_params<OpenAiCompatibleOptionsJson>(R"({"apiKey":"sk-secret","baseURL":"u"})");
  EXPECT_EQ(json::debug_text(o).find("sk-secret"), std::string::npos);
}

}  // namespace
}  // namespace norva::inference
