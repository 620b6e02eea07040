/*
 * Pins the wording that inference errors and dollar amounts are turned into, so that a changed
 * text shows up as a failed comparison. Errors are built through factory functions and read back
 * in two forms: what() for display and debug_text() for a diagnostic form that names the kind and
 * its fields. A second test separates transient errors from lasting ones, and a third writes
 * doubles as money. The tests are tables of input and expected result and share no state.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "norva-inference/src/error.hpp"
#include "norva-inference/src/money_text.hpp"

namespace norva::inference {
namespace {

using P = InferenceProviderId;

TEST(InferenceError, DisplayAndDiagnosticTexts) {
  struct Case {
    InferenceError error;
    std::string display;
    std::string debug;
  };
  // The two forms quote differently: the invalid request bad "x" is displayed as it stands, while
  // its debug form wraps it in quotes and puts a backslash before the inner ones. For Http the
  // provider is spelled xai in the display text and Xai in the debug form.
  const Case cases[] = {
      {InferenceError::unsupported_provider("openai"), R"(unsupported inference provider "openai")",
       R"(UnsupportedProvider("openai"))"},
      {InferenceError::provider_not_configured(P::AzureFoundry),
       R"(inference provider "azure-foundry" is not configured)",
       R"(ProviderNotConfigured("azure-foundry"))"},
      {InferenceError::gate_rejected("no"), "inference-gate: no", R"(GateRejected("no"))"},
      {InferenceError::invalid_request("bad \"x\""), "bad \"x\"", R"(InvalidRequest("bad \"x\""))"},
      {InferenceError::capability_unsupported(P::Anthropic, "images"),
       R"(inference provider "anthropic" does not support images)",
       R"(CapabilityUnsupported { provider: Anthropic, capability: "images" })"},
      {InferenceError::http(P::Xai, 429, "slow down"),
       "xai inference request failed with HTTP 429: slow down",
       R"(Http { provider: Xai, status: 429, message: "slow down" })"},
      {InferenceError::transport("refused"), "inference transport failed: refused",
       R"(Transport("refused"))"},
      {InferenceError::truncated("m", false),
       "inference response was cut off after the provider began sending it, before any output was "
       "generated: m",
       R"(TruncatedResponse { message: "m", output_generated: false })"},
      {InferenceError::truncated("m", true),
       "inference response was cut off after the provider began sending it, with output already "
       "generated: m",
       R"(TruncatedResponse { message: "m", output_generated: true })"},
      {InferenceError::decode("x"), "inference response decode failed: x", R"(Decode("x"))"},
      {InferenceError::spend_ceiling({"nb-1", "permanent", 10, 5}),
       "permanent cost limit reached — not an inference failure",
       R"(SpendCeiling(SpendCeilingExceeded { scope_id: "nb-1", dimension: "permanent", used_tokens: 10, ceiling_tokens: 5 }))"},
      {inference_timeout_error(),
       "inference transport failed: inference did not complete within 900s",
       R"(Transport("inference did not complete within 900s"))"},
  };
  for (const Case& c : cases) {
    // The expected side is a std::string, so characters are compared even where the other side is
    // a C string.
    EXPECT_EQ(c.error.what(), c.display);
    EXPECT_EQ(c.error.debug_text(), c.debug);
  }
  // The ceiling record travels as the cause of the SpendCeiling error.
  EXPECT_EQ(chain_text(InferenceError::spend_ceiling({"nb-1", "permanent", 10, 5})),
            "permanent cost limit reached — not an inference failure: token ceiling reached for "
            "nb-1: permanent "
            "tokens 10 of 5");
}

TEST(InferenceError, TransientErrors) {
  for (uint16_t status : {408, 429, 500, 502, 503, 504, 529}) {
    EXPECT_TRUE(InferenceError::http(P::Anthropic, status, "").is_transient()) << status;
  }
  // 501 is listed here although it is a server error: being transient goes by the individual
  // status, not by the whole 5xx range.
  for (uint16_t status : {400, 401, 403, 404, 501}) {
    EXPECT_FALSE(InferenceError::http(P::Anthropic, status, "").is_transient()) << status;
  }
  EXPECT_TRUE(InferenceError::transport("x").is_transient());
  // A truncated reply is not transient even when no output had been generated.
  EXPECT_FALSE(InferenceError::truncated("x", false).is_transient());
  EXPECT_FALSE(InferenceError::decode("x").is_transient());
}

TEST(MoneyText, WritesDollarsAndCents) {
  // The sign follows the rounded cents: -0.001 rounds to zero and loses its minus, while -0.05
  // keeps it. Amounts that are not finite, or whose cents do not fit a signed 64-bit integer, give
  // an empty text. Doubles near 9.2e16 lie 16 apart, so 92233720368547758.07 is stored as
  // 92233720368547760, and a hundred times that rounds to 2^63, one past the largest value. The
  // negative counterpart lands on -2^63, which still fits.
  const std::pair<double, std::string> cases[] = {
      {1234.5, "$1,234.50"},
      {1000000, "$1,000,000.00"},
      {0, "$0.00"},
      {999, "$999.00"},
      {-0.05, "-$0.05"},
      {-1234.567, "-$1,234.57"},
      {0.005, "$0.01"},
      {-0.001, "$0.00"},
      {123456.789, "$123,456.79"},
      {std::nan(""), ""},
      {INFINITY, ""},
      {-INFINITY, ""},
      {1e17, ""},
      {92233720368547758.07, ""},
      // The smallest cents value there is: its magnitude is taken without overflow.
      {-92233720368547758.08, "-$92,233,720,368,547,758.08"},
  };
  for (const auto& [amount, text] : cases) EXPECT_EQ(money_text(amount), text) << amount;
}

}  // namespace
}  // namespace norva::inference
