#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "norva-credentials/src/records.hpp"
#include "norva-credentials/src/sealed.hpp"
#include "norva-credentials/testing/seal.hpp"
#include "norva-crypto/src/aead.hpp"
#include "norva-crypto/src/hash.hpp"

namespace {

using namespace norva::credentials;
using norva::crypto::as_bytes;

using norva::credentials::testing::seal_v1;

std::string failure_of(std::string_view token, std::string_view token_id,
                       const std::vector<uint8_t>& blob) {
  try {
    (void)open_sealed_v1_blob(token, token_id, blob);
  } catch (const SealedSecretsError& e) {
    return e.what();
  }
  return "(opened)";
}

TEST(SealedSecrets, OpensTheMapSealedForTheTokenAndItsId) {
  const auto blob = seal_v1("tok-123", "tid-9", R"({"anthropic":"sk-ant-1","xai":"xk-2"})");
  const norva::json::StringMap secrets = open_sealed_v1_blob("tok-123", "tid-9", blob);
  EXPECT_EQ(secrets, (norva::json::StringMap{{"anthropic", "sk-ant-1"}, {"xai", "xk-2"}}));
  EXPECT_TRUE(open_sealed_v1_blob("tok-123", "tid-9", seal_v1("tok-123", "tid-9", "{}")).empty());
  // The shortest blob: an empty plaintext, which is not a map.
  EXPECT_EQ(seal_v1("t", "i", "").size(), 29u);
}

TEST(SealedSecrets, FailuresInTheirOrderAndWords) {
  const std::string did_not_open =
      "sealed secrets did not open (wrong token, wrong token id, or tampered)";
  const auto good = seal_v1("tok", "tid", R"({"k":"v"})");
  auto tampered = good;
  tampered[20] ^= 1;
  std::vector<uint8_t> short_v2(28, 0);
  short_v2[0] = 2;
  std::vector<uint8_t> v2(29, 0);
  v2[0] = 2;

  struct Case {
    const char* what;
    std::string token, token_id;
    std::vector<uint8_t> blob;
    std::string message;
  };
  const Case cases[] = {
      {"28 bytes, even with version 2", "tok", "tid", short_v2, "sealed secrets are too short"},
      {"29 bytes of version 2", "tok", "tid", v2, "unknown sealed secrets format 2"},
      {"another token id", "tok", "other", good, did_not_open},
      {"another token", "tok2", "tid", good, did_not_open},
      {"a changed byte", "tok", "tid", tampered, did_not_open},
      {"an array of one string", "tok", "tid", seal_v1("tok", "tid", R"(["sk-secret"])"),
       "sealed secrets are not a string map: Data"},
      {"a value that is not a string", "tok", "tid", seal_v1("tok", "tid", R"({"k":1})"),
       "sealed secrets are not a string map: Data"},
      {"truncated JSON", "tok", "tid", seal_v1("tok", "tid", R"({"k":"sk-secr)"),
       "sealed secrets are not a string map: Eof"},
      {"empty text", "tok", "tid", seal_v1("tok", "tid", ""),
       "sealed secrets are not a string map: Eof"},
      {"malformed JSON", "tok", "tid", seal_v1("tok", "tid", R"({"k" "sk-secret"})"),
       "sealed secrets are not a string map: Syntax"},
      {"text after the object", "tok", "tid", seal_v1("tok", "tid", R"({"k":"v"} sk-secret)"),
       "sealed secrets are not a string map: Syntax"},
      // Text that is not JSON at all is malformed, not JSON of the wrong shape.
      {"a string that is not UTF-8", "tok", "tid", seal_v1("tok", "tid", "{\"k\":\"\xff\"}"),
       "sealed secrets are not a string map: Syntax"},
      {"a lone surrogate escape", "tok", "tid", seal_v1("tok", "tid", R"({"k":"\ud800"})"),
       "sealed secrets are not a string map: Syntax"},
  };
  for (const Case& c : cases) {
    // Only the category is told: no opened text (the "sk-secret" above) and no position.
    EXPECT_EQ(failure_of(c.token, c.token_id, c.blob), c.message) << c.what;
  }
}

TEST(TpmAvailabilityJson, TagFirstAndTheReasonAlwaysWritten) {
  EXPECT_EQ(to_json(TpmAvailability{TpmAvailability::Usable{}}), R"({"state":"usable"})");
  EXPECT_EQ(to_json(TpmAvailability{TpmAvailability::Unavailable{""}}),
            R"({"state":"unavailable","reason":""})");
  EXPECT_EQ(to_json(TpmAvailability{TpmAvailability::Unavailable{"no \"tpm\""}}),
            R"({"state":"unavailable","reason":"no \"tpm\""})");
}

}  // namespace
