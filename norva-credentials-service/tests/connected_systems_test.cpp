/*
 * Drives the Connected Systems operations against a temporary workspace and an in-memory keychain,
 * then looks behind them at the vault rows, runtime state rows and keychain entries they leave.
 * One fixture holds the keychain, the workspace, a kit on it and the object under test. No vault
 * exists until a test makes one, so the behaviour before and after its creation can be compared.
 * Later tests change the same database from another process, another kit and another vault store,
 * to show that connections and vaults kept open do not give stale answers. The last test swaps in
 * a wrapper that can lose its key.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "norva-credentials-service/src/connected_systems.hpp"
#include "norva-credentials-service/tests/support.hpp"
#include "norva-credentials/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::credentials_service {
namespace {

using platform::MemoryKeychain;
using sdk::SdkErrorKind;
using testing::kit_error_of;
using testing::Workspace;

// The members are built in declaration order and destroyed in reverse, and each one takes
// something declared above it: the workspace takes the keychain, and the object under test takes
// the workspace's operations and a reference to the kit. Reordering them would hand a constructor
// something not yet built.
class ConnectedSystemsTest : public ::testing::Test {
 protected:
  MemoryKeychain keychain;
  Workspace w{keychain};
  std::shared_ptr<sdk::NorvaKit> kit = w.kit();
  ConnectedSystems connected{w.operations(), *kit};

  // Converting is how a vault comes into being here. The fixture's keychain starts empty, so no
  // values move, and a test that skips this call runs with no vault.
  void make_vault() { w.operations().convert_keychain_to_vault(w.context()); }
  // Runs the call, checks the kind of the error and hands back its text. The kind is an EXPECT, so
  // on a mismatch the text is still returned and compared, and both differences are reported.
  std::string connected_systems_error(auto&& call) {
    const sdk::SdkError e = kit_error_of(call);
    EXPECT_EQ(e.kind(), SdkErrorKind::ConnectedSystems);
    return e.what();
  }
};

TEST_F(ConnectedSystemsTest, KeysAreCheckedByWhatEachMethodAccepts) {
  // A fixed field is no connector setting, so it cannot be set here, but it can be cleared.
  EXPECT_EQ(connected_systems_error([] { check_connector_setting_key("dci_api_key"); }),
            "dci_api_key is not a Connected Systems field on this host");
  // The bare calls are checks too: an exception that escapes them fails the test. The same fixed
  // field that was just refused as a setting passes here as an account.
  check_connected_account("dci_api_key");
  check_connector_setting_key("sendgrid_api_key");
  EXPECT_EQ(connected_systems_error([] { check_connected_account("no_such_key"); }),
            "no_such_key is not a Connected Systems account");
}

TEST_F(ConnectedSystemsTest, AFieldNeedsTheVaultBeforeItIsWritten) {
  EXPECT_EQ(kit_error_of([&] { connected.set_connected_field("cuanswers_app_key", "k"); }).kind(),
            SdkErrorKind::VaultRequired);
  // With no vault a field is read from the keychain, so none here also shows that the refused
  // write did not fall back to storing the value there.
  EXPECT_EQ(connected.get_connected_value("cuanswers_app_key"), std::nullopt);
  make_vault();
  connected.set_connected_field("cuanswers_app_key", "k");
  EXPECT_EQ(connected.get_connected_value("cuanswers_app_key"), "k");
  // Reading the value back would not tell where it was put. The row shows that this secret field
  // went into the vault rather than the runtime state.
  EXPECT_TRUE(w.has_vault_row("cuanswers_app_key"));
}

// One field can require another to be set first. The pairs used are a sending domain with its API
// key, and a sign-in issuer with its client secret; the first of each pair is the prerequisite.
TEST_F(ConnectedSystemsTest, PrerequisitesComeFirstAndTheirChangeClearsTheirDependents) {
  make_vault();
  const std::string first = "Set the Sending domain first.";
  EXPECT_EQ(
      connected_systems_error([&] { connected.set_connected_field("sendgrid_api_key", "SG.1"); }),
      first);
  // A value of blanks is accepted without an error but does not count as set, so the dependent key
  // is refused with the same text as before.
  connected.set_connected_field("sendgrid_sending_domain", "   ");
  EXPECT_EQ(
      connected_systems_error([&] { connected.set_connected_field("sendgrid_api_key", "SG.1"); }),
      first);
  connected.set_connected_field("sendgrid_sending_domain", "mail.a.org");
  connected.set_connected_field("sendgrid_api_key", "SG.1");

  // The same domain with white space around it is no change.
  connected.set_connected_field("sendgrid_sending_domain", " mail.a.org ");
  EXPECT_EQ(connected.get_connected_value("sendgrid_api_key"), "SG.1");
  // A real change, from mail.a.org to mail.b.org, drops the key entered for the old domain while
  // the new domain itself is kept.
  connected.set_connected_field("sendgrid_sending_domain", "mail.b.org");
  EXPECT_EQ(connected.get_connected_value("sendgrid_api_key"), std::nullopt);
  EXPECT_EQ(connected.get_connected_value("sendgrid_sending_domain"), "mail.b.org");

  // Clearing the prerequisite must have the same effect as changing it, or a client secret would
  // outlive the issuer it was entered for.
  connected.set_connected_field("oidc_signin_issuer", "https://id.example");
  connected.set_connected_field("oidc_signin_client_secret", "s");
  connected.clear_connected_field("oidc_signin_issuer");
  EXPECT_EQ(connected.get_connected_value("oidc_signin_client_secret"), std::nullopt);
  EXPECT_EQ(connected.get_connected_value("oidc_signin_issuer"), std::nullopt);
}

TEST_F(ConnectedSystemsTest, TheListingShowsPlainValuesAndOnlyWhetherSecretsAreSet) {
  make_vault();
  connected.set_connected_field("cuanswers_app_key", "app-key-value");
  connected.set_connected_field("cuanswers_credit_union_id", "024");
  // Stored as blanks so that the listing can be seen to treat it as not configured: the expected
  // text below has configured false for this field and no value member.
  connected.set_connected_field("cuanswers_base_url", "   ");
  const std::string text = json::to_json(connected.list_connected_systems());
  // Searches the whole listing, so the secret would be found in whichever member it leaked into.
  EXPECT_EQ(text.find("app-key-value"), std::string::npos);

  const json::Value listing = json::parse(text);
  EXPECT_EQ(listing.find("available")->as_bool(), true);
  const auto& connectors = *listing.find("connectors")->as_array();
  // An ASSERT because the test goes on to index element 11, which exists only if there are twelve
  // connectors.
  ASSERT_EQ(connectors.size(), 12u);
  std::string cuanswers;
  // Writing the parsed value out again gives its members in alphabetical order, so this comparison
  // does not depend on the order the listing itself used. That order is checked on the original
  // text further down.
  json::Writer(cuanswers).value(connectors[11]);
  // The raw strings need the J delimiter because a label ends in a parenthesis followed by a
  // quote, which would close a plain raw string early. The dash sits in an ordinary literal
  // between them, since escapes are not processed in raw strings.
  EXPECT_EQ(
      cuanswers,
      R"J({"description":"It's Me 247 online banking )J"
      "\u2014"
      R"J( find members and read their )J"
      R"J(profiles, accounts and activity.","displayName":"CU*Answers","fields":[)J"
      R"J({"configured":true,"key":"cuanswers_app_key","label":"AppKey (TrustedSource)",)J"
      R"J("placeholder":"Issued per vendor by CU*Answers","secret":true},)J"
      R"J({"configured":true,"key":"cuanswers_credit_union_id","label":"Credit union ID (CUID)",)J"
      R"J("placeholder":"024","secret":false,"value":"024"},)J"
      R"J({"configured":false,"key":"cuanswers_base_url","label":"Base URL (optional)",)J"
      R"J("placeholder":"https://api-test.cuanswers.com/v3","secret":false}],)J"
      R"J("provider":"cuanswers","purpose":"core"})J");
  // Members in their own order, choices with `test` only where set.
  EXPECT_NE(text.find(R"("fields":[{"key":"sync1_username","label":"Username","secret":true,)"
                      R"("placeholder":"Sync1 API user","configured":false},)"),
            std::string::npos);
  EXPECT_NE(
      text.find(R"({"value":"https://previewlp.sync1systems.com","label":"Preview","test":true},)"
                R"({"value":"https://applp.sync1systems.com","label":"Production"}])"),
      std::string::npos);
}

TEST_F(ConnectedSystemsTest, ReadsForTheHostRefuseEveryNameOutsideTheFieldTable) {
  make_vault();
  // Stores a real value under the first refused name, so its refusal has to come from the check of
  // the name and not from finding nothing.
  kit->runtime_state().upsert_runtime_state_value("anthropic_api_key", "sk-provider",
                                                  "2025-01-01T00:00:00.000Z");
  for (const char* key : {"anthropic_api_key", "installId", "recipeGrants", "norva-api-key"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(connected_systems_error([&] { connected.get_connected_value(key); }),
              std::string(key) + " is not a Connected Systems account");
    EXPECT_EQ(kit_error_of([&] { connected.read_inbox_connected_value(key); }).kind(),
              SdkErrorKind::ConnectedSystems);
  }
  // The counterpart of the loop: a name that is in the field table passes the inbox's read and
  // gives its value, with no change of kit or vault.
  connected.set_connected_field("norva_inbox_url", "https://inbox.example");
  EXPECT_EQ(connected.read_inbox_connected_value("norva_inbox_url"), "https://inbox.example");
}

TEST_F(ConnectedSystemsTest, OtherKeysAreRuntimeStateOfTheKit) {
  // This test makes no vault, and the write still succeeds, because the key is not a field and so
  // the vault rule does not apply to it.
  connected.set_connected_value("inbox_cursor", "42");
  EXPECT_EQ(kit->runtime_state().get_runtime_state_value("inbox_cursor"), "42");
  connected.clear_connected_value("inbox_cursor");
  // A cleared key keeps its row with a null value. The first call finds the row and the second
  // finds no value in it; checking the second alone could not tell this from a deleted row.
  ASSERT_TRUE(kit->runtime_state().select_runtime_state_value("inbox_cursor"));
  EXPECT_EQ(kit->runtime_state().get_runtime_state_value("inbox_cursor"), std::nullopt);
}

TEST_F(ConnectedSystemsTest, ResetWipesTheVaultAndItsSealingKey) {
  // With no vault there is nothing to wipe, which is answered with false and not with an error.
  EXPECT_FALSE(connected.reset_connected_systems());
  make_vault();
  connected.set_connected_field("cuanswers_app_key", "k");
  connected.set_connected_field("cuanswers_credit_union_id", "024");
  ASSERT_TRUE(connected.sealed_values_key(true));
  EXPECT_TRUE(connected.reset_connected_systems());
  // Must pass false: with true a missing key would be made again, and the check could not show
  // that the reset removed the old one.
  EXPECT_EQ(connected.sealed_values_key(false), std::nullopt);
  EXPECT_FALSE(w.has_vault_row("cuanswers_app_key"));
  // Plain values stay in the runtime state.
  EXPECT_EQ(w.runtime_row("cuanswers_credit_union_id")->value, "024");
}

TEST_F(ConnectedSystemsTest, AKitWithoutAKeychainServiceHasNoConnectedSystems) {
  // The null option leaves this kit without a keychain service name, while the workspace and its
  // operations are the same as in the other tests.
  auto bare = w.kit(std::nullopt);
  ConnectedSystems none(w.operations(), *bare);
  const std::string unavailable = "OS keychain unavailable: no keychain service configured";
  EXPECT_EQ(kit_error_of([&] { none.list_connected_systems(); }).what(), unavailable);
  EXPECT_EQ(kit_error_of([&] { none.reset_connected_systems(); }).what(), unavailable);
  EXPECT_EQ(kit_error_of([&] { none.sealed_values_key(false); }).what(), unavailable);
  // Reading a single field differs from the calls above: it answers none instead of failing.
  EXPECT_EQ(none.get_connected_value("dci_api_key"), std::nullopt);
}

// Runs SQL on a file through the sqlite3 shell: another process.
void sql_in_another_process(const std::filesystem::path& file, const std::string& statements) {
  // The child does nothing but replace itself with the shell. If that fails, for example because
  // sqlite3 is not on the PATH, it leaves through _exit, so it neither runs the test program's
  // exit handlers nor flushes its copied output buffers, and 127 reaches the check below.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execlp("sqlite3", "sqlite3", file.c_str(), statements.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  // Waiting for the child means its statements have finished before the caller reads again. A
  // failed ASSERT returns from this helper but not from the test that called it.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "sqlite3 failed: " << statements;
}

TEST_F(ConnectedSystemsTest, ReadsThroughTheKitsKeptConnectionsSeeWhatOthersWrote) {
  make_vault();
  connected.set_connected_field("cuanswers_app_key", "k");
  connected.set_connected_field("cuanswers_credit_union_id", "024");
  // These first reads matter: they use the kit's connections before anything changes outside, so
  // that the later reads can show whether an old answer is repeated.
  EXPECT_EQ(connected.get_connected_value("cuanswers_credit_union_id"), "024");
  EXPECT_EQ(connected.get_connected_value("cuanswers_app_key"), "k");

  // A plain value another process changed or cleared.
  sql_in_another_process(w.state(),
                         "UPDATE runtime_state SET value = '025' WHERE key = "
                         "'cuanswers_credit_union_id'");
  EXPECT_EQ(connected.get_connected_value("cuanswers_credit_union_id"), "025");
  // One another kit of the same workspace wrote.
  auto other_kit = w.kit();
  ConnectedSystems(w.operations(), *other_kit)
      .set_connected_field("cuanswers_credit_union_id", "026");
  EXPECT_EQ(connected.get_connected_value("cuanswers_credit_union_id"), "026");

  // A vault another process wiped: plain values stay stored but no longer count.
  sql_in_another_process(w.state(), "DELETE FROM vault_meta; DELETE FROM vault_secrets;");
  // The row with 026 is still in the runtime state, but without a vault a field is looked up in
  // the keychain, which holds nothing here.
  EXPECT_EQ(connected.get_connected_value("cuanswers_credit_union_id"), std::nullopt);
  EXPECT_EQ(connected.get_connected_value("cuanswers_app_key"), std::nullopt);
  make_vault();
  // Nothing wrote the value again after the wipe, so getting 026 back proves that the row had
  // stayed and counts again once a vault exists.
  EXPECT_EQ(connected.get_connected_value("cuanswers_credit_union_id"), "026");

  // A vault remade elsewhere while this process held the old one open: the new one is read.
  connected.set_connected_field("cuanswers_app_key", "k2");
  EXPECT_EQ(connected.get_connected_value("cuanswers_app_key"), "k2");
  // A second store has its own registry of open vaults, so wiping and remaking the file through it
  // leaves the workspace's registry still holding the vault that sealed k2.
  credentials::VaultStore elsewhere(w.env(), w.dir());
  ASSERT_TRUE(elsewhere.wipe_vault(w.state()));
  // Built over the same keychain, so that the workspace's own wrapper can open the key of the
  // remade vault.
  credentials::LoginKeychainWrapper wrapper(keychain, w.env());
  credentials::Vault remade = elsewhere.init_vault_store(w.state(), "Norva", wrapper);
  credentials::put_vault_secret(remade, "cuanswers_app_key", "k3");
  EXPECT_EQ(connected.get_connected_value("cuanswers_app_key"), "k3");
}

// A wrapper that calls itself "norva-token": the vault is made on first use, and a key that no
// longer unwraps means another token sealed it.
class TokenWrapper final : public credentials::DekWrapper {
 public:
  // Only unwrap looks at this, so a test can first make and use a vault and then turn the key bad.
  bool lost = false;
  std::string_view name() const override { return kNorvaTokenWrapperName; }
  credentials::ProbeOutcome probe() const override { return {}; }
  std::vector<uint8_t> wrap(std::string_view, std::span<const uint8_t> dek) const override {
    // The wrapped form is a plain copy of the key, which lets unwrap return it unchanged while the
    // flag is off.
    return {dek.begin(), dek.end()};
  }
  crypto::SecretBytes unwrap(std::string_view, std::span<const uint8_t> wrapped) const override {
    if (lost) throw credentials::VaultError::key_lost("the token changed");
    return crypto::SecretBytes::copy_of(wrapped);
  }
  void forget(std::string_view) const override {}
};

TEST(ConnectedSystemsWithATokenWrapper, MakeTheVaultOnFirstUseAndNameAForeignToken) {
  MemoryKeychain keychain;
  // The credential store keeps its values as one JSON object in a single keychain entry. Placing
  // it before the workspace is used imitates a value saved before the vault existed.
  keychain.put("Norva", "norva-credentials", R"({"dci_api_key":"kc"})");
  TokenWrapper wrapper;
  Workspace w(keychain, true, &wrapper);
  auto kit = w.kit();
  ConnectedSystems connected(w.operations(), *kit);

  // The inbox's read and an opening of the sealing key make no vault.
  EXPECT_EQ(connected.read_inbox_connected_value("norva_inbox_key"), std::nullopt);
  EXPECT_EQ(connected.sealed_values_key(false), std::nullopt);
  EXPECT_FALSE(w.operations().vault_exists(w.context()));
  // Any other use of a field makes it, with the keychain's values moved in.
  EXPECT_EQ(connected.get_connected_value("dci_api_key"), "kc");
  EXPECT_TRUE(w.operations().vault_exists(w.context()));
  EXPECT_TRUE(w.has_vault_row("dci_api_key"));
  // The value was moved, not copied: after the row appears in the vault the keychain no longer has
  // it.
  EXPECT_EQ(w.operations().read_keychain("Norva", "dci_api_key"), std::nullopt);

  wrapper.lost = true;
  w.vaults().evict_vault(w.state());  // as a new process would: the key is unwrapped again
  const std::string foreign =
      "The connector credentials on this server were sealed under another Norva token and "
      "cannot be opened with this one. Reset Connected Systems (`connectedSystems.reset`) and "
      "enter them again.";
  // Each way of reaching the vault must give the same message, including the inbox's read and the
  // request that may create a sealing key, which must not make a new key in a vault it cannot
  // open. The std::function type lets the three different lambdas share one list.
  for (auto call : std::initializer_list<std::function<void()>>{
           [&] { connected.get_connected_value("dci_api_key"); },
           [&] { connected.read_inbox_connected_value("dci_api_key"); },
           [&] { connected.sealed_values_key(true); }}) {
    const sdk::SdkError e = kit_error_of(call);
    EXPECT_EQ(e.kind(), SdkErrorKind::ConnectedSystems);
    EXPECT_EQ(e.what(), foreign);
  }
  // Resetting still works while the key cannot be unwrapped. The message above tells the user to
  // do just that, so it would be a dead end otherwise.
  EXPECT_TRUE(connected.reset_connected_systems());
}

}  // namespace
}  // namespace norva::credentials_service
