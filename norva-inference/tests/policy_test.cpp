#include <gtest/gtest.h>

#include "norva-inference/src/policy.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"

namespace norva::inference {
namespace {

using P = InferenceProviderId;

// The policy parse_inference_settings reads from `document`, as JSON, or "none".
std::string parsed(std::string_view document) {
  const auto policy = parse_inference_settings(json::parse(document));
  return policy ? json::to_json(*policy) : "none";
}

std::optional<ResolvedInferencePolicy> policy(std::string_view json) {
  if (json == "null") return std::nullopt;
  return json::parse_params<ResolvedInferencePolicy>(json);
}

TEST(InferenceSettingKeys, TheEightKeysAndEachProvidersKey) {
  for (std::string_view key : kInferenceSettingKeys)
    EXPECT_TRUE(is_inference_setting_key(key)) << key;
  for (std::string_view key :
       {"", "openai_api_key", "Anthropic_api_key", "anthropic_api_key ", "installId"}) {
    EXPECT_FALSE(is_inference_setting_key(key)) << key;
  }
  EXPECT_EQ(provider_key_setting(P::AzureFoundry), "azure_foundry_api_key");
  EXPECT_EQ(provider_key_setting(P::Baseten), "baseten_api_key");
  EXPECT_EQ(provider_key_setting(P::Local), std::nullopt);
}

TEST(PolicyDocument, ReadsWhatItCanAndIgnoresTheRest) {
  struct Case {
    std::string document;
    std::string expected;
  };
  const Case cases[] = {
      {R"([1])", "none"},
      {R"("text")", "none"},
      {R"({})", "none"},
      {R"({"activeProvider":"openai"})", "none"},
      {R"({"activeProvider":"XAI"})", "none"},
      {R"({"inference":{"activeProvider":"xai"}})", R"({"activeProvider":"xai"})"},
      {R"({"activeProvider":"xai"})", R"({"activeProvider":"xai"})"},
      // An "inference" member that is not an object: the top level is the document.
      {R"({"inference":3,"activeProvider":"nebius"})", R"({"activeProvider":"nebius"})"},
      {R"({"policy":{"transport":"INLINE-ONLY","allowTools":"true","allowPdf":false}})",
       R"({"policy":{"allowPdf":false}})"},
      {R"({"policy":{}})", R"({"policy":{}})"},
      {R"({"policy":[]})", "none"},
      {R"({"providers":{"openai":{"enabled":true}}})", "none"},
      {R"({"providers":{"xai":"on","local":{"engine":"onnx","enabled":"yes"},"anthropic":{"baseURL":"","x":1}}})",
       R"({"providers":{"anthropic":{"baseURL":""},"local":{"engine":"onnx"}}})"},
      {R"({"profiles":{"fast":{"xai":{"model":"grok"}},"bad":2}})",
       R"({"profiles":{"fast":{"xai":{"model":"grok"}}}})"},
      {R"({"profiles":{"bad":2}})", "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.document), c.expected) << c.document;
}

TEST(PolicyDocument, WrittenWithAbsentMembersLeftOut) {
  ResolvedInferencePolicy p;
  EXPECT_EQ(json::to_json(p), "{}");
  p.policy = InferenceCapabilityPolicy{};
  EXPECT_EQ(json::to_json(p), R"({"policy":{}})");
  p.providers.emplace();
  (*p.providers)[P::Local].enabled = false;
  (*p.providers)[P::Anthropic].base_url = "https://a";
  EXPECT_EQ(
      json::to_json(p),
      R"({"policy":{},"providers":{"anthropic":{"baseURL":"https://a"},"local":{"enabled":false}}})");
  // The typed reader: null members are absent, "transport" must be one of its two names.
  EXPECT_EQ(json::to_json(*policy(R"({"policy":null,"providers":null,"activeProvider":null})")),
            "{}");
  EXPECT_EQ(json::to_json(*policy(R"({"policy":{"transport":{"provider-files-allowed":null}}})")),
            R"({"policy":{"transport":"provider-files-allowed"}})");
  EXPECT_THROW(policy(R"({"policy":{"transport":"inline"}})"), json::Error);
  EXPECT_THROW(policy(R"({"providers":{"openai":{}}})"), json::Error);
}

TEST(PolicyDocument, TheFallbackLayer) {
  EXPECT_EQ(
      json::to_json(fallback_inference_policy(false)),
      R"({"activeProvider":"anthropic","policy":{"transport":"inline-only","allowTools":true,)"
      R"("allowImages":true,"allowPdf":true,"allowLocal":true},"providers":{"anthropic":{"enabled":false,)"
      R"("authMode":"api-key"},"local":{"enabled":true,"engine":"onnx"}}})");
}

TEST(PolicyDocument, MergingLetsLaterLayersWin) {
  auto merged = [](std::vector<std::string> layers) {
    std::vector<std::optional<ResolvedInferencePolicy>> list;
    for (const std::string& l : layers) list.push_back(policy(l));
    const auto result = merge_policies(list);
    return result ? json::to_json(*result) : "null";
  };
  EXPECT_EQ(merged({}), "null");
  EXPECT_EQ(merged({"null", "null"}), "null");
  EXPECT_EQ(merged({"null", "{}"}), "{}");
  EXPECT_EQ(
      merged(
          {R"({"activeProvider":"xai","policy":{"allowTools":false,"allowPdf":false},)"
           R"("providers":{"xai":{"enabled":true,"baseURL":"https://a"},"nebius":{"engine":"e"}},)"
           R"("profiles":{"p":{"xai":{"model":"m1"}},"q":{}}})",
           "null",
           R"({"policy":{"allowTools":true,"transport":"inline-only"},"providers":{"xai":{"enabled":false}},)"
           R"("profiles":{"p":{"cerebras":{"model":"m2"}}}})"}),
      R"({"activeProvider":"xai","policy":{"transport":"inline-only","allowTools":true,"allowPdf":false},)"
      R"("providers":{"xai":{"enabled":false},"nebius":{"engine":"e"}},)"
      R"("profiles":{"p":{"cerebras":{"model":"m2"}},"q":{}}})");
}

TEST(PolicyDocument, AProfilesModel) {
  const auto p =
      policy(R"({"profiles":{"fast":{"xai":{"model":"  grok-4 "},"nebius":{"model":"   "},)"
             R"("cerebras":{"model":7},"baseten":"m"}}})");
  EXPECT_EQ(resolve_profile_model(p, P::Xai, "fast"), "grok-4");
  EXPECT_EQ(resolve_profile_model(p, P::Nebius, "fast"), std::nullopt);
  EXPECT_EQ(resolve_profile_model(p, P::Cerebras, "fast"), std::nullopt);
  EXPECT_EQ(resolve_profile_model(p, P::Baseten, "fast"), std::nullopt);
  EXPECT_EQ(resolve_profile_model(p, P::Anthropic, "fast"), std::nullopt);
  EXPECT_EQ(resolve_profile_model(p, P::Xai, "Fast"), std::nullopt);
  EXPECT_EQ(resolve_profile_model(std::nullopt, P::Xai, "fast"), std::nullopt);
}

}  // namespace
}  // namespace norva::inference
