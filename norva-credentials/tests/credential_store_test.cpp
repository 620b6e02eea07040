#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "norva-credentials/src/credential_store.hpp"
#include "norva-credentials/src/error.hpp"
#include "norva-credentials/tests/support.hpp"
#include "norva-platform/src/env.hpp"

namespace {

using namespace norva::credentials;
using norva::platform::KeychainError;
using norva::platform::KeychainErrorKind;
using norva::platform::KeychainOp;
using norva::platform::MemoryKeychain;
using norva::testing::TempDir;

constexpr std::string_view kService = "Norva";

std::exception_ptr keychain_failure(KeychainErrorKind kind, const char* text) {
  return std::make_exception_ptr(KeychainError(kind, text));
}

MemoryKeychain::Item item(std::string_view account) {
  return {std::string(kService), std::string(account)};
}

class CredentialStoreTest : public ::testing::Test {
 protected:
  std::optional<std::string> map_item() const {
    return keychain.peek(kService, kCredentialMapAccount);
  }

  TempDir dir;
  MemoryKeychain keychain;
  KeychainCredentialStore store{keychain, dir.path() / kCredentialLockFileName,
                                norva::platform::default_env()};
};

TEST_F(CredentialStoreTest, KeepsEveryNameInOneMapItem) {
  EXPECT_EQ(store.read_credential(kService, "norva-api-key"), std::nullopt);
  store.write_credential(kService, "norva-api-key", "sk-1");
  store.write_credential(kService, "dci_api_key", "k \"quoted\" ✓");
  EXPECT_EQ(map_item(), R"({"dci_api_key":"k \"quoted\" ✓","norva-api-key":"sk-1"})");
  EXPECT_EQ(store.read_credential(kService, "dci_api_key"), "k \"quoted\" ✓");

  // A cached service is read without the keychain.
  const int reads = keychain.reads();
  EXPECT_EQ(store.read_credential(kService, "norva-api-key"), "sk-1");
  EXPECT_EQ(store.read_credential(kService, "absent"), std::nullopt);
  EXPECT_EQ(keychain.reads(), reads);

  store.update_credential_store(kService, "dci_api_key");
  EXPECT_EQ(map_item(), R"({"norva-api-key":"sk-1"})");
  // Removing the last name deletes the item rather than writing "{}".
  store.update_credential_store(kService, "norva-api-key");
  EXPECT_EQ(map_item(), std::nullopt);
  EXPECT_EQ(store.read_credential(kService, "norva-api-key"), std::nullopt);

  // Text that is not UTF-8 would spoil the whole map: refused, nothing written.
  try {
    store.write_credential(kService, "bad", "\xff");
    ADD_FAILURE() << "written";
  } catch (const CredentialStoreError& e) {
    EXPECT_EQ(e.kind(), CredentialStoreErrorKind::Json);
    EXPECT_STREQ(e.what(),
                 "credential store is not valid JSON: a name or value to store is not UTF-8 text");
  }
  EXPECT_EQ(map_item(), std::nullopt);
}

TEST_F(CredentialStoreTest, TheFirstReadMovesOlderItemsIntoTheMap) {
  keychain.put(std::string(kService), "dci_api_key", "old-dci");
  keychain.put(std::string(kService), "salesforce_client_id", "old-sf");
  keychain.put(std::string(kService), "not_an_older_name", "stays");
  EXPECT_EQ(store.read_credential(kService, "norva-api-key"), std::nullopt);
  EXPECT_EQ(map_item(), R"({"dci_api_key":"old-dci","salesforce_client_id":"old-sf"})");
  EXPECT_EQ(keychain.peek(kService, "dci_api_key"), std::nullopt);  // moved, then removed
  EXPECT_EQ(keychain.peek(kService, "salesforce_client_id"), std::nullopt);
  EXPECT_EQ(store.read_credential(kService, "dci_api_key"), "old-dci");
  // Moved completely: no fallback to items of other names.
  EXPECT_EQ(store.read_credential(kService, "not_an_older_name"), std::nullopt);
}

TEST_F(CredentialStoreTest, AFailingOlderItemStopsTheMoveAndKeepsTheFallback) {
  keychain.put(std::string(kService), "loanspq_api_user_id", "user");
  keychain.put(std::string(kService), "loanspq_api_password", "pass");
  keychain.put(std::string(kService), "dci_api_key", "dci");
  keychain.fail_with(keychain_failure(KeychainErrorKind::AccessDenied, "denied"), KeychainOp::Read,
                     item("loanspq_api_password"));
  // The names before the failing one are served from memory; nothing is written or removed.
  EXPECT_EQ(store.read_credential(kService, "loanspq_api_user_id"), "user");
  EXPECT_EQ(map_item(), std::nullopt);
  EXPECT_EQ(keychain.writes(), 0);
  EXPECT_EQ(keychain.deletes(), 0);
  // Later reads of names missing from the map fall back to their own items.
  EXPECT_EQ(store.read_credential(kService, "dci_api_key"), "dci");
  try {
    (void)store.read_credential(kService, "loanspq_api_password");
    ADD_FAILURE() << "read";
  } catch (const CredentialStoreError& e) {
    EXPECT_EQ(e.kind(), CredentialStoreErrorKind::Keychain);
    EXPECT_STREQ(e.what(), "OS keychain error: denied");
  }
}

TEST_F(CredentialStoreTest, AMoveThatCannotBeConfirmedKeepsTheOlderItems) {
  keychain.put(std::string(kService), "dci_api_key", "dci");
  keychain.fail_with(keychain_failure(KeychainErrorKind::Platform, "bus gone"), KeychainOp::Write,
                     item(kCredentialMapAccount));
  EXPECT_EQ(store.read_credential(kService, "dci_api_key"), "dci");
  EXPECT_EQ(keychain.peek(kService, "dci_api_key"), "dci");
}

TEST_F(CredentialStoreTest, AMapThatDoesNotParseIsSetAsideNeverOverwritten) {
  const std::string garbage = "{\"norva-api-key\":\"sk-lost\"";  // cut short
  keychain.put(std::string(kService), std::string(kCredentialMapAccount), garbage);
  keychain.put(std::string(kService), "dci_api_key", "dci");
  norva::testing::ReportCapture log;
  KeychainCredentialStore reporting(keychain, dir.path() / kCredentialLockFileName,
                                    norva::platform::default_env(), log.sink());
  // Reads as empty; the older item is moved into a new map, the old text kept aside.
  EXPECT_EQ(reporting.read_credential(kService, "norva-api-key"), std::nullopt);
  EXPECT_EQ(reporting.read_credential(kService, "dci_api_key"), "dci");
  EXPECT_EQ(keychain.peek(kService, kUnreadableMapAccount), garbage);
  EXPECT_EQ(map_item(), R"({"dci_api_key":"dci"})");
  EXPECT_NE(log.text().find("norva-credentials.unreadable"), std::string::npos) << log.text();
  EXPECT_EQ(log.text().find("sk-lost"), std::string::npos) << log.text();

  // The same for a write into an unparsable item.
  KeychainCredentialStore other(keychain, dir.path() / kCredentialLockFileName,
                                norva::platform::default_env());
  keychain.put(std::string(kService), std::string(kCredentialMapAccount), "[1,2]");
  other.write_credential(kService, "norva-api-key", "sk-2");
  EXPECT_EQ(keychain.peek(kService, kUnreadableMapAccount), "[1,2]");
  EXPECT_EQ(map_item(), R"({"norva-api-key":"sk-2"})");
  // When the text cannot be kept aside, the item is not replaced.
  keychain.put(std::string(kService), std::string(kCredentialMapAccount), "not json");
  keychain.fail_with(keychain_failure(KeychainErrorKind::Platform, "full"), KeychainOp::Write,
                     item(kUnreadableMapAccount));
  EXPECT_THROW(other.write_credential(kService, "x", "y"), CredentialStoreError);
  EXPECT_EQ(map_item(), "not json");
}

TEST_F(CredentialStoreTest, AWriteTheKeychainRefusedIsStillServedHere) {
  keychain.fail_with(keychain_failure(KeychainErrorKind::AccessDenied, "locked"),
                     KeychainOp::Write);
  EXPECT_THROW(store.write_credential(kService, "norva-api-key", "sk-1"), CredentialStoreError);
  keychain.clear_failure();
  const int reads = keychain.reads();
  EXPECT_EQ(store.read_credential(kService, "norva-api-key"), "sk-1");
  EXPECT_EQ(keychain.reads(), reads);  // cached by the failed write
  // A map that cannot be read fails the write; the value still reaches the cached map.
  keychain.fail_with(keychain_failure(KeychainErrorKind::Platform, "gone"), KeychainOp::Read);
  EXPECT_THROW(store.write_credential(kService, "dci_api_key", "d"), CredentialStoreError);
  keychain.clear_failure();
  EXPECT_EQ(store.read_credential(kService, "dci_api_key"), "d");
}

TEST_F(CredentialStoreTest, TheStoresOwnItemsAreNeverASecretsItem) {
  store.write_credential(kService, "a", "1");
  store.write_credential(kService, "b", "2");
  keychain.put(std::string(kService), "loanspq_base_url", "u");
  store.update_credential_store(kService, "loanspq_base_url");  // an older name: fallback on
  // Reading or removing a secret named like the map item touches the map item as a map only.
  EXPECT_EQ(store.read_credential(kService, kCredentialMapAccount), std::nullopt);
  store.update_credential_store(kService, kCredentialMapAccount);
  EXPECT_EQ(map_item(), R"({"a":"1","b":"2"})");
  EXPECT_EQ(keychain.peek(kService, "loanspq_base_url"), std::nullopt);
}

TEST_F(CredentialStoreTest, TheProbeTellsAnUnusableKeychainFromOtherOutcomes) {
  struct Case {
    const char* what;
    std::exception_ptr failure;
    bool available;
  };
  const Case cases[] = {
      {"no probe item", nullptr, true},
      {"a failure of another kind", keychain_failure(KeychainErrorKind::Other, "not text"), true},
      {"an unexpected exception", std::make_exception_ptr(std::runtime_error("odd")), true},
      {"the keychain failing", keychain_failure(KeychainErrorKind::Platform, "no bus"), false},
      {"access refused", keychain_failure(KeychainErrorKind::AccessDenied, "locked"), false},
  };
  int service = 0;
  for (const Case& c : cases) {
    const std::string name = "svc" + std::to_string(service++);
    MemoryKeychain probed;
    if (c.failure) probed.fail_with(c.failure, KeychainOp::Read);
    KeychainCredentialStore s(probed, dir.path() / kCredentialLockFileName,
                              norva::platform::default_env());
    EXPECT_EQ(s.keychain_probe(name), c.available) << c.what;
    // True answers are remembered; false ones are asked again.
    probed.clear_failure();
    probed.fail_with(keychain_failure(KeychainErrorKind::Platform, "now gone"));
    EXPECT_EQ(s.keychain_probe(name), c.available) << c.what;
    EXPECT_EQ(probed.reads(), c.available ? 1 : 2) << c.what;
  }
  keychain.put(std::string(kService), std::string(kKeychainProbeAccount), "anything");
  EXPECT_TRUE(store.keychain_probe(kService));
}

// Two processes add names to one service at the same time: each rewrites the whole map, under
// the lock file and from a fresh read, so no name is lost.
TEST(CredentialStoreAcrossProcesses, ConcurrentWritersKeepEachOthersNames) {
  TempDir dir;
  norva::testing::FileKeychain keychain(dir.path() / "keychain");
  const auto lock_file = dir.path() / kCredentialLockFileName;
  auto writer = [&](int who) {
    return [&, who] {
      KeychainCredentialStore mine(keychain, lock_file, norva::platform::default_env());
      for (int i = 0; i < 15; ++i) {
        mine.write_credential(kService, "p" + std::to_string(who) + "-" + std::to_string(i), "v");
      }
      return 0;
    };
  };
  const pid_t a = norva::testing::start_in_child(writer(1));
  const pid_t b = norva::testing::start_in_child(writer(2));
  EXPECT_EQ(norva::testing::wait_for_child(a), 0);
  EXPECT_EQ(norva::testing::wait_for_child(b), 0);
  KeychainCredentialStore reader(keychain, lock_file, norva::platform::default_env());
  for (int who = 1; who <= 2; ++who) {
    for (int i = 0; i < 15; ++i) {
      EXPECT_EQ(
          reader.read_credential(kService, "p" + std::to_string(who) + "-" + std::to_string(i)),
          "v");
    }
  }
}

}  // namespace
