/*
 * Drives the vault on real SQLite files: creating it beside the runtime state's tables, sealing
 * and reading secrets, refusing damaged metadata, wiping it, and sharing one file between
 * processes. A vault made by `init_vault_store` goes to `register_vault`, which enters it in that
 * VaultStore's registry; `open_vault` then answers from the registry or unwraps the vault from the
 * file. A second VaultStore has a registry of its own, so most tests use one to stand for another
 * process, and two tests fork real ones. Raw SQL plays the part of damage and foreign writes. The
 * last test covers MintLock, a lock file with a wait and an age limit.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "norva-credentials/src/error.hpp"
#include "norva-credentials/src/vault/login_keychain.hpp"
#include "norva-credentials/src/vault/mint_lock.hpp"
#include "norva-credentials/src/vault/vault.hpp"
#include "norva-credentials/tests/support.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sqlite/src/connection.hpp"

namespace {

using namespace norva::credentials;
using namespace std::chrono_literals;
using norva::platform::ManualEnv;
using norva::platform::MemoryKeychain;
using norva::testing::TempDir;

// Start of the hand-set clock. It is a whole number of seconds, so the stamps in the rows can be
// compared as plain text: created_at and updated_at read back as 1760000000.
const auto kStart = std::chrono::system_clock::time_point(std::chrono::seconds(1'760'000'000));

// One SQL statement on the file, outside the vault.
void sql(const std::filesystem::path& file, std::string_view statement) {
  // The connection is a temporary used for this one call, so the vault code meets the change in
  // the file and not through a handle of its own. The text may hold several statements parted by
  // semicolons, as the test of the moved row needs.
  norva::sqlite::Connection::open(file.string()).execute_batch(statement);
}

// googletest builds a new fixture for each test, so the folder, keychain, clock and registry are
// not shared between tests.
class VaultTest : public ::testing::Test {
 protected:
  // Runs after the member initialisers below, so `state` already names the file. The file thus
  // exists, with one runtime-state value in it, before a test makes a vault there; that value is
  // read back later to show that the vault's tables did not disturb it.
  VaultTest() {
    // The runtime-state store's own file, with its tables, as the kit opens it.
    norva::runtime_state::RuntimeStateStore::open(state, norva::platform::default_env())
        .upsert_runtime_state_value("installId", "abcdefghijklmnop", "2025-01-01T00:00:00.000Z");
  }
  // Writes the vault's tables and returns the vault by value, without entering it in the registry.
  // Tests that only need a vault on disk drop the result; the others hand it to `register_vault`
  // and keep the pointer that gives back.
  Vault create() { return store.init_vault_store(state, "Norva", wrapper); }

  // The order of these members matters: `state` is built from `dir`, `wrapper` from `keychain` and
  // `env`, and `store` from `env` and `dir`. Members are initialised in the order of declaration,
  // so moving one above what it uses would read an object that does not exist yet.
  TempDir dir;
  std::filesystem::path state = dir.path() / "state.norvadb";
  MemoryKeychain keychain;
  ManualEnv env{kStart};
  LoginKeychainWrapper wrapper{keychain, env};
  VaultStore store{env, dir.path()};
};

// Follows one vault from absence through creation, writes and reopening, and checks the raw rows
// as well as the API, so a change of the stored format fails here.
TEST_F(VaultTest, CreatesItsTablesBesideTheRuntimeStateAndKeepsSecretsSealed) {
  EXPECT_FALSE(store.vault_exists(state));
  EXPECT_EQ(store.open_vault(state, wrapper), nullptr);  // no tables: nothing, nothing written
  EXPECT_EQ(store.vault_store_status(state, &wrapper).exists, false);
  // Looks at the schema itself, because a null result from `open_vault` alone would not show
  // whether the attempt had created empty tables.
  EXPECT_FALSE(norva::sqlite::Connection::open(state.string())
                   .query_row("SELECT 1 FROM sqlite_master WHERE name = 'vault_meta'",
                              [](const auto&) { return 1; }));

  auto vault = store.register_vault(create());
  EXPECT_TRUE(store.vault_exists(state));
  {
    // `open` holds the vault's lock until this block ends; the id is read through a new `lock()`
    // further down, after the guard is gone.
    auto open = vault->lock();
    EXPECT_EQ(open->container(), "Norva::vault");
    EXPECT_EQ(open->wrapper(), "login-keychain");
    EXPECT_EQ(open->vault_id().size(), 32u);
    put_vault_secret(*open, "salesforce_client_secret", "s3cr3t-välue");
    put_vault_secret(*open, "dci_api_key", "k1");
    put_vault_secret(*open, "dci_api_key", "k2");  // replaced
    EXPECT_EQ(open_vault_secret(*open, "salesforce_client_secret"), "s3cr3t-välue");
    EXPECT_EQ(open_vault_secret(*open, "dci_api_key"), "k2");
    EXPECT_EQ(open_vault_secret(*open, "missing"), std::nullopt);
    // False means that the row was there and stayed as it was, so the next read must still give k2
    // and not k3.
    EXPECT_FALSE(put_vault_secret_if_absent(*open, "dci_api_key", "k3"));
    EXPECT_EQ(open_vault_secret(*open, "dci_api_key"), "k2");
    EXPECT_TRUE(put_vault_secret_if_absent(*open, "new", "n"));
    delete_vault_secret(*open, "new");
    delete_vault_secret(*open, "new");  // no row: still fine
    EXPECT_EQ(open_vault_secret(*open, "new"), std::nullopt);
  }

  // The rows as written: metadata in order, every value a blob; secrets sealed, never plain.
  auto file = norva::sqlite::Connection::open(state.string());
  const auto meta = file.query_rows(
      "SELECT key, typeof(value), CAST(value AS TEXT) FROM vault_meta ORDER BY rowid",
      [](const norva::sqlite::Statement& s) {
        // wrapped_dek holds binary key material that cannot be listed as expected text, so its
        // value is blanked here and only its length is checked below. The ORDER BY rowid above
        // makes the comparison cover the order of insertion too.
        return s.text(0) + "|" + s.text(1) + "|" + (s.text(0) == "wrapped_dek" ? "" : s.text(2));
      });
  // The id is not known beforehand, so the expected list takes it from the open vault; the
  // comparison then shows that the handle and the file agree.
  const std::string id = vault->lock()->vault_id();
  EXPECT_EQ(meta, (std::vector<std::string>{"schema_version|blob|1", "wrapper|blob|login-keychain",
                                            "container|blob|Norva::vault", "wrapped_dek|blob|",
                                            "created_at|blob|1760000000", "vault_id|blob|" + id}));
  EXPECT_EQ(*file.query_row("SELECT length(value) FROM vault_meta WHERE key = 'wrapped_dek'",
                            [](const auto& s) { return s.int64(0); }),
            64);
  const auto rows = file.query_rows(
      "SELECT account, length(nonce), length(ciphertext), updated_at FROM vault_secrets ORDER BY "
      "account",
      [](const norva::sqlite::Statement& s) {
        // One text per row: account, nonce length, ciphertext length, time stamp. The ciphertext
        // is 16 bytes longer than its secret: k2 gives 2 + 16 = 18, and s3cr3t-välue gives 13 + 16
        // = 29, since ä takes two bytes in UTF-8.
        return s.text(0) + "|" + std::to_string(s.int64(1)) + "|" + std::to_string(s.int64(2)) +
               "|" + s.text(3);
      });
  EXPECT_EQ(rows, (std::vector<std::string>{"dci_api_key|12|18|1760000000",
                                            "salesforce_client_secret|12|29|1760000000"}));
  // The runtime-state store keeps working on the same file.
  EXPECT_EQ(norva::runtime_state::RuntimeStateStore::open(state, norva::platform::default_env())
                .get_runtime_state_value("installId"),
            "abcdefghijklmnop");

  // A second open is the registry's vault: no keychain access, the same object.
  const int reads = keychain.reads();
  // Compares pointers, not contents: the caller must get the very object registered above. The
  // unchanged read counter then shows that no wrapping key was fetched for it.
  EXPECT_EQ(store.open_vault(state, wrapper), vault);
  EXPECT_EQ(keychain.reads(), reads);
  // Another store (another process) unwraps the same vault from the file.
  VaultStore other(env, dir.path());
  auto reopened = other.open_vault(state, wrapper);
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(open_vault_secret(*reopened->lock(), "salesforce_client_secret"), "s3cr3t-välue");

  const VaultStoreStatus status = store.vault_store_status(state, &wrapper);
  EXPECT_TRUE(status.probe.ok());
  EXPECT_EQ(status.stored_wrapper, "login-keychain");
  EXPECT_TRUE(status.supported && status.exists);
  // A null wrapper stands for a platform without a key store. The status call reports that as a
  // probe failure with its text and does not throw.
  const VaultStoreStatus unsupported = store.vault_store_status(state, nullptr);
  EXPECT_EQ(unsupported.probe.failure,
            "Connected Systems is not supported on this platform (Windows and macOS only)");
  EXPECT_FALSE(unsupported.supported);
}

// Wiping removes the vault from the file but not its wrapping key from the keychain. The key is
// stored per container, so a later vault of the same container finds it again.
TEST_F(VaultTest, CreationRefusesAnExistingVaultAndWipeKeepsTheWrappingKey) {
  store.register_vault(create());
  const std::string key = *keychain.peek("Norva::vault", kWrappingKeyAccount);
  // Snapshots of the counters, taken after the first creation, so that any keychain access by the
  // refused second one would show as a difference.
  const int reads = keychain.reads(), writes = keychain.writes();
  const VaultError exists = norva::testing::vault_error_of([&] { (void)create(); });
  EXPECT_EQ(exists.kind(), VaultErrorKind::AlreadyExists);
  EXPECT_EQ(exists.what(), "a vault already exists in " + state.string());
  EXPECT_EQ(keychain.reads(), reads);  // refused before the keychain was asked anything
  EXPECT_EQ(keychain.writes(), writes);

  EXPECT_TRUE(store.wipe_vault(state));
  EXPECT_FALSE(store.vault_exists(state));
  // The vault was registered before the wipe, so a null here also shows that the registry does not
  // go on answering with a vault the file no longer holds.
  EXPECT_EQ(store.open_vault(state, wrapper), nullptr);
  EXPECT_FALSE(store.wipe_vault(state));  // nothing left to wipe
  // A new vault of the same container reuses the wrapping key.
  store.register_vault(create());
  EXPECT_EQ(keychain.peek("Norva::vault", kWrappingKeyAccount), key);

  // A path that is not a file: false, and nothing is created.
  EXPECT_FALSE(store.wipe_vault(dir.path() / "absent.norvadb"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "absent.norvadb"));
  // An existing path can be unsuitable too: a folder gives false like an absent file, not an
  // exception.
  EXPECT_FALSE(store.wipe_vault(dir.path()));
}

// Creation is made to fail at three points: the probe of the key store, the keychain read after
// it, and the making of the parent folder. The error differs each time, and after the keychain
// read the file is checked for leftover tables.
TEST_F(VaultTest, CreationFailuresLeaveNoVault) {
  keychain.fail_with(std::make_exception_ptr(
      norva::platform::KeychainError(norva::platform::KeychainErrorKind::Platform, "no keychain")));
  const VaultError unusable = norva::testing::vault_error_of([&] { (void)create(); });
  EXPECT_EQ(unusable.what(),
            std::string("no usable wrapping-key store: OS keychain error: no keychain"));
  keychain.clear_failure();
  // The wrapper fails after its probe: the file is unchanged.
  keychain.fail_with(std::make_exception_ptr(norva::platform::KeychainError(
                         norva::platform::KeychainErrorKind::AccessDenied, "locked")),
                     norva::platform::KeychainOp::Read);
  // The failure is now limited to reads, so the probe passes and the error comes from the
  // wrapper's later work. Its kind is Tpm even though the wrapper here is the login keychain;
  // callers that branch on the kind must expect that.
  EXPECT_EQ(norva::testing::vault_error_of([&] { (void)create(); }).kind(), VaultErrorKind::Tpm);
  EXPECT_FALSE(store.vault_exists(state));
  EXPECT_FALSE(norva::sqlite::Connection::open(state.string())
                   .query_row("SELECT 1 FROM sqlite_master WHERE name = 'vault_meta'",
                              [](const auto&) { return 1; }));
  // A parent folder that cannot be made is the Io error.
  keychain.clear_failure();
  // SQLite makes `blocker` a regular file, so no folder of that name can be created and the state
  // file below it has no possible parent.
  sql(dir.path() / "blocker", "CREATE TABLE t (x)");
  EXPECT_EQ(norva::testing::vault_error_of([&] {
              (void)store.init_vault_store(dir.path() / "blocker" / "state.norvadb", "Norva",
                                           wrapper);
            }).kind(),
            VaultErrorKind::Io);
}

// Each case damages one metadata row of a newly made vault and expects an exact kind and text.
// Most damage is Corrupt, while another wrapper name and a key that does not unwrap have kinds of
// their own.
TEST_F(VaultTest, MetadataThatDoesNotFitIsRefusedWithItsText) {
  struct Case {
    const char* statement;
    VaultErrorKind kind;
    std::string message;
  };
  // In the last case byte 21 of the blob becomes 00, or 01 if it was 00 already, so it differs
  // whatever was stored, and the length stays the same. The `||` operator yields text in SQLite,
  // hence the cast back to a blob.
  const Case cases[] = {
      {"UPDATE vault_meta SET value = CAST('2' AS BLOB) WHERE key = 'schema_version'",
       VaultErrorKind::Corrupt,
       "vault tables are not readable: schema_version 2 (this build reads 1)"},
      {"UPDATE vault_meta SET value = CAST('tpm' AS BLOB) WHERE key = 'wrapper'",
       VaultErrorKind::WrapperMismatch,
       "vault was created with the `tpm` wrapper but this build uses `login-keychain`"},
      {"DELETE FROM vault_meta WHERE key = 'wrapper'", VaultErrorKind::Corrupt,
       "vault tables are not readable: missing wrapper"},
      {"DELETE FROM vault_meta WHERE key = 'container'", VaultErrorKind::Corrupt,
       "vault tables are not readable: missing container"},
      {"DELETE FROM vault_meta WHERE key = 'wrapped_dek'", VaultErrorKind::Corrupt,
       "vault tables are not readable: missing wrapped_dek"},
      {"UPDATE vault_meta SET value = X'ff' WHERE key = 'container'", VaultErrorKind::Corrupt,
       "vault tables are not readable: meta `container` is not UTF-8"},
      // A tampered "SLK1" blob: one byte of its ciphertext changed.
      {"UPDATE vault_meta SET value = CAST(substr(value, 1, 20) || CASE WHEN substr(value, 21, 1) "
       "= X'00' THEN X'01' ELSE X'00' END || substr(value, 22) AS BLOB) WHERE key = 'wrapped_dek'",
       VaultErrorKind::KeyLost,
       "the vault's key is gone: the keychain wrapping key for `Norva::vault` does not open this "
       "vault's DEK"},
  };
  for (const Case& c : cases) {
    // Creation refuses an existing vault, so the one from the previous case has to go first. In
    // the first round there is none and the false result is ignored.
    store.wipe_vault(state);
    (void)create();
    sql(state, c.statement);
    VaultStore fresh(env, dir.path());  // another process: nothing in its registry
    // `open_vault` must go through the metadata here, because `fresh` has no registered vault to
    // answer with.
    const VaultError e =
        norva::testing::vault_error_of([&] { (void)fresh.open_vault(state, wrapper); });
    EXPECT_EQ(e.kind(), c.kind) << c.statement;
    EXPECT_EQ(e.what(), c.message) << c.statement;
  }
}

TEST_F(VaultTest, ARowMovedToAnotherAccountDoesNotOpen) {
  auto vault = store.register_vault(create());
  put_vault_secret(*vault->lock(), "a", "value of a");
  put_vault_secret(*vault->lock(), "c", "value of c");
  // Row b is an exact copy of a's nonce and ciphertext, so only the account name can make it fail.
  // Row c keeps its ciphertext but gets a nonce of two bytes instead of twelve.
  sql(state,
      "INSERT INTO vault_secrets SELECT 'b', nonce, ciphertext, updated_at FROM vault_secrets "
      "WHERE "
      "account = 'a'; UPDATE vault_secrets SET nonce = X'0102' WHERE account = 'c'");
  // `vault_error_of` catches VaultError alone. Any other exception, such as one about a wrong
  // nonce size, would escape it and fail the test, so both kinds of damage have to arrive as
  // Unsealable.
  const VaultError moved =
      norva::testing::vault_error_of([&] { (void)open_vault_secret(*vault->lock(), "b"); });
  EXPECT_EQ(moved.kind(), VaultErrorKind::Unsealable);
  EXPECT_EQ(moved.what(), std::string("stored value for `b` failed authentication"));
  EXPECT_EQ(
      norva::testing::vault_error_of([&] { (void)open_vault_secret(*vault->lock(), "c"); }).kind(),
      VaultErrorKind::Unsealable);                                  // a nonce of two bytes
  EXPECT_EQ(open_vault_secret(*vault->lock(), "a"), "value of a");  // the others stay readable
}

// A handle without an id cannot be compared with the file's id. `open_vault` therefore keeps it,
// and the protection moves to the conditional write, which adds a row only while the file has no
// id either.
TEST_F(VaultTest, AVaultWithoutAnIdWritesOnlyWhileTheFileHasNone) {
  (void)create();
  sql(state, "DELETE FROM vault_meta WHERE key = 'vault_id'");  // a vault from before ids
  auto vault = store.open_vault(state, wrapper);
  ASSERT_NE(vault, nullptr);
  EXPECT_EQ(vault->lock()->vault_id(), "");
  EXPECT_TRUE(put_vault_secret_if_absent(*vault->lock(), "a", "1"));
  // Without an id of its own the registry's entry is kept whatever the file says...
  sql(state, "INSERT INTO vault_meta VALUES ('vault_id', CAST('0123' AS BLOB))");
  EXPECT_EQ(store.open_vault(state, wrapper), vault);
  // ...but it adds no row once the file holds a vault with an id.
  EXPECT_FALSE(put_vault_secret_if_absent(*vault->lock(), "b", "2"));
  // Checks the table itself: the false above must mean that nothing was written, not just that the
  // call reported a refusal.
  EXPECT_EQ(open_vault_secret(*vault->lock(), "b"), std::nullopt);
}

// `registered_vault_secret` answers only from a vault this store has already opened, and only
// while the file still names that vault. The test walks through the ways in which this stops being
// true: never opened, wiped, or replaced by a vault with another id.
TEST_F(VaultTest, TheRegisteredVaultIsAnsweredWhileTheFileHoldsItAndNothingIsUnwrapped) {
  VaultPresence presence(state);
  // The runtime state's file without the vault's tables holds none.
  EXPECT_FALSE(presence.vault_exists());
  // The result is an optional within an optional, and comparing with std::nullopt tests the outer
  // one: there is no vault at hand to ask, which differs from a vault that lacks the secret.
  EXPECT_EQ(store.registered_vault_secret(presence, "a"), std::nullopt);

  VaultStore elsewhere(env, dir.path());  // another process
  (void)elsewhere.register_vault(elsewhere.init_vault_store(state, "Norva", wrapper));
  EXPECT_TRUE(presence.vault_exists());
  EXPECT_EQ(store.registered_vault_secret(presence, "a"), std::nullopt);  // not opened here yet
  const auto vault = store.open_vault(state, wrapper, &presence);
  ASSERT_NE(vault, nullptr);
  EXPECT_EQ(store.open_vault(state, wrapper, &presence), vault);
  EXPECT_EQ(store.open_vault(state, wrapper), vault);
  // The presence reads the id from the file and the handle carries its own; the two must match for
  // the registered vault to be used.
  EXPECT_EQ(presence.held_vault().vault_id, vault->lock()->vault_id());
  // Its values, read with the vault's presence in one go.
  using AtHand = std::optional<std::optional<std::string>>;
  put_vault_secret(*vault->lock(), "a", "value of a");
  put_vault_secret(*vault->lock(), "c", "value of c");
  EXPECT_EQ(store.registered_vault_secret(presence, "a"), AtHand("value of a"));
  // The outer optional is set and the inner one empty: the vault was asked and has no row b. The
  // caller needs no slower way to find that out.
  EXPECT_EQ(store.registered_vault_secret(presence, "b"), AtHand(std::optional<std::string>()));
  sql(state, "UPDATE vault_secrets SET nonce = X'0102' WHERE account = 'c'");
  // A damaged row is an error, not an absent value; answering with an empty optional would make
  // damage look like a secret that was never stored.
  EXPECT_EQ(norva::testing::vault_error_of([&] {
              (void)store.registered_vault_secret(presence, "c");
            }).kind(),
            VaultErrorKind::Unsealable);
  VaultStore unopened(env, dir.path());
  EXPECT_EQ(unopened.registered_vault_secret(presence, "a"), std::nullopt);

  // Wiped and made again elsewhere: the file names another vault, so the entry is dropped.
  (void)elsewhere.wipe_vault(state);
  (void)elsewhere.register_vault(elsewhere.init_vault_store(state, "Norva", wrapper));
  // Here a vault does exist in the file, so a check for existence alone would not do: it is the
  // changed id that rules out the old entry.
  EXPECT_EQ(store.registered_vault_secret(presence, "a"), std::nullopt);
  ASSERT_TRUE(elsewhere.wipe_vault(state));
  EXPECT_EQ(store.registered_vault_secret(presence, "a"), std::nullopt);
  EXPECT_EQ(store.open_vault(state, wrapper, &presence), nullptr);
  EXPECT_FALSE(presence.held_vault().exists);
  (void)elsewhere.register_vault(elsewhere.init_vault_store(state, "Norva", wrapper));
  EXPECT_NE(store.open_vault(state, wrapper), nullptr);  // re-registered on the file's path
  ASSERT_TRUE(elsewhere.wipe_vault(state));
  (void)elsewhere.register_vault(elsewhere.init_vault_store(state, "Norva", wrapper));
  // The same replacement again, now with a vault that was opened without a presence: the entry
  // must be matched against the file's id in that case too.
  EXPECT_EQ(store.registered_vault_secret(presence, "a"), std::nullopt);
}

// `held_value` tells three outcomes apart in one query: no vault (outer optional empty), a vault
// but no value (inner empty), and a value.
TEST_F(VaultTest, AValueOfAnotherTableIsReadWithTheVaultsPresenceInOneQuery) {
  const std::string query = presence_and_value_query(norva::runtime_state::kValueQuery);
  using Held = std::optional<std::optional<std::string>>;
  const Held none;
  // The explicit inner optional is needed: it makes the outer one set but holding nothing, while a
  // default-built Held, as in `none`, is empty on the outside.
  const Held no_value{std::optional<std::string>()};
  VaultPresence missing(dir.path() / "missing.norvadb");
  EXPECT_EQ(missing.held_value(query, "installId"), none);
  VaultPresence presence(state);
  // installId is in the table already, yet the answer is none: without a vault the value is not
  // given out, whatever the other table holds.
  EXPECT_EQ(presence.held_value(query, "installId"), none);  // no vault's tables: no vault

  (void)create();
  sql(state, "INSERT INTO runtime_state VALUES ('cleared', NULL, '2025-01-01T00:00:00.000Z')");
  // A row whose value is NULL and a key without a row give the same result, so a caller cannot
  // tell them apart by this query.
  const struct {
    std::string_view key;
    Held held;
  } cases[] = {
      {"installId", Held("abcdefghijklmnop")},
      {"cleared", no_value},
      {"absent", no_value},
  };
  for (const auto& c : cases) EXPECT_EQ(presence.held_value(query, c.key), c.held) << c.key;

  // A value written elsewhere is seen at the next read, and a wiped vault holds none.
  sql(state, "UPDATE runtime_state SET value = 'qrstuvwxyz234567' WHERE key = 'installId'");
  EXPECT_EQ(presence.held_value(query, "installId"), Held("qrstuvwxyz234567"));
  ASSERT_TRUE(VaultStore(env, dir.path()).wipe_vault(state));
  EXPECT_EQ(presence.held_value(query, "installId"), none);

  // A vault's file without the other table does not read: none, for the long way.
  TempDir other;
  // This file is first made by `init_vault_store`, so it has the vault's tables but no
  // runtime_state table for the query to read.
  const auto alone = other.path() / "state.norvadb";
  (void)store.init_vault_store(alone, "Norva", wrapper);
  EXPECT_EQ(VaultPresence(alone).held_value(query, "installId"), none);
}

// Two processes share one keychain (kept in files) and one state file.
TEST(VaultAcrossProcesses, AWipeAndRecreateElsewhereIsSeenAndTheStaleVaultWritesNothing) {
  TempDir dir;
  const auto state = dir.path() / "state.norvadb";
  norva::runtime_state::RuntimeStateStore::open(state, norva::platform::default_env());
  norva::testing::FileKeychain keychain(dir.path() / "keychain");
  LoginKeychainWrapper wrapper(keychain, norva::platform::default_env());
  VaultStore store(norva::platform::default_env(), dir.path());
  auto first = store.register_vault(store.init_vault_store(state, "Norva", wrapper));
  put_vault_secret(*first->lock(), "a", "one");

  // The child is a fork with its own copy of `store` and `first`, so what it does reaches the
  // parent only through the state file and the keychain folder. Its return code names the step
  // that failed: 1 for opening and reading, 2 for the wipe.
  const int child = norva::testing::run_in_child([&] {
    VaultStore mine(norva::platform::default_env(), dir.path());
    auto seen = mine.open_vault(state, wrapper);
    if (!seen || open_vault_secret(*seen->lock(), "a") != "one") return 1;
    if (!mine.wipe_vault(state)) return 2;
    auto second = mine.register_vault(mine.init_vault_store(state, "Norva", wrapper));
    put_vault_secret(*second->lock(), "b", "two");
    return 0;
  });
  ASSERT_EQ(child, 0);

  // The registry's entry holds another vault id than the file: it is evicted and the new
  // vault opened (with the same wrapping key).
  auto now = store.open_vault(state, wrapper);
  ASSERT_NE(now, nullptr);
  // `first` is still held here, so the old object is alive and its address cannot have been
  // reused; a different pointer really means a different vault object.
  EXPECT_NE(now, first);
  EXPECT_EQ(open_vault_secret(*now->lock(), "b"), "two");
  EXPECT_EQ(open_vault_secret(*now->lock(), "a"), std::nullopt);
  // The stale handle cannot add a row to the vault that replaced it.
  EXPECT_FALSE(put_vault_secret_if_absent(*first->lock(), "c", "stale"));
  EXPECT_EQ(open_vault_secret(*now->lock(), "c"), std::nullopt);
  // The same account through the current handle succeeds, which shows that the refusal above was
  // due to the stale handle and not to the name or the file.
  EXPECT_TRUE(put_vault_secret_if_absent(*now->lock(), "c", "fresh"));
}

TEST(VaultAcrossProcesses, OfTwoCreatorsAtOnceOneWinsAndTheOtherFindsItsVault) {
  TempDir dir;
  const auto state = dir.path() / "state.norvadb";
  norva::runtime_state::RuntimeStateStore::open(state, norva::platform::default_env());
  norva::testing::FileKeychain keychain(dir.path() / "keychain");
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  // The body of both children. Each waits for its start byte and then builds its own wrapper and
  // store, so the two meet only in the files. It returns 0 for a created vault, 1 for
  // AlreadyExists, 2 for another VaultError and 10 if no byte came.
  auto creator = [&] {
    char byte;
    if (::read(go[0], &byte, 1) != 1) return 10;
    LoginKeychainWrapper wrapper(keychain, norva::platform::default_env());
    VaultStore mine(norva::platform::default_env(), dir.path());
    try {
      auto vault = mine.register_vault(mine.init_vault_store(state, "Norva", wrapper));
      put_vault_secret(*vault->lock(), "k", "v");
      return 0;
    } catch (const VaultError& e) {
      return e.kind() == VaultErrorKind::AlreadyExists ? 1 : 2;
    }
  };
  const pid_t a = norva::testing::start_in_child(creator);
  const pid_t b = norva::testing::start_in_child(creator);
  // Both children are already started and block in read(); two bytes let each take one, which
  // brings their creation attempts close together.
  ASSERT_EQ(::write(go[1], "xx", 2), 2);
  const int codes = norva::testing::wait_for_child(a) + norva::testing::wait_for_child(b);
  ::close(go[0]);
  ::close(go[1]);
  // With the codes above only 0 + 1 adds up to 1: two winners would give 0, two refusals 2, and a
  // missed start byte at least 10.
  EXPECT_EQ(codes, 1);  // one created (0), one was refused (1)
  LoginKeychainWrapper wrapper(keychain, norva::platform::default_env());
  VaultStore store(norva::platform::default_env(), dir.path());
  auto vault = store.open_vault(state, wrapper);
  ASSERT_NE(vault, nullptr);
  EXPECT_EQ(open_vault_secret(*vault->lock(), "k"), "v");
}

TEST(MintLock, NamedByTheContainerHeldByTokenAndWaitedOut) {
  TempDir dir;
  // The fixed parts make 22 characters and the container adds 16 whatever its length, so the name
  // has 38. The next check shows that another container gets another file.
  EXPECT_EQ(mint_lock_file_name("Norva::vault").size(),
            std::string("norva-vault-mint-.lock").size() + 16);
  EXPECT_NE(mint_lock_file_name("Norva::vault"), mint_lock_file_name("Other::vault"));

  ManualEnv env(kStart);
  const std::filesystem::path file = dir.path() / mint_lock_file_name("Norva::vault");
  {
    MintLock lock(dir.path(), "Norva::vault", env);
    EXPECT_TRUE(lock.held());
    EXPECT_EQ(lock.file(), file);
    EXPECT_EQ(std::filesystem::file_size(file), 32u);
  }
  EXPECT_FALSE(std::filesystem::exists(file));  // released

  // Leaves a lock file of another holder, dated `age` before kStart. The stream is a temporary and
  // closes at the end of its statement, before utimensat sets the date; a later write would
  // replace that date with the real time.
  auto plant = [&](std::chrono::seconds age) {
    std::ofstream(file) << "another holder's token\n";
    const auto when = std::chrono::system_clock::to_time_t(kStart - age);
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  };
  // 301 s old: stale, removed, taken at once.
  plant(301s);
  {
    MintLock lock(dir.path(), "Norva::vault", env);
    EXPECT_TRUE(lock.held());
    EXPECT_EQ(env.slept(), 0ns);
  }
  // 10 s old: waited for in 50 ms steps for 30 s, then creation goes on without it, and the
  // other holder's file is left alone.
  plant(10s);
  {
    MintLock lock(dir.path(), "Norva::vault", env);
    EXPECT_FALSE(lock.held());
    EXPECT_GE(env.slept(), 30s);
    // The wait is 600 steps of 50 ms; the upper bound leaves room for one step more but not for
    // two.
    EXPECT_LT(env.slept(), 30s + 100ms);
  }
  EXPECT_TRUE(std::filesystem::exists(file));
  // Dated in the future: stale as well.
  plant(-60s);
  // Minus 60 s dates the file 60 s after kStart, which is still ahead of the clock if the wait of
  // about 30 s above has moved it. This lock has no block of its own: it is destroyed before `env`
  // and `dir`, which were declared earlier.
  MintLock lock(dir.path(), "Norva::vault", env);
  EXPECT_TRUE(lock.held());
}

}  // namespace
