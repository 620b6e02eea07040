/*
 * Checks where VaultOperations puts each credential and how values move from the OS keychain into
 * the vault. The field table decides the place: sealed fields go to vault rows, plain ones to the
 * runtime state in the same file, and other names to the keychain. Writing a field needs the
 * vault, which convert_keychain_to_vault makes before it moves the fields that the keychain still
 * holds. The later tests cover status, missing or failing keychains, and the key that seals
 * values, including two processes asking for it at once.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "norva-credentials-service/src/records.hpp"
#include "norva-credentials-service/tests/support.hpp"
#include "norva-credentials/tests/support.hpp"
#include "norva-crypto/src/encoding.hpp"
#include "norva-json/src/record.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/tests/child_process.hpp"

namespace norva::credentials_service {
namespace {

using platform::KeychainError;
using platform::KeychainErrorKind;
using platform::KeychainOp;
using platform::MemoryKeychain;
using sdk::SdkErrorKind;
using testing::kit_error_of;
using testing::Workspace;

// What users are shown for a keychain failure, in place of the technical message.
constexpr std::string_view kKeychainSentence =
    "The secure credential store could not be accessed. Check that your OS keychain is unlocked "
    "and try again.";

TEST(VaultOperations, PlacesEachNameByTheFieldTableAndTheVault) {
  MemoryKeychain keychain;
  // The credentials share one keychain item, a JSON object from name to value. "other" is not in
  // the field table, so the conversion below must leave it there.
  keychain.put("Norva", "norva-credentials", R"({"dci_api_key":"kc-dci","other":"x"})");
  Workspace w(keychain);
  VaultOperations& ops = w.operations();
  const VaultContext ctx = w.context();

  // No vault: fields are read from the keychain but never written there.
  EXPECT_EQ(ops.read_secret(ctx, "dci_api_key"), "kc-dci");
  // A field is refused outright when there is no vault. Putting it in the keychain without a word
  // would leave it outside the place the field table gives it.
  const sdk::SdkError required = kit_error_of([&] { ops.write_secret(ctx, "dci_api_key", "v"); });
  EXPECT_EQ(required.kind(), SdkErrorKind::VaultRequired);
  EXPECT_STREQ(required.what(), "create the Norva vault before saving connector credentials");
  ops.write_secret(ctx, "not-a-field", "n");
  EXPECT_EQ(ops.read_keychain("Norva", "not-a-field"), "n");

  const SecretMigration moved = ops.convert_keychain_to_vault(ctx);
  // Only the field is listed; the unknown name "other" is neither moved nor reported as left
  // behind.
  EXPECT_EQ(moved.migrated_secrets, std::vector<std::string>{"dci_api_key"});
  EXPECT_TRUE(moved.migrated_plain.empty());
  EXPECT_TRUE(moved.left_in_keychain.empty());

  // With the vault: sealed fields in its rows, plain ones in the runtime state, other names in
  // the keychain.
  EXPECT_EQ(ops.read_secret(ctx, "dci_api_key"), "kc-dci");
  EXPECT_TRUE(w.has_vault_row("dci_api_key"));
  // The move ends by taking the value out of the keychain item, so that one copy remains.
  EXPECT_EQ(ops.read_keychain("Norva", "dci_api_key"), std::nullopt);
  EXPECT_EQ(ops.read_keychain("Norva", "other"), "x");

  ops.write_secret(ctx, "dci_base_url", "https://dci.example");
  EXPECT_EQ(ops.read_secret(ctx, "dci_base_url"), "https://dci.example");
  // A plain field goes to the runtime state as readable text and leaves no row among the vault's
  // secrets.
  EXPECT_FALSE(w.has_vault_row("dci_base_url"));
  EXPECT_EQ(w.runtime_row("dci_base_url")->value, "https://dci.example");
  ops.clear_secret(ctx, "dci_base_url");
  const auto cleared = w.runtime_row("dci_base_url");
  ASSERT_TRUE(cleared);  // the row stays, with a null value
  EXPECT_EQ(cleared->value, std::nullopt);
  EXPECT_EQ(cleared->updated_at, "2025-10-09T08:53:20.000Z");
  EXPECT_EQ(ops.read_secret(ctx, "dci_base_url"), std::nullopt);

  ops.clear_secret(ctx, "dci_api_key");
  // Clearing differs by place: a sealed field loses its row, while a plain one keeps a row with a
  // null value and the time of the clearing.
  EXPECT_FALSE(w.has_vault_row("dci_api_key"));
  ops.write_secret(ctx, "not-a-field", "m");
  EXPECT_EQ(ops.read_keychain("Norva", "not-a-field"), "m");
  EXPECT_FALSE(w.has_vault_row("not-a-field"));
}

TEST(VaultOperations, ConvertMovesInKeyOrderAndKeepsWhatItCannotConfirm) {
  MemoryKeychain keychain;
  // The names are stored out of order on purpose, so that the sorted lists in the result show the
  // order of the move.
  keychain.put("Norva", "norva-credentials",
               R"({"salesforce_client_secret":"s2","dci_api_key":"s1","dci_base_url":"p1",)"
               R"("loanspq_base_url":"p2","norva-api-key":"k"})");
  Workspace w(keychain);
  VaultOperations& ops = w.operations();
  // A copy that does not read back as written.
  runtime_state::RuntimeStateStore::open(w.state(), platform::default_env());
  // The store opened above has made the runtime_state table that the trigger needs. The trigger
  // changes the new row from "p2" to "other", so reading the copy back does not give what was
  // written.
  testing::sql(w.state(),
               "CREATE TRIGGER garble AFTER INSERT ON runtime_state WHEN NEW.key = "
               "'loanspq_base_url' BEGIN UPDATE runtime_state SET value = 'other' WHERE key = "
               "NEW.key; END;");

  const SecretMigration first = ops.convert_keychain_to_vault(w.context());
  // The JSON pins what the caller gets: the path, the two lists of moved names, and for each name
  // left behind a pair of name and reason.
  EXPECT_EQ(json::to_json(first),
            R"({"path":")" + w.state().string() +
                R"(","migratedSecrets":["dci_api_key","salesforce_client_secret"],)"
                R"("migratedPlain":["dci_base_url"],"leftInKeychain":[["loanspq_base_url",)"
                R"("the copy could not be confirmed; re-enter it, or run Convert again"]]})");
  // The keychain value is removed only after its copy has been confirmed, so "p2" is still there
  // to try again.
  EXPECT_EQ(ops.read_keychain("Norva", "loanspq_base_url"), "p2");
  EXPECT_EQ(ops.read_keychain("Norva", "norva-api-key"), "k");  // not a field: stays

  // Again on the existing vault: only what is still in the keychain is tried (and the row now
  // exists, so the garbling trigger no longer fires).
  const SecretMigration second = ops.convert_keychain_to_vault(w.context());
  EXPECT_TRUE(second.migrated_secrets.empty());
  EXPECT_EQ(second.migrated_plain, std::vector<std::string>{"loanspq_base_url"});
  EXPECT_TRUE(second.left_in_keychain.empty());
  // The second run wrote over the garbled "other" that the first one left in the row.
  EXPECT_EQ(ops.read_secret(w.context(), "loanspq_base_url"), "p2");
}

TEST(VaultOperations, ConvertReportsKeychainFailuresPerFieldAndLosesNothing) {
  MemoryKeychain keychain;
  keychain.put("Norva", "norva-credentials", R"({"dci_api_key":"s1","sync1_username":"u"})");
  Workspace w(keychain);
  VaultOperations& ops = w.operations();
  ASSERT_EQ(ops.read_keychain("Norva", "dci_api_key"), "s1");  // the store has read its item
  // The keychain takes no more writes: the values are copied but stay in the keychain too.
  keychain.fail_with(
      std::make_exception_ptr(KeychainError(KeychainErrorKind::AccessDenied, "locked")),
      KeychainOp::Write, MemoryKeychain::Item{"Norva", "norva-credentials"});
  // The failure is limited to writes of the shared credentials item, so the vault itself can still
  // be made and the values copied into it.
  const SecretMigration moved = ops.convert_keychain_to_vault(w.context());
  // A field counts as migrated only when its keychain copy is gone as well. Both fields were
  // copied, yet both are reported as left, with the reason.
  EXPECT_TRUE(moved.migrated_secrets.empty());
  ASSERT_EQ(moved.left_in_keychain.size(), 2u);
  EXPECT_EQ(moved.left_in_keychain[0],
            (std::vector<std::string>{"dci_api_key",
                                      "copied, but the keychain copy could not be removed: " +
                                          std::string(kKeychainSentence)}));
  EXPECT_EQ(ops.read_secret(w.context(), "sync1_username"), "u");
  keychain.clear_failure();
  // The item is unchanged after the failed removals, so a later conversion can take up both fields
  // again.
  EXPECT_EQ(keychain.peek("Norva", "norva-credentials"),
            R"({"dci_api_key":"s1","sync1_username":"u"})");
}

TEST(VaultOperations, StatusBeforeAndAfterTheVaultAndItsDeletion) {
  MemoryKeychain keychain;
  keychain.put("Norva", "norva-credentials", R"({"dci_api_key":"s1"})");
  Workspace w(keychain);
  VaultOperations& ops = w.operations();
  const std::string path = w.state().string();

  // The keychain still holds a field value, so keychainHasConnectorValues is true and a caller can
  // tell that there is something to convert. No wrapper is named until there is a vault.
  EXPECT_EQ(
      to_json(ops.read_vault_status(w.context())),
      R"({"supported":true,"exists":false,"path":")" + path +
          R"(","tpm":{"state":"usable"},"hardware":"login keychain","keychainHasConnectorValues":true})");
  ops.convert_keychain_to_vault(w.context());
  // The conversion has emptied the keychain of fields and the flag turns false; the wrapper that
  // protects the new vault is now named.
  EXPECT_EQ(
      to_json(ops.read_vault_status(w.context())),
      R"({"supported":true,"exists":true,"path":")" + path +
          R"(","tpm":{"state":"usable"},"wrapper":"login-keychain","hardware":"login keychain","keychainHasConnectorValues":false})");
  EXPECT_TRUE(ops.connected_store_usable(w.context()));

  EXPECT_TRUE(ops.destroy_vault(w.context()));
  EXPECT_FALSE(ops.read_vault_status(w.context()).exists);
  // The result tells whether there was a vault to destroy. A second call answers false and does
  // not throw.
  EXPECT_FALSE(ops.destroy_vault(w.context()));
  // The vault's rows are gone; reads of its fields fall back to the (now empty) keychain.
  EXPECT_EQ(ops.read_secret(w.context(), "dci_api_key"), std::nullopt);
}

TEST(VaultOperations, WithoutAWrapperFieldsHaveNowhereToGo) {
  MemoryKeychain keychain;
  keychain.put("Norva", "norva-credentials", R"({"dci_api_key":"s1"})");
  Workspace w(keychain, /*with_wrapper=*/false);
  VaultOperations& ops = w.operations();
  // The keychain flag is false although the keychain does hold dci_api_key, since no vault could
  // take it here. The raw strings use the delimiter J because the text itself contains a closing
  // bracket followed by a quote, which would end a plain one.
  EXPECT_EQ(
      to_json(ops.read_vault_status(w.context())),
      R"({"supported":false,"exists":false,"path":")" + w.state().string() +
          R"J(","tpm":{"state":"unavailable","reason":"Connected Systems is not supported on )J"
          R"J(this platform (Windows and macOS only)"},"keychainHasConnectorValues":false})J");
  // The value in the keychain is not offered: without a wrapper, reading a field gives nothing.
  EXPECT_EQ(ops.read_secret(w.context(), "dci_api_key"), std::nullopt);
  ops.clear_secret(w.context(), "dci_api_key");
  // The clearing above neither threw nor touched the keychain. The calls below, which would have
  // to store or destroy something, throw instead.
  EXPECT_EQ(ops.read_keychain("Norva", "dci_api_key"), "s1");
  const std::string unsupported =
      "Norva vault: Connected Systems is not supported on this platform (Windows and macOS only)";
  EXPECT_EQ(kit_error_of([&] { ops.write_secret(w.context(), "dci_api_key", "v"); }).what(),
            unsupported);
  EXPECT_EQ(kit_error_of([&] { ops.destroy_vault(w.context()); }).what(), unsupported);
  EXPECT_EQ(kit_error_of([&] { ops.convert_keychain_to_vault(w.context()); }).what(), unsupported);
  EXPECT_FALSE(ops.connected_store_usable(w.context()));
}

TEST(VaultOperations, WithTheKeychainUnavailableSecretsFailProbesAnswerFalseAndNoVaultIsMade) {
  platform::UnavailableKeychain keychain{std::string(platform::kNoKeychainBackend)};
  Workspace w(keychain);
  VaultOperations& ops = w.operations();
  // The name is not a field, so the read goes to the keychain and meets its failure directly.
  const sdk::SdkError read = kit_error_of([&] { ops.read_secret(w.context(), "norva-api-key"); });
  EXPECT_EQ(read.kind(), SdkErrorKind::Keychain);
  EXPECT_STREQ(read.what(), "OS keychain error: no keychain backend is available on this platform");
  // The detailed text stays in what(), while the friendly message tells the user what to do.
  EXPECT_EQ(sdk::friendly_sdk_error_message(read), kKeychainSentence);
  EXPECT_EQ(kit_error_of([&] { ops.write_keychain("Norva", "norva-api-key", "k"); }).kind(),
            SdkErrorKind::Keychain);
  // The probes answer a yes-or-no question, so they report the failure as false where reads and
  // writes throw.
  EXPECT_FALSE(ops.keychain_probe("Norva"));
  EXPECT_FALSE(ops.connected_store_usable(w.context()));

  const sdk::SdkError create = kit_error_of([&] { ops.convert_keychain_to_vault(w.context()); });
  EXPECT_EQ(sdk::friendly_sdk_error_message(create),
            "This computer has no usable login keychain, so the Norva vault cannot be created "
            "here. OS keychain error: no keychain backend is available on this platform");
  // The attempt must not leave a state file behind, or a later look could find half a vault.
  EXPECT_FALSE(std::filesystem::exists(w.state()));
  // Asking for the status does not throw either; the keychain's error is given as the reason in
  // its tpm member.
  const VaultStatusReply status = ops.read_vault_status(w.context());
  EXPECT_FALSE(status.exists);
  EXPECT_FALSE(status.keychain_has_connector_values);
  EXPECT_EQ(
      credentials::to_json(status.tpm),
      R"({"state":"unavailable","reason":"OS keychain error: no keychain backend is available on this platform"})");
}

TEST(VaultOperations, TheSealingKeyIsMadeOnceAndOnlyWhenAsked) {
  MemoryKeychain keychain;
  Workspace w(keychain);
  VaultOperations& ops = w.operations();
  // Without a vault, looking for the key simply finds nothing, while asking to make it is an
  // error, as there is nowhere to keep it.
  EXPECT_EQ(ops.sealed_values_key(w.context(), false), std::nullopt);
  EXPECT_EQ(kit_error_of([&] { ops.sealed_values_key(w.context(), true); }).what(),
            "Norva vault: no vault in " + w.state().string());

  ops.convert_keychain_to_vault(w.context());
  // Converting makes the vault but not the sealing key, which waits for the first request that
  // allows making it.
  EXPECT_EQ(ops.sealed_values_key(w.context(), false), std::nullopt);
  const auto made = ops.sealed_values_key(w.context(), true);
  ASSERT_TRUE(made);
  ASSERT_EQ(made->size(), 32u);
  // Asked without leave to make one, the call must now find the stored key; a different one could
  // not open what the first had sealed.
  const auto again = ops.sealed_values_key(w.context(), false);
  ASSERT_TRUE(again);
  EXPECT_TRUE(crypto::constant_time_equal(made->span(), again->span()));
  EXPECT_TRUE(w.has_vault_row("sealed_values_key"));
  // The key lives in the vault alone; the shared keychain item is not even created.
  EXPECT_EQ(keychain.peek("Norva", "norva-credentials"), std::nullopt);

  // A kept key of the wrong size is damaged, not replaced.
  ops.destroy_vault(w.context());
  // A fresh vault has no key row, so the short key written below is the first one it holds.
  ops.convert_keychain_to_vault(w.context());
  const std::vector<uint8_t> short_key(31, 7);
  auto vault = w.vaults().open_vault(w.state(), *ops.places().wrapper);
  ASSERT_NE(vault, nullptr);
  // The key is stored as base64 text. This one decodes to 31 bytes, one short of the 32 required.
  credentials::put_vault_secret(*vault->lock(), "sealed_values_key",
                                crypto::base64_encode(short_key));
  // Making a key is allowed here and still refused: a replacement would hide the damage and leave
  // the values sealed before unopenable.
  EXPECT_STREQ(kit_error_of([&] { ops.sealed_values_key(w.context(), true); }).what(),
               "The key that seals values is damaged");

  // No randomness, no key.
  ops.destroy_vault(w.context());
  ops.convert_keychain_to_vault(w.context());
  // Randomness is cut off only after the vault has been made, so that the failure is met while
  // making the sealing key.
  w.env().fail_random();
  EXPECT_STREQ(kit_error_of([&] { ops.sealed_values_key(w.context(), true); }).what(),
               "No randomness for a new key");
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Two processes share the vault's file and one keychain (kept in files).
TEST(VaultOperationsAcrossProcesses, TwoProcessesMakingTheSealingKeyAtOnceEndWithOneKey) {
  norva::testing::TempDir dir;
  norva::testing::FileKeychain keychain(dir.path() / "keychain");
  const VaultContext context = vault_context("Norva", dir.path());
  // The places refer to the store, the vaults and the wrapper without owning them, so each caller
  // builds its own three and keeps them alive while it works.
  auto places_in = [&](credentials::KeychainCredentialStore& store, credentials::VaultStore& vaults,
                       credentials::LoginKeychainWrapper& wrapper) {
    return CredentialPlaces{store, vaults, &wrapper, platform::default_env()};
  };
  {
    // The vault is made up front and its stores are closed at the end of this block, before the
    // children start. The race below is then over the sealing key alone.
    credentials::KeychainCredentialStore store(keychain, dir.path() / "lock",
                                               platform::default_env());
    credentials::VaultStore vaults(platform::default_env(), dir.path());
    credentials::LoginKeychainWrapper wrapper(keychain, norva::platform::default_env());
    VaultOperations(places_in(store, vaults, wrapper)).convert_keychain_to_vault(context);
  }
  // The pipe is a starting gate: each child waits in read until the parent writes, so both set off
  // at nearly the same moment.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  auto maker = [&](int index) {
    return norva::testing::start_in_child([&, index] {
      char byte;
      // The child's return value becomes its exit status: 10 means that no start byte came, 11
      // that no key was returned.
      if (::read(go[0], &byte, 1) != 1) return 10;
      // The stores are built after the gate and inside the child, so the two processes have only
      // the files in common.
      credentials::KeychainCredentialStore store(keychain, dir.path() / "lock",
                                                 platform::default_env());
      credentials::VaultStore vaults(platform::default_env(), dir.path());
      credentials::LoginKeychainWrapper wrapper(keychain, norva::platform::default_env());
      auto key =
          VaultOperations(places_in(store, vaults, wrapper)).sealed_values_key(context, true);
      if (!key) return 11;
      // Written as hex to a file named after the child, because the parent cannot see the child's
      // memory.
      std::ofstream(dir.path() / ("key" + std::to_string(index)))
          << crypto::hex_encode(key->span());
      return 0;
    });
  };
  const pid_t first = maker(1);
  const pid_t second = maker(2);
  // Two bytes in one write, and each child takes one, so both are let go together.
  ASSERT_EQ(::write(go[1], "ab", 2), 2);
  EXPECT_EQ(norva::testing::wait_for_child(first), 0);
  EXPECT_EQ(norva::testing::wait_for_child(second), 0);
  const std::string one = read_file(dir.path() / "key1");
  // A 32-byte key is 64 hex digits. The length is checked because two missing files would both
  // read as empty and compare equal.
  EXPECT_EQ(one.size(), 64u);
  EXPECT_EQ(one, read_file(dir.path() / "key2"));
}

}  // namespace
}  // namespace norva::credentials_service
