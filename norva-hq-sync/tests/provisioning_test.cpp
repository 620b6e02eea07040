// The kit side of a sync on a real workspace against the fake HQ: what is stored of the
// provisioned secrets, the HQ status keys, and the catalog installation.
#include "norva-hq-sync/src/provisioning.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "norva-catalog-store/src/db.hpp"
#include "norva-credentials/src/sealed.hpp"
#include "norva-credentials/testing/seal.hpp"
#include "norva-crypto/src/encoding.hpp"
#include "norva-dispatch/src/router.hpp"
#include "norva-hq-sync/src/catalog_sync.hpp"
#include "norva-hq-sync/src/families/runtime.hpp"
#include "norva-hq-sync/testing/fake_hq.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/value.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sqlite/src/connection.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::hq_sync {
namespace {

using testing::FakeHq;
using testing::reply;

// A request that already carries hash-7 as its local fingerprint does not need the configuration,
// so those tests register no /config answer.
constexpr std::string_view kManifest = R"({"version":"v7","sha256":"hash-7","size_bytes":1000000})";
// The unsealed form of the answer. The value of key is stored under the name anthropic_api_key,
// and the entries of secrets keep their own names.
constexpr std::string_view kPlainKey =
    R"({"key":"sk-exec","institutionId":"inst-1","institutionName":"First CU",)"
    R"("capabilities":{"allowChatMode":true},"secrets":{"xai_api_key":"xai-1","crm_token":"t"}})";

// Members are built in the order written and destroyed in reverse. The kit opens its files inside
// dir and the client is built with env, so dir and env have to come first.
class ProvisioningTest : public ::testing::Test {
 protected:
  FakeHq hq;
  norva::testing::TempDir dir;
  // The catalog and the runtime state stay enabled, because a sync writes to both and the tests
  // read them back.
  std::shared_ptr<sdk::NorvaKit> kit = [this] {
    sdk::NorvaKitOptions o;
    o.config_dir = (dir.path() / "config").string();
    o.notebooks_dir = (dir.path() / "notebooks").string();
    o.disable_notebook_index = true;
    o.disable_context_store = true;
    return sdk::open_norva_kit(o,
                               {.operator_lines = [](std::string_view) {}, .start_logging = [] {}});
  }();
  // A fixed clock: 500000 hours after the epoch are 20833 days and 8 hours, which is 2027-01-15
  // 08:00 UTC.
  platform::ManualEnv env{std::chrono::system_clock::time_point(std::chrono::hours(500000))};
  HqClient client = build_hq_client({{}, false}, env);

  // No local fingerprint is set, which stands for an install that holds no configuration yet. The
  // temporary root lies inside the test's directory and goes away with it.
  SyncConfigRequest request() {
    SyncConfigRequest r;
    r.proxy_url = hq.base_url();
    r.norva_api_key = "tok-1";
    r.temp_root_dir = (dir.path() / "config" / "sync-temp").string();
    return r;
  }
  std::optional<std::string> state(std::string_view key) {
    return kit->runtime_state().get_runtime_state_value(key);
  }
  // The provisioned secrets as stored, opened with `token`.
  json::StringMap stored_secrets(std::string_view token = "tok-1") {
    // value() throws if nothing is stored, which fails the test at this point. The parsed record
    // stays in a local because o refers into it. Opening the blob takes both the token and the
    // tokenId that was stored beside it.
    const json::Value record = json::parse(state("provisioned_secrets_sealed").value());
    const auto& o = *record.as_object();
    const std::vector<uint8_t> blob = crypto::base64_decode(o.at("blob").as_string()->view());
    return credentials::open_sealed_v1_blob(token, o.at("tokenId").as_string()->view(), blob);
  }
  // A replica with one setting, tarred as HQ sends it.
  std::string replica_artifact() {
    const auto path = dir.path() / "replica.norvadb";
    sqlite::Connection db = sqlite::Connection::open(path.string());
    db.execute_batch(
        "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT, updated_at TEXT, updated_by "
        "TEXT); INSERT INTO settings VALUES ('greeting', 'hi', 't', 'hq');");
    // Binary mode matters: a text-mode read could change bytes of the database file on some
    // platforms.
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    return testing::make_tar({{"config/catalog.norvadb", bytes}});
  }
};

TEST_F(ProvisioningTest, PlainKeysAreKeptSealedAndNeverAsPlainRows) {
  hq.answer("/manifest", reply(200, std::string(kManifest)));
  hq.answer("/api-key", reply(200, std::string(kPlainKey)));
  SyncConfigRequest r = request();
  // Equal to the manifest's hash, so the refresh deals with the secrets alone.
  r.local_config_sha256 = "hash-7";
  const HqSyncResult result = refresh_provisioned_secrets(*kit, r, &client);
  EXPECT_TRUE(result.api_key_provisioned);
  // Neither secret may be found under its own name as readable text.
  EXPECT_EQ(state("anthropic_api_key"), std::nullopt);
  EXPECT_EQ(state("xai_api_key"), std::nullopt);
  // HQ sent these values unsealed, so the kit sealed them itself. They open with tok-1, the token
  // of the request.
  const json::StringMap secrets = stored_secrets();
  EXPECT_EQ(secrets.at("anthropic_api_key"), "sk-exec");
  EXPECT_EQ(secrets.at("xai_api_key"), "xai-1");
  EXPECT_EQ(secrets.at("crm_token"), "t");
}

TEST_F(ProvisioningTest, SealedSecretsAreStoredAsHqSealedThem) {
  // Sealed with the token that request() sends, so the kit's stored copy can be opened again
  // below.
  const std::string b64 = crypto::base64_encode(
      credentials::testing::seal_v1("tok-1", "tid-5", R"({"anthropic_api_key":"sk-sealed"})"));
  hq.answer("/manifest", reply(200, std::string(kManifest)));
  hq.answer("/api-key",
            reply(200, R"({"institutionId":"i","institutionName":"n","tokenId":"tid-5",)"
                       R"("sealedSecrets":")" +
                           b64 + R"("})"));
  SyncConfigRequest r = request();
  r.local_config_sha256 = "hash-7";
  r.sealed_secrets = true;
  refresh_provisioned_secrets(*kit, r, &client);
  // The whole record is compared, so the blob must be the very text HQ sent, under HQ's tokenId.
  EXPECT_EQ(state("provisioned_secrets_sealed"),
            R"({"format":1,"tokenId":"tid-5","blob":")" + b64 + R"("})");
  EXPECT_EQ(stored_secrets().at("anthropic_api_key"), "sk-sealed");
}

TEST_F(ProvisioningTest, SyncNowInstallsRecordsAndCleansUp) {
  hq.answer("/manifest", reply(200, std::string(kManifest)));
  hq.answer("/config", reply(200, replica_artifact()));
  hq.answer("/api-key", reply(200, std::string(kPlainKey)));
  SyncNowRequest now;
  now.request = request();
  const InstallReply installed = sync_catalog_config(*kit, now, &client);
  // install is empty when nothing was to be installed, so it is checked before it is dereferenced.
  ASSERT_TRUE(installed.install);
  ASSERT_TRUE(installed.install->installed()) << install_reply_json(installed);
  // The value exists only in the replica, which shows that its contents reached the kit's catalog.
  EXPECT_EQ(kit->catalog().read_catalog_setting("greeting")->value, "hi");
  EXPECT_TRUE(install_reply_json(installed).find(R"("install":{"counts":{"settings":1,)") !=
              std::string::npos);
  const HqSyncStatus status = read_hq_sync_status(*kit);
  EXPECT_EQ(status.config_sha256, "hash-7");
  EXPECT_EQ(status.institution_id, "inst-1");
  EXPECT_TRUE(status.has_execution_key);
  EXPECT_TRUE(status.allow_chat_mode);
  EXPECT_EQ(status.deauthorized_at, std::nullopt);
  // The result still names the downloaded replica, but the file itself has been removed after the
  // install.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(*installed.result.replica_db_path)));

  // The stored fingerprint is presented next time: nothing is downloaded again.
  const size_t configs = hq.count("/config");
  sync_catalog_config(*kit, now, &client);
  // The request carried no fingerprint this time either, so the kit supplied the stored one.
  EXPECT_EQ(hq.count("/config"), configs);

  // Withdrawn with a new configuration on offer: nothing is installed and the install loses
  // its key; the fingerprint stays that of the installed configuration.
  hq.answer("/manifest", reply(200, R"({"version":"v8","sha256":"hash-8","size_bytes":1000000})"));
  // This answer counts as a withdrawal. The 500 in the next test, whose body uses similar words,
  // does not.
  hq.answer("/api-key", reply(503, "withdrawn"));
  const InstallReply withdrawn = sync_catalog_config(*kit, now, &client);
  EXPECT_FALSE(withdrawn.install);
  const HqSyncStatus after = read_hq_sync_status(*kit);
  // Recording hash-8 here would make a later sync skip a configuration that was never installed.
  EXPECT_EQ(after.config_sha256, "hash-7");
  EXPECT_FALSE(after.has_execution_key);
  EXPECT_TRUE(after.deauthorized_at);
  // A withdrawal takes effect at once: the authorisation ends at the very moment it is withdrawn.
  EXPECT_EQ(after.deauthorized_at, after.authorization_valid_until);
  // The sealed record is gone as well, so the key is not merely flagged as missing.
  EXPECT_EQ(state("provisioned_secrets_sealed"), std::nullopt);
  // The new replica had been downloaded before the withdrawal was acted on, so its file must be
  // removed too.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(*withdrawn.result.replica_db_path)));
}

TEST_F(ProvisioningTest, AFailedProvisioningStepKeepsTheStoredKeyAndItsFlag) {
  hq.answer("/manifest", reply(200, std::string(kManifest)));
  hq.answer("/api-key", reply(200, std::string(kPlainKey)));
  SyncNowRequest now;
  now.request = request();
  // Keeps the configuration out of this test: both syncs then turn on the /api-key answer alone.
  now.request.local_config_sha256 = "hash-7";
  sync_catalog_config(*kit, now, &client);
  // Makes sure that there is a key to lose before the failing sync runs.
  ASSERT_TRUE(read_hq_sync_status(*kit).has_execution_key);

  // An error body that names the words of a withdrawal does not withdraw anything.
  hq.answer("/api-key", reply(500, "rejected; deprovisioned"));
  const InstallReply failed = sync_catalog_config(*kit, now, &client);
  // The failure is reported in the result and not thrown, so the status can still be read
  // afterwards.
  EXPECT_TRUE(failed.result.error);
  const HqSyncStatus status = read_hq_sync_status(*kit);
  EXPECT_TRUE(status.has_execution_key);
  EXPECT_EQ(status.deauthorized_at, std::nullopt);
  // The chat capability that came with the first answer does not survive the failed step, although
  // the key does.
  EXPECT_FALSE(status.allow_chat_mode);
  EXPECT_EQ(stored_secrets().at("anthropic_api_key"), "sk-exec");
}

// The authorisation's end is a runtime-state key that only a sync writes, so its passing is
// written through the kit here.
TEST_F(ProvisioningTest, IntakeReadinessSaysWhenTheAuthorisationEnded) {
  // One document type is seeded, which gives the documentTypeCount of 1 below, so the stated
  // reason is the ended authorisation.
  kit->catalog().file().with_connection([](sqlite::Connection& db) {
    db.execute_batch(
        "INSERT INTO taxonomies (id, name, scope, updated_at) VALUES ('t1', 'Types', "
        "'document_type', 't'); INSERT INTO taxonomy_terms (id, taxonomy_id, label, category) "
        "VALUES ('d1', 't1', 'paystub', 'income');");
  });
  // The end lies one day after the last successful authorisation and long in the past, so the
  // outcome does not depend on the current time.
  write_hq_sync_status(*kit, json::parse_params<RuntimeStatePatch>(
                                 R"({"lastSuccessfulAuthAt":"2020-01-01T00:00:00.000Z",)"
                                 R"("authorizationValidUntil":"2020-01-02T00:00:00.000Z"})"));
  const dispatch::FamilyTable* families[] = {&kRuntimeFamily};
  const dispatch::FacadeReply reply =
      dispatch::route_json(families, *kit, "runtime.intakeReadiness", "{}");
  ASSERT_TRUE(reply.ok());
  // lastSuccessfulSyncAt shows the value written as lastSuccessfulAuthAt. The end of the
  // authorisation appears twice, in the reason and as authorizedUntil.
  EXPECT_EQ(reply.json(),
            R"({"ready":false,"reason":"this workstation's Norva HQ authorisation ended at )"
            R"(2020-01-02T00:00:00.000Z; sync with HQ","warning":null,"lastSuccessfulSyncAt":)"
            R"("2020-01-01T00:00:00.000Z","authorizedUntil":"2020-01-02T00:00:00.000Z",)"
            R"("documentTypeCount":1})");
}

TEST_F(ProvisioningTest, StatusPatchesWriteOnlyWhatTheyCarry) {
  // The patch tells a field that is absent from one that is null: institutionName is given as
  // null, while institutionId is not mentioned.
  RuntimeStatePatch patch = json::parse_params<RuntimeStatePatch>(
      R"({"lastSyncAt":"2026-01-01T00:00:00.000Z","institutionName":null,"allowVoiceMode":true,)"
      R"("recipeGrants":["a","b"]})");
  write_hq_sync_status(*kit, patch);
  // Read back as a status, both kinds of field show as null, and flags that were not written show
  // as false.
  EXPECT_EQ(json::to_json(read_hq_sync_status(*kit)),
            R"({"lastSyncAt":"2026-01-01T00:00:00.000Z","lastSuccessfulAuthAt":null,)"
            R"("authorizationValidUntil":null,"configSha256":null,"configVersion":null,)"
            R"("institutionId":null,"institutionName":null,"lastSyncError":null,)"
            R"("deauthorizedAt":null,"hasExecutionKey":false,"allowChatMode":false,)"
            R"("allowDiagnosticRecipes":false,"allowVoiceMode":true,"allowRecipeAuthoring":false,)"
            R"("recipeGrants":["a","b"]})");
  // The stored rows show the difference: the null field was written and has a row, while the
  // absent one was left alone.
  EXPECT_TRUE(kit->runtime_state().select_runtime_state_value("institutionName").has_value());
  EXPECT_FALSE(kit->runtime_state().select_runtime_state_value("institutionId").has_value());
  // An absent flag stays unset instead of becoming false, so a patch can leave the stored flag
  // untouched.
  EXPECT_EQ(patch.allow_chat_mode, std::nullopt);
  // A value of the wrong type is refused while parsing, before anything could be written.
  EXPECT_THROW(json::parse_params<RuntimeStatePatch>(R"({"lastSyncAt":5})"), json::Error);
  // For a flag, unlike for a text field, an explicit null is read as not carried.
  EXPECT_TRUE(json::parse_params<RuntimeStatePatch>(R"({"allowChatMode":null})").allow_chat_mode ==
              std::nullopt);
}

}  // namespace
}  // namespace norva::hq_sync
