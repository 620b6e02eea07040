// A full cycle of the vault, its wrapper, the credential store and sealed secrets, with every
// line the store reports and every error text kept: none of them may carry a secret or key
// material.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "norva-credentials/src/credential_store.hpp"
#include "norva-credentials/src/error.hpp"
#include "norva-credentials/src/sealed.hpp"
#include "norva-credentials/src/vault/login_keychain.hpp"
#include "norva-credentials/src/vault/vault.hpp"
#include "norva-credentials/tests/support.hpp"
#include "norva-crypto/src/aead.hpp"
#include "norva-crypto/src/hash.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sqlite/src/connection.hpp"

namespace {

using namespace norva::credentials;
using norva::platform::MemoryKeychain;

constexpr std::string_view kSecret = "sk-live-7f3a9c1e5b";

TEST(NoSecretsInLogsOrErrors, AFullCycle) {
  norva::testing::TempDir dir;
  const auto state = dir.path() / "state.norvadb";
  norva::runtime_state::RuntimeStateStore::open(state, norva::platform::default_env());
  MemoryKeychain keychain;
  LoginKeychainWrapper wrapper(keychain, norva::platform::default_env());
  VaultStore store(norva::platform::default_env(), dir.path());
  norva::testing::ReportCapture log;
  KeychainCredentialStore credentials(keychain, dir.path() / kCredentialLockFileName,
                                      norva::platform::default_env(), log.sink());
  std::vector<std::string> texts;
  auto expect_failure = [&](auto&& call) {
    try {
      call();
      ADD_FAILURE() << "no failure";
    } catch (const std::exception& e) {
      texts.push_back(norva::chain_text(e));
    }
  };
  auto sql = [&](std::string_view statement) {
    norva::sqlite::Connection::open(state.string()).execute_batch(statement);
  };

  // The vault: create, use, break in every way that reports, wipe and recreate.
  auto vault = store.register_vault(store.init_vault_store(state, "Norva", wrapper));
  put_vault_secret(*vault->lock(), "dci_api_key", kSecret);
  EXPECT_EQ(open_vault_secret(*vault->lock(), "dci_api_key"), kSecret);
  EXPECT_FALSE(put_vault_secret_if_absent(*vault->lock(), "dci_api_key", kSecret));
  sql("INSERT INTO vault_secrets SELECT 'moved', nonce, ciphertext, updated_at FROM vault_secrets");
  expect_failure([&] { (void)open_vault_secret(*vault->lock(), "moved"); });
  expect_failure([&] { (void)store.init_vault_store(state, "Norva", wrapper); });
  const std::string wrapping_key = *keychain.peek("Norva::vault", kWrappingKeyAccount);
  keychain.put("Norva::vault", std::string(kWrappingKeyAccount), wrapping_key.substr(0, 62));
  expect_failure([&] {
    (void)VaultStore(norva::platform::default_env(), dir.path()).open_vault(state, wrapper);
  });
  keychain.put("Norva::vault", std::string(kWrappingKeyAccount), wrapping_key.substr(0, 63));
  expect_failure([&] {
    (void)VaultStore(norva::platform::default_env(), dir.path()).open_vault(state, wrapper);
  });
  keychain.put("Norva::vault", std::string(kWrappingKeyAccount), std::string(64, 'e'));
  expect_failure([&] {
    (void)VaultStore(norva::platform::default_env(), dir.path()).open_vault(state, wrapper);
  });
  keychain.put("Norva::vault", std::string(kWrappingKeyAccount), wrapping_key);
  sql("UPDATE vault_meta SET value = CAST('tpm' AS BLOB) WHERE key = 'wrapper'");
  expect_failure([&] {
    (void)VaultStore(norva::platform::default_env(), dir.path()).open_vault(state, wrapper);
  });
  EXPECT_TRUE(store.wipe_vault(state));
  vault = store.register_vault(store.init_vault_store(state, "Norva", wrapper));
  put_vault_secret(*vault->lock(), "norva-api-key", kSecret);

  // The credential store, with an unreadable map that holds the secret.
  credentials.write_credential("Norva", "norva-api-key", kSecret);
  keychain.put("Other", std::string(kCredentialMapAccount), "{\"k\":\"" + std::string(kSecret));
  credentials.write_credential("Other", "x", "y");
  keychain.fail_with(std::make_exception_ptr(norva::platform::KeychainError(
      norva::platform::KeychainErrorKind::AccessDenied, "the keychain item is locked")));
  expect_failure([&] { credentials.write_credential("Norva", "dci_api_key", kSecret); });
  expect_failure(
      [&] { (void)store.init_vault_store(dir.path() / "other.norvadb", "Other", wrapper); });
  keychain.clear_failure();

  // Sealed secrets whose opened text holds the secret but is not a map.
  const auto key = norva::crypto::hkdf_sha256(norva::crypto::as_bytes("token"), {},
                                              norva::crypto::as_bytes(kSealedV1KeyInfo), 32);
  const std::vector<uint8_t> nonce(12, 3);
  const std::string aad = std::string(kSealedV1AadPrefix) + "tid";
  for (std::string plaintext : {"[\"" + std::string(kSecret) + "\"]",
                                "{\"k\":\"" + std::string(kSecret), std::string(kSecret)}) {
    const auto sealed = norva::crypto::aes256_gcm_seal(
        key.span(), nonce, norva::crypto::as_bytes(aad), norva::crypto::as_bytes(plaintext));
    std::vector<uint8_t> blob{1};
    blob.insert(blob.end(), nonce.begin(), nonce.end());
    blob.insert(blob.end(), sealed.begin(), sealed.end());
    expect_failure([&] { (void)open_sealed_v1_blob("token", "tid", blob); });
  }

  ASSERT_GE(texts.size(), 11u);
  texts.push_back(log.text());
  EXPECT_NE(log.text(), "");  // the unreadable map was reported
  for (const std::string& text : texts) {
    EXPECT_EQ(text.find(kSecret), std::string::npos) << text;
    EXPECT_EQ(text.find(wrapping_key.substr(0, 16)), std::string::npos) << text;
  }
}

}  // namespace
