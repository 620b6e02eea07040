/*
 * Tests the sealer that turns a text into "v1:" plus base64 and back. The fixture's key callback
 * hands out a copy of its own key and notes whether it was asked to make one, so tests can swap,
 * shorten or remove the key between calls. The first test covers the sealed form and the ways an
 * opening fails; the second covers faults of the key and of the random source. Failures are
 * SealerErrors whose kind tells the cause.
 */
#include <gtest/gtest.h>

#include <vector>

#include "norva-credentials-service/src/error.hpp"
#include "norva-credentials-service/src/value_sealer.hpp"
#include "norva-crypto/src/encoding.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-sdk/src/error.hpp"

namespace norva::credentials_service {
namespace {

using K = SealerErrorKind;

// Notebook id and value name, joined by the control character 0x1f. A text opens only under the
// context it was sealed with.
const std::string kContext = std::string("nb-1") + '\x1f' + "ssn";

class ValueSealerTest : public ::testing::Test {
 protected:
  // The callback reads the key member on each call and does not keep a copy, so a change to it
  // takes effect at the next seal or open.
  ValueSealerTest()
      : sealer(
            [this](bool create) -> std::optional<crypto::SecretBytes> {
              asked.push_back(create);
              if (!key) return std::nullopt;
              return crypto::SecretBytes::copy_of(*key);
            },
            env) {}

  // When nothing is thrown the failure is added here, and the Damaged error returned merely lets
  // the caller go on.
  SealerError error_of(auto&& call) {
    try {
      call();
    } catch (const SealerError& e) {
      return e;
    }
    ADD_FAILURE() << "no SealerError";
    return SealerError(K::Damaged);
  }

  platform::ManualEnv env;
  std::optional<std::vector<uint8_t>> key = std::vector<uint8_t>(32, 0x5a);
  std::vector<bool> asked;
  KeyedValueSealer sealer;
};

TEST_F(ValueSealerTest, SealsToV1TextThatOpensOnlyInItsContext) {
  const std::string sealed = sealer.seal(kContext, "123-45-6789");
  ASSERT_TRUE(sealed.starts_with("v1:"));
  // Twelve bytes of nonce, eleven of text and sixteen of tag: 39 in all. The sealed bytes
  // therefore give away the length of the text.
  EXPECT_EQ(crypto::base64_decode(sealed.substr(3)).size(), 12u + 11u + 16u);
  EXPECT_NE(sealer.seal(kContext, "123-45-6789"), sealed);  // a fresh nonce each time
  EXPECT_EQ(sealer.open(kContext, sealed), "123-45-6789");
  // Sealing may make the key, opening never does.
  EXPECT_EQ(asked, (std::vector<bool>{true, true, false}));

  // The empty text: nonce and tag only.
  const std::string empty = sealer.seal(kContext, "");
  EXPECT_EQ(crypto::base64_decode(empty.substr(3)).size(), 28u);
  EXPECT_EQ(sealer.open(kContext, empty), "");

  const std::string other_notebook = std::string("nb-2") + '\x1f' + "ssn";
  std::vector<uint8_t> altered = crypto::base64_decode(sealed.substr(3));
  // Flips one bit of the tag, the last part of the sealed bytes, which is enough to make the
  // opening fail.
  altered.back() ^= 1;
  // The form is judged before the key: a wrong prefix, bad base64 or a nonce with nothing after it
  // is unreadable. From there on failures count as another key, even for 27 bytes, one short of
  // nonce plus tag.
  const struct {
    std::string text;
    std::string context;
    K kind;
  } failures[] = {
      {"v1:", kContext, K::UnreadableForm},
      {"v2:" + sealed.substr(3), kContext, K::UnreadableForm},
      {"v1:not base64!", kContext, K::UnreadableForm},
      {"v1:" + crypto::base64_encode(std::vector<uint8_t>(12, 1)), kContext, K::UnreadableForm},
      {"v1:" + crypto::base64_encode(std::vector<uint8_t>(27, 1)), kContext, K::OtherKey},
      {sealed, other_notebook, K::OtherKey},
      {"v1:" + crypto::base64_encode(altered), kContext, K::OtherKey},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.text);
    EXPECT_EQ(error_of([&] { sealer.open(f.context, f.text); }).kind(), f.kind);
  }
  EXPECT_STREQ(error_of([&] { sealer.open(other_notebook, sealed); }).what(),
               "it was sealed under another key, or for another notebook");
  EXPECT_STREQ(error_of([&] { sealer.open(kContext, "v1:"); }).what(),
               "it is not sealed in a form this build reads");
  // Bytes that are not UTF-8 open as damaged.
  EXPECT_STREQ(error_of([&] { sealer.open(kContext, sealer.seal(kContext, "\xff\xfe")); }).what(),
               "it is damaged");
}

TEST_F(ValueSealerTest, KeysThatAreMissingDamagedOrUnreachable) {
  key.reset();
  // With no key, the missing key is what gets reported, though the text holds just three bytes.
  EXPECT_STREQ(error_of([&] { sealer.open(kContext, "v1:AAAA"); }).what(),
               "no key seals values on this install");
  // One byte short of the 32 that a key must have.
  key = std::vector<uint8_t>(31, 1);
  EXPECT_STREQ(error_of([&] { sealer.seal(kContext, "x"); }).what(),
               "the key that seals values is damaged");

  KeyedValueSealer failing(
      [](bool) -> std::optional<crypto::SecretBytes> {
        throw sdk::SdkError::with_text(sdk::SdkErrorKind::KeychainUnavailable,
                                       "no keychain service configured");
      },
      env);
  // An error thrown by the key callback is turned into a SealerError that keeps the kit's
  // sentence.
  const SealerError unreachable = error_of([&] { failing.seal(kContext, "x"); });
  EXPECT_EQ(unreachable.kind(), K::KeyUnavailable);
  EXPECT_STREQ(unreachable.what(), "OS keychain unavailable: no keychain service configured");

  // A good key is put back first, so that the random source is the only thing left to fail.
  key = std::vector<uint8_t>(32, 1);
  env.fail_random();
  EXPECT_STREQ(error_of([&] { sealer.seal(kContext, "x"); }).what(), "no randomness for a nonce");
}

}  // namespace
}  // namespace norva::credentials_service
