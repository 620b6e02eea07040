/*
 * Checks how open_sealed_secrets turns an /api-key answer into an execution key and a map of
 * secrets, or into an error. Tests seal a JSON text with sealed_b64, wrap it with sealed_wire and
 * open it with kToken; changing one ingredient of the seal gives one kind of failure. Answers in
 * the plain form are parsed from JSON instead.
 */
#include "norva-hq-sync/src/secrets.hpp"

#include <gtest/gtest.h>

#include "norva-credentials/testing/seal.hpp"
#include "norva-crypto/src/encoding.hpp"
#include "norva-json/src/record.hpp"

namespace norva::hq_sync {
namespace {

constexpr std::string_view kToken = "install-token-1";
constexpr std::string_view kTokenId = "tok-42";

// The defaults match the token that the tests open with and the token id in sealed_wire, so
// overriding one argument makes exactly that part disagree.
std::string sealed_b64(std::string_view plaintext, std::string_view token = kToken,
                       std::string_view token_id = kTokenId, uint8_t version = 1) {
  return crypto::base64_encode(credentials::testing::seal_v1(token, token_id, plaintext, version));
}

ApiKeyWire wire(std::string_view json) { return json::parse_params<ApiKeyWire>(json); }

// Sets no plain key but does set a token id, which is what selects the sealed form. The id is
// fixed, so a blob sealed for another id cannot match.
ApiKeyWire sealed_wire(std::string b64, bool demo = false) {
  ApiKeyWire w;
  w.institution_id = "inst-1";
  w.institution_name = "First CU";
  w.token_id = std::string(kTokenId);
  w.sealed_secrets = std::move(b64);
  w.capabilities.allow_demo_mode = demo;
  return w;
}

// Returns "opened" when nothing is thrown, so an unexpected success shows up as a wrong text in
// the comparison. Exceptions of other types pass through and fail the test.
std::string key_failure(const ApiKeyWire& w) {
  try {
    open_sealed_secrets(w, kToken);
  } catch (const HqSyncError& e) {
    return e.what();
  }
  return "opened";
}

TEST(ProvisionedSecrets, OpensTheSealedFormAndKeepsTheBlob) {
  const std::string b64 = sealed_b64(R"({"anthropic_api_key":"sk-exec","xai_api_key":"xai-1"})");
  // Line breaks and blanks around the base64 text are dropped before decoding. The kept blob is
  // the decoded bytes, so encoding it again gives b64 without them.
  const OpenedSecrets opened = open_sealed_secrets(sealed_wire(" \n" + b64 + "\r\n "), kToken);
  // The execution key is the value stored under anthropic_api_key.
  EXPECT_EQ(opened.execution_key, "sk-exec");
  EXPECT_EQ(opened.secrets.at("xai_api_key"), "xai-1");
  EXPECT_EQ(opened.institution_name, "First CU");
  ASSERT_TRUE(opened.sealed);
  EXPECT_EQ(opened.sealed->token_id, kTokenId);
  EXPECT_EQ(crypto::base64_encode(opened.sealed->blob), b64);
}

TEST(ProvisionedSecrets, ChoosesThePlainFormUnlessOnlyATokenIdIsGiven) {
  // A plain key wins over a token id: the sealed text "garbage" is not even decoded, or this would
  // throw.
  const OpenedSecrets both = open_sealed_secrets(
      wire(R"({"key":"sk-plain","institutionId":"i","institutionName":"n","tokenId":"t",)"
           R"("sealedSecrets":"garbage","secrets":{"tool":"v"}})"),
      kToken);
  EXPECT_EQ(both.execution_key, "sk-plain");
  EXPECT_EQ(both.secrets.at("tool"), "v");
  EXPECT_FALSE(both.sealed);
  // With neither a key nor a token id the plain form applies too, and a missing key becomes an
  // empty execution key instead of an error.
  const OpenedSecrets neither = open_sealed_secrets(
      wire(R"({"institutionId":"i","institutionName":"n","secrets":{"a":"b"}})"), kToken);
  EXPECT_EQ(neither.execution_key, "");
  EXPECT_EQ(neither.secrets.size(), 1u);
}

TEST(ProvisionedSecrets, ReportsEachFailure) {
  const std::string good = sealed_b64(R"({"anthropic_api_key":"k"})");
  std::vector<uint8_t> tampered = crypto::base64_decode(good);
  // One flipped bit is enough, because opening authenticates the blob as well as decrypting it.
  tampered[20] ^= 1;
  std::string unpadded = good;
  while (unpadded.back() == '=') unpadded.pop_back();
  if (unpadded == good) unpadded.pop_back();  // no padding to drop: cut a symbol
  const std::string deprovisioned =
      "GET /api-key failed (503): This institution has been deprovisioned (no execution key "
      "in its sealed secrets)";
  // A wrong token, a wrong token id and altered bytes share one message. A blob that opens must
  // still hold string values only, and an empty execution key is treated like a missing one.
  const struct {
    std::string name;
    ApiKeyWire wire;
    std::string expected;
  } cases[] = {
      {"28 bytes", sealed_wire(crypto::base64_encode(std::vector<uint8_t>(28, 1))),
       "provisioning secrets error: sealed secrets are too short"},
      {"version 2", sealed_wire(sealed_b64(R"({"a":"b"})", kToken, kTokenId, 2)),
       "provisioning secrets error: unknown sealed secrets format 2"},
      {"other token", sealed_wire(sealed_b64(R"({"a":"b"})", "other-token")),
       "provisioning secrets error: sealed secrets did not open (wrong token, wrong token id, or "
       "tampered)"},
      {"other token id", sealed_wire(sealed_b64(R"({"a":"b"})", kToken, "tok-43")),
       "provisioning secrets error: sealed secrets did not open (wrong token, wrong token id, or "
       "tampered)"},
      {"tampered", sealed_wire(crypto::base64_encode(tampered)),
       "provisioning secrets error: sealed secrets did not open (wrong token, wrong token id, or "
       "tampered)"},
      {"numeric value", sealed_wire(sealed_b64(R"({"anthropic_api_key":1})")),
       "provisioning secrets error: sealed secrets are not a string map: Data"},
      {"no execution key", sealed_wire(sealed_b64(R"({"xai_api_key":"x"})")), deprovisioned},
      {"empty execution key", sealed_wire(sealed_b64(R"({"anthropic_api_key":""})")),
       deprovisioned},
      {"no blob", sealed_wire("", false), deprovisioned},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Works on a copy because the table is const and the "no blob" case has to remove the field,
    // which sealed_wire always fills.
    ApiKeyWire w = c.wire;
    if (c.name == "no blob") w.sealed_secrets.reset();
    EXPECT_EQ(key_failure(w), c.expected);
  }
  // Only the start is compared, as the rest is the detail of the decoding failure.
  const std::string bad_base64 = key_failure(sealed_wire(unpadded));
  EXPECT_TRUE(bad_base64.starts_with("provisioning secrets error: not base64: ")) << bad_base64;

  try {
    open_sealed_secrets(sealed_wire(sealed_b64(R"({"x":"y"})")), kToken);
  } catch (const HqSyncError& e) {
    EXPECT_EQ(e.standing(), HqStanding::Deprovisioned);
    EXPECT_EQ(e.status(), 503);
  }
  // Demo mode: no execution key is not a withdrawal.
  const OpenedSecrets demo =
      open_sealed_secrets(sealed_wire(sealed_b64(R"({"xai_api_key":"x"})"), true), kToken);
  // The blob opened here lacks anthropic_api_key, which is an error without demo mode; with it the
  // key is just empty.
  EXPECT_EQ(demo.execution_key, "");
}

}  // namespace
}  // namespace norva::hq_sync
