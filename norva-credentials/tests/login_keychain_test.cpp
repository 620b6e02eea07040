#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "norva-credentials/src/error.hpp"
#include "norva-credentials/src/vault/login_keychain.hpp"
#include "norva-credentials/tests/support.hpp"
#include "norva-crypto/src/encoding.hpp"

namespace {

using namespace norva::credentials;
using norva::platform::KeychainError;
using norva::platform::KeychainErrorKind;
using norva::platform::KeychainOp;
using norva::platform::MemoryKeychain;

constexpr std::string_view kContainer = "Norva::vault";

std::vector<uint8_t> dek() {
  std::vector<uint8_t> out(32);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 7 + 1);
  return out;
}

TEST(LoginKeychainWrapper, WrapsUnderAKeyItKeepsAndUnwraps) {
  MemoryKeychain keychain;
  LoginKeychainWrapper wrapper(keychain, norva::platform::default_env());
  const std::vector<uint8_t> blob = wrapper.wrap(kContainer, dek());
  ASSERT_EQ(blob.size(), 64u);
  EXPECT_EQ(std::string(blob.begin(), blob.begin() + 4), "SLK1");
  const std::optional<std::string> key = keychain.peek(kContainer, kWrappingKeyAccount);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 64u);
  EXPECT_EQ(key->find_first_not_of("0123456789abcdef"), std::string::npos);

  const norva::crypto::SecretBytes back = wrapper.unwrap(kContainer, blob);
  EXPECT_EQ(std::vector<uint8_t>(back.data(), back.data() + back.size()), dek());

  // A second wrap reuses the key and writes nothing; each blob has its own nonce.
  const int writes = keychain.writes();
  const std::vector<uint8_t> again = wrapper.wrap(kContainer, dek());
  EXPECT_EQ(keychain.writes(), writes);
  EXPECT_NE(again, blob);
  EXPECT_EQ(keychain.peek(kContainer, kWrappingKeyAccount), key);

  // Upper-case digits read the same.
  std::string upper = *key;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  keychain.put(std::string(kContainer), std::string(kWrappingKeyAccount), upper);
  EXPECT_EQ(wrapper.unwrap(kContainer, blob).size(), 32u);

  // The key is the container's: a blob moved to another container does not open.
  keychain.put("Other::vault", std::string(kWrappingKeyAccount), *key);
  EXPECT_EQ(
      norva::testing::vault_error_of([&] { (void)wrapper.unwrap("Other::vault", blob); }).kind(),
      VaultErrorKind::KeyLost);
}

// A keychain where another writer's key lands between this wrapper's write and its read-back
// (or where the item vanishes at once).
class RacingKeychain final : public norva::platform::Keychain {
 public:
  explicit RacingKeychain(std::optional<std::string> other) : other_(std::move(other)) {}
  std::optional<std::string> read_secret(std::string_view s, std::string_view a) const override {
    return inner_.read_secret(s, a);
  }
  void write_secret(std::string_view s, std::string_view a, std::string_view) override {
    if (other_) inner_.write_secret(s, a, *other_);
  }
  bool delete_secret(std::string_view s, std::string_view a) override {
    return inner_.delete_secret(s, a);
  }

 private:
  std::optional<std::string> other_;
  MemoryKeychain inner_;
};

TEST(LoginKeychainWrapper, SealsWithTheKeyTheKeychainHoldsAfterWriting) {
  const std::string other(64, 'a');
  RacingKeychain racing(other);
  const std::vector<uint8_t> blob =
      LoginKeychainWrapper(racing, norva::platform::default_env()).wrap(kContainer, dek());
  MemoryKeychain plain;
  plain.put(std::string(kContainer), std::string(kWrappingKeyAccount), other);
  EXPECT_EQ(
      LoginKeychainWrapper(plain, norva::platform::default_env()).unwrap(kContainer, blob).size(),
      32u);

  RacingKeychain vanishing(std::nullopt);
  EXPECT_STREQ(
      norva::testing::vault_error_of([&] {
        (void)LoginKeychainWrapper(vanishing, norva::platform::default_env())
            .wrap(kContainer, dek());
      }).what(),
      "the wrapping-key store refused the request: the wrapping key for `Norva::vault` was "
      "gone immediately after being written (a concurrent purge or delete removed it); "
      "retry");
}

TEST(LoginKeychainWrapper, FailuresAndTheirTexts) {
  MemoryKeychain keychain;
  LoginKeychainWrapper wrapper(keychain, norva::platform::default_env());
  const std::vector<uint8_t> blob = wrapper.wrap(kContainer, dek());
  const std::string key = *keychain.peek(kContainer, kWrappingKeyAccount);
  auto with_key = [&](std::string text) {
    keychain.put(std::string(kContainer), std::string(kWrappingKeyAccount), std::move(text));
  };
  auto altered = blob;
  altered[40] ^= 1;
  std::vector<uint8_t> wrong_magic = blob;
  wrong_magic[3] = '2';

  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::vector<uint8_t> blob;
    VaultErrorKind kind;
    std::string message;
  };
  const Case cases[] = {
      {"15 bytes", [] {}, std::vector<uint8_t>(blob.begin(), blob.begin() + 15),
       VaultErrorKind::Corrupt,
       "vault tables are not readable: wrapped blob was not produced by this wrapper"},
      {"another magic", [] {}, wrong_magic, VaultErrorKind::Corrupt,
       "vault tables are not readable: wrapped blob was not produced by this wrapper"},
      {"a changed ciphertext byte", [] {}, altered, VaultErrorKind::KeyLost,
       "the vault's key is gone: the keychain wrapping key for `Norva::vault` does not open this "
       "vault's DEK"},
      {"63 characters", [&] { with_key(key.substr(0, 63)); }, blob, VaultErrorKind::Corrupt,
       "vault tables are not readable: keychain wrapping-key item is not this wrapper's encoding"},
      {"not hexadecimal", [&] { with_key(std::string(64, 'g')); }, blob, VaultErrorKind::Corrupt,
       "vault tables are not readable: keychain wrapping-key item is not this wrapper's encoding"},
      {"62 characters", [&] { with_key(key.substr(0, 62)); }, blob, VaultErrorKind::Corrupt,
       "vault tables are not readable: keychain wrapping key is 31 bytes, expected 32"},
      {"no key", [&] { keychain.delete_secret(kContainer, kWrappingKeyAccount); }, blob,
       VaultErrorKind::KeyLost,
       "the vault's key is gone: no keychain wrapping key for `Norva::vault`"},
      {"a keychain that refuses",
       [&] {
         with_key(key);
         keychain.fail_with(std::make_exception_ptr(
             KeychainError(KeychainErrorKind::AccessDenied, "the keychain item is locked")));
       },
       blob, VaultErrorKind::Tpm,
       "the wrapping-key store refused the request: OS keychain error: the keychain item is "
       "locked"},
  };
  for (const Case& c : cases) {
    c.arrange();
    const VaultError e =
        norva::testing::vault_error_of([&] { (void)wrapper.unwrap(kContainer, c.blob); });
    EXPECT_EQ(e.kind(), c.kind) << c.what;
    EXPECT_EQ(e.what(), c.message) << c.what;
  }
  EXPECT_EQ(norva::testing::vault_error_of([&] { wrapper.forget(kContainer); }).kind(),
            VaultErrorKind::Tpm);
  keychain.clear_failure();
  wrapper.forget(kContainer);
  wrapper.forget(kContainer);  // nothing there: still a success
  EXPECT_EQ(keychain.peek(kContainer, kWrappingKeyAccount), std::nullopt);
}

TEST(LoginKeychainWrapper, ProbeWritesAndRemovesItsItem) {
  MemoryKeychain keychain;
  LoginKeychainWrapper wrapper(keychain, norva::platform::default_env());
  keychain.put(std::string(kVaultProbeService), std::string(kVaultProbeAccount), "leftover");
  EXPECT_TRUE(wrapper.probe().ok());
  EXPECT_EQ(keychain.peek(kVaultProbeService, kVaultProbeAccount), std::nullopt);

  keychain.fail_with(std::make_exception_ptr(KeychainError(KeychainErrorKind::Platform, "no bus")),
                     KeychainOp::Write);
  EXPECT_EQ(wrapper.probe().failure, "OS keychain error: no bus");
  // A delete that fails (the leftover's) is no reason to fail.
  keychain.clear_failure();
  keychain.fail_with(std::make_exception_ptr(KeychainError(KeychainErrorKind::Other, "odd")),
                     KeychainOp::Delete);
  EXPECT_TRUE(wrapper.probe().ok());
}

}  // namespace
