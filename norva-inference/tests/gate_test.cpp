#include <gtest/gtest.h>

#include "norva-inference/src/gate.hpp"
#include "norva-inference/testing/captured_log.hpp"
#include "norva-inference/testing/requests.hpp"
#include "norva-json/src/record.hpp"

namespace norva::inference {
namespace {

using P = InferenceProviderId;

using testing::CapturedLog;

DocumentBlock document(std::string media_type) {
  return testing::document_block(std::move(media_type));
}
InferenceMessage user(std::vector<InferenceContentBlock> blocks) {
  return testing::user_message(std::move(blocks));
}

// A request carrying every capability the gate looks at.
CompleteRequest full_request() {
  CompleteRequest r;
  r.model = "m";
  r.tools = std::vector<InferenceToolDefinition>{{"search", "", json::Value::object()}};
  r.thinking = ThinkingAdaptive{};
  r.json_schema = json::Value::object();
  r.messages.push_back(
      user({TextBlock{"read these"}, document("application/pdf"), document("image/png")}));
  return r;
}

size_t block_count(const CompleteRequest& r, size_t message = 0) {
  return std::get<std::vector<InferenceContentBlock>>(r.messages.at(message).content).size();
}

TEST(CapabilityGate, TrimsWhatTheProviderCannotTake) {
  struct Case {
    P provider;
    StrippedCapabilities stripped;
    size_t blocks_left;
  };
  const Case cases[] = {
      {P::Anthropic, {}, 3},
      {P::Xai, {.pdf = true, .thinking = true}, 2},
      {P::Cerebras, {.pdf = true, .thinking = true}, 2},
      {P::Local, {true, true, true, true, true}, 1},
  };
  for (const Case& c : cases) {
    const CompleteRequest request = full_request();
    const GateOutcome out = apply_capability_gate(request, c.provider, std::nullopt, nullptr);
    EXPECT_FALSE(out.rejection);
    EXPECT_EQ(out.stripped, c.stripped) << provider_name(c.provider);
    EXPECT_EQ(block_count(out.request), c.blocks_left) << provider_name(c.provider);
    EXPECT_EQ(out.request.tools.has_value(), !c.stripped.tools);
    EXPECT_EQ(out.request.thinking.has_value(), !c.stripped.thinking);
    EXPECT_EQ(out.request.json_schema.has_value(), !c.stripped.structured_output);
    // The caller's request is not changed, and is kept as it is exactly when nothing goes.
    EXPECT_EQ(json::to_json(request), json::to_json(full_request()));
    EXPECT_EQ(capability_gate_keeps(request, c.provider, std::nullopt), !c.stripped.any());
  }
  EXPECT_EQ((StrippedCapabilities{true, true, true, true, true}).names(),
            "tools,images,pdf,thinking,structuredOutput");
  EXPECT_EQ((StrippedCapabilities{.pdf = true, .thinking = true}).names(), "pdf,thinking");
}

TEST(CapabilityGate, FollowsThePolicy) {
  InferenceCapabilityPolicy policy;
  policy.allow_tools = false;
  policy.allow_images = false;
  policy.allow_pdf = true;
  CompleteRequest r = full_request();
  // A tool result keeps its text items and loses its images, down to an empty list.
  r.messages.push_back(user(
      {ToolResultBlock{"t1", std::vector<InferenceToolResultBlockContent>{document("image/jpeg")}},
       ToolResultBlock{"t2", std::string("plain")}}));
  const GateOutcome out = apply_capability_gate(r, P::Anthropic, policy, nullptr);
  EXPECT_EQ(out.stripped, (StrippedCapabilities{.tools = true, .images = true}));
  EXPECT_EQ(block_count(out.request), 2u);  // text and PDF
  EXPECT_EQ(json::to_json(out.request.messages[1]),
            R"({"role":"user","content":[{"type":"tool_result","toolUseId":"t1","content":[]},)"
            R"({"type":"tool_result","toolUseId":"t2","content":"plain"}]})");

  // An empty tool list is left alone and not flagged; allowPdf does not open PDFs to others.
  r.tools = std::vector<InferenceToolDefinition>{};
  const GateOutcome other = apply_capability_gate(r, P::Nebius, policy, nullptr);
  EXPECT_FALSE(other.stripped.tools);
  EXPECT_TRUE(other.request.tools.has_value());
  EXPECT_TRUE(other.stripped.pdf);

  // Only an image inside a tool result goes: the request is no longer kept as it is.
  r.messages.erase(r.messages.begin());
  r.tools.reset();
  EXPECT_FALSE(capability_gate_keeps(r, P::Anthropic, policy));
  r.messages.pop_back();
  r.messages.push_back(user({ToolResultBlock{
      "t3", std::vector<InferenceToolResultBlockContent>{document("application/pdf")}}}));
  EXPECT_TRUE(capability_gate_keeps(r, P::Anthropic, policy));
  EXPECT_FALSE(apply_capability_gate(r, P::Anthropic, policy, nullptr).stripped.any());
}

TEST(CapabilityGate, RefusesAMessageLeftWithoutAnything) {
  CompleteRequest r;
  r.model = "m";
  r.messages.push_back(user({document("application/pdf")}));
  r.messages.push_back(user({document("image/png")}));
  GateOutcome out = apply_capability_gate(r, P::Cerebras, std::nullopt, nullptr);
  ASSERT_TRUE(out.rejection);
  EXPECT_EQ(*out.rejection,
            "Capability gate removed all attachments from a user message (allowImages=true, "
            "allowPdf=false) and no "
            "text remained.");
  EXPECT_EQ(block_count(out.request), 1u);  // the request unchanged
  // The first rejection wins: with images refused too, the second message is refused as well,
  // but the text is still the first one's.
  InferenceCapabilityPolicy no_images;
  no_images.allow_images = false;
  out = apply_capability_gate(r, P::Cerebras, no_images, nullptr);
  EXPECT_EQ(*out.rejection,
            "Capability gate removed all attachments from a user message (allowImages=false, "
            "allowPdf=false) and no "
            "text remained.");
  // Beside a text block the PDF just goes.
  r.messages = {user({document("application/pdf"), TextBlock{"hi"}})};
  out = apply_capability_gate(r, P::Cerebras, std::nullopt, nullptr);
  EXPECT_FALSE(out.rejection);
  EXPECT_EQ(json::to_json(out.request.messages[0]),
            R"({"role":"user","content":[{"type":"text","text":"hi"}]})");
  // A message without documents that is empty is no attachment loss.
  r.messages = {user({})};
  EXPECT_FALSE(apply_capability_gate(r, P::Cerebras, std::nullopt, nullptr).rejection);
  // Documents of other media types always stay.
  r.messages = {user({document("text/csv")})};
  EXPECT_FALSE(apply_capability_gate(r, P::Local, std::nullopt, nullptr).rejection);
}

TEST(CapabilityGate, WarnsAboutProviderFiles) {
  CapturedLog log;
  InferenceCapabilityPolicy policy;
  policy.transport = DocumentTransport::ProviderFilesAllowed;
  apply_capability_gate(full_request(), P::Anthropic, policy, &log);
  policy.transport = DocumentTransport::InlineOnly;
  apply_capability_gate(full_request(), P::Anthropic, policy, &log);
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"policy.transport='provider-files-allowed' is not implemented "
                                     "yet; treating as 'inline-only'"});
}

}  // namespace
}  // namespace norva::inference
