/*
 * Checks where the credential lock file is placed and how credential-store and vault failures
 * become kit errors. The path test steps one environment and one set of folders through successive
 * fallbacks, so its assertions depend on their order. The error test hands each converter both a
 * typed error and an exception pointer to a copy of it, then compares the resulting text.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "norva-credentials/src/error.hpp"
#include "norva-platform/src/dirs.hpp"
#include "norva-platform/src/environment.hpp"
#include "norva-platform/src/keychain.hpp"
#include "norva-sdk/src/credentials.hpp"

namespace norva::sdk {
namespace {

TEST(CredentialLockFile, IsPerUserInTheRuntimeFolderElseTheConfigurationFolder) {
  platform::FixedUserDirs dirs;
  dirs.config = "/home/me/.config";
  platform::MapEnvironment env{{"XDG_RUNTIME_DIR", "/run/user/1000"}};
  EXPECT_EQ(credential_lock_file(env, dirs), "/run/user/1000/norva/.norva-credentials.lock");
  env.set("XDG_RUNTIME_DIR", "relative/run");  // not absolute: not the runtime folder
  EXPECT_EQ(credential_lock_file(env, dirs), "/home/me/.config/norva/.norva-credentials.lock");
  dirs.config.reset();
  // The runtime value is still relative here, so with no configuration folder either, the
  // temporary folder is used. That folder can be shared between accounts, hence the uid in the
  // file name.
  EXPECT_EQ(credential_lock_file(env, dirs),
            std::filesystem::temp_directory_path() /
                ("norva-credentials-" + std::to_string(::getuid()) + ".lock"));
}

TEST(CredentialKitErrors, KeepTheKeychainsOwnWordsAndTheVaultsKind) {
  const auto keychain_failure = std::make_exception_ptr(
      platform::KeychainError(platform::KeychainErrorKind::AccessDenied, "the keyring is locked"));
  const auto store =
      credentials::CredentialStoreError::keychain("the keyring is locked", keychain_failure);
  // The keychain's text gets just one prefix; no credential-store wording comes between.
  const SdkError keychain = credential_store_kit_error(store, std::make_exception_ptr(store));
  EXPECT_EQ(keychain.kind(), SdkErrorKind::Keychain);
  EXPECT_STREQ(keychain.what(), "OS keychain error: the keyring is locked");

  const auto json =
      credentials::CredentialStoreError::json("a name or value to store is not UTF-8 text");
  EXPECT_STREQ(credential_store_kit_error(json, std::make_exception_ptr(json)).what(),
               "JSON error: credential store is not valid JSON: a name or value to store is not "
               "UTF-8 text");

  const auto lost =
      credentials::VaultError::key_lost("no keychain wrapping key for `Norva::vault`");
  const SdkError vault = vault_kit_error(lost, std::make_exception_ptr(lost));
  EXPECT_STREQ(vault.what(),
               "Norva vault: the vault's key is gone: no keychain wrapping key for `Norva::vault`");
  // The failure kind travels beside the text, so callers can branch on it without parsing a
  // message.
  EXPECT_EQ(std::get<VaultInfo>(vault.payload()).failure, VaultFailure::KeyLost);
  const auto unusable = credentials::VaultError::tpm_unavailable("OS keychain error: gone");
  EXPECT_EQ(
      friendly_sdk_error_message(vault_kit_error(unusable, std::make_exception_ptr(unusable))),
      "This computer has no usable login keychain, so the Norva vault cannot be created "
      "here. OS keychain error: gone");
}

}  // namespace
}  // namespace norva::sdk
