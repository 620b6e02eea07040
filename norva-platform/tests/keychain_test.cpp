#include <gtest/gtest.h>

#include "norva-platform/src/keychain.hpp"

using norva::platform::KeychainError;
using norva::platform::KeychainErrorKind;
using norva::platform::MemoryKeychain;

namespace {

KeychainErrorKind kind_of_read_failure(const norva::platform::Keychain& keychain) {
  try {
    (void)keychain.read_secret("svc", "acct");
  } catch (const KeychainError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "read did not fail";
  return KeychainErrorKind::Platform;
}

TEST(Keychain, SystemKeychainReportsThePlatformAsUnavailable) {
  EXPECT_EQ(kind_of_read_failure(norva::platform::system_keychain()), KeychainErrorKind::Platform);
}

TEST(MemoryKeychain, TellsFoundFromMissingFromEachFailure) {
  MemoryKeychain keychain;
  keychain.put("svc", "acct", "secret");
  EXPECT_EQ(keychain.read_secret("svc", "acct"), "secret");
  EXPECT_EQ(keychain.read_secret("svc", "other"), std::nullopt);
  EXPECT_EQ(keychain.read_secret("other", "acct"), std::nullopt);

  keychain.fail_with(std::make_exception_ptr(KeychainError(KeychainErrorKind::AccessDenied, "denied")));
  EXPECT_EQ(kind_of_read_failure(keychain), KeychainErrorKind::AccessDenied);
  keychain.fail_with(std::make_exception_ptr(std::runtime_error("other")));
  EXPECT_THROW((void)keychain.read_secret("svc", "acct"), std::runtime_error);
  keychain.clear_failure();
  EXPECT_EQ(keychain.read_secret("svc", "acct"), "secret");
  EXPECT_EQ(keychain.reads(), 6);
}

}  // namespace
