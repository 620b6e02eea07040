/*
 * Runs sync_with_hq against a fake HQ server and checks which requests go out, in what order and
 * how often, and what the result says. A sync reads /manifest, fetches /config if the local hash
 * differs, then asks /api-key for the execution key. Most failures come back in the result, with a
 * standing that tells a rejected or deprovisioned installation from a passing fault. The last test
 * feeds such results to hq_sync_state_update and checks the patch for the stored state.
 */
#include "norva-hq-sync/src/sync.hpp"

#include <gtest/gtest.h>

#include "norva-hq-sync/testing/fake_hq.hpp"
#include "norva-json/src/record.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::hq_sync {
namespace {

using testing::FakeAnswer;
using testing::FakeHq;
using testing::reply;

constexpr std::string_view kSyncManifest =
    R"({"version":"v3","sha256":"abc123","size_bytes":4096})";
constexpr std::string_view kApiKey =
    R"({"key":"sk-exec","institutionId":"inst-1","institutionName":"First CU",)"
    R"("capabilities":{"allowChatMode":true,"allowRecipeAuthoring":true,"recipeGrants":["g1"]}})";

class SyncWithHq : public ::testing::Test {
 protected:
  FakeHq hq;
  norva::testing::TempDir dir;
  // Declared before client, which is built with it.
  platform::ManualEnv env;  // sleeping only moves its clocks
  // Three retry waits in milliseconds, so a request that keeps failing is sent four times. They
  // pass on the manual clock, without real waiting.
  HqClient client = build_hq_client({{5000, 15000, 45000}, true}, env);

  SyncConfigRequest request() {
    SyncConfigRequest r;
    // The blanks and the extra slashes are deliberate: the server must still see clean paths such
    // as /manifest, and the token without its blanks.
    r.proxy_url = " " + hq.base_url() + "// ";
    r.norva_api_key = " tok-1 ";
    r.temp_root_dir = (dir.path() / "sync-temp").string();
    return r;
  }
  // Lists the requests in the order they arrived, so comparing it checks the sequence as well as
  // the set.
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const auto& r : hq.requests()) out.push_back(r.path);
    return out;
  }
  // A later answer for the same path replaces the one set here, so tests call this first and then
  // override what they need.
  void serve_defaults() {
    hq.answer("/manifest", reply(200, std::string(kSyncManifest)));
    hq.answer("/api-key", reply(200, std::string(kApiKey)));
    hq.answer("/config", reply(200, testing::make_tar({{"cfg/catalog.norvadb", "DB"}})));
  }
};

TEST_F(SyncWithHq, StopsBeforeSendingWithoutAddressTokenOrAllowedAddress) {
  SyncConfigRequest r = request();
  // Address and token are both missing here, and the address is the one reported, so it is checked
  // first.
  r.proxy_url = "   ";
  r.norva_api_key.reset();
  EXPECT_EQ(sync_with_hq(r, client).error, "No proxy URL configured - set it in Settings");
  r = request();
  r.norva_api_key = "  ";
  EXPECT_EQ(sync_with_hq(r, client).error, "No Norva API key configured - set it in Settings");
  r = request();
  r.proxy_url = "http://example.org";
  EXPECT_EQ(sync_with_hq(r, client).error, std::string(HqSyncError::catalog_url().what()));
  EXPECT_TRUE(hq.requests().empty());
}

TEST_F(SyncWithHq, MatchingHashesSendTwoRequests) {
  serve_defaults();
  SyncConfigRequest r = request();
  // Equals the hash in the manifest, so the stored config is current and /config is skipped.
  r.local_config_sha256 = "abc123";
  r.sealed_secrets = true;
  const HqSyncResult result = sync_with_hq(r, client);
  EXPECT_EQ(paths(), (std::vector<std::string>{"/manifest", "/api-key"}));
  for (const auto& q : hq.requests()) EXPECT_EQ(q.token, "tok-1");
  // The wish for sealed secrets is sent with /api-key only.
  EXPECT_EQ(hq.requests()[1].secrets_format, "sealed-v1");
  EXPECT_EQ(hq.requests()[0].secrets_format, std::nullopt);
  // The execution key is left out of the JSON and can be read only from the field. The answer
  // names neither voice mode nor diagnostic recipes: the first defaults to true, the second to
  // false.
  EXPECT_EQ(json::to_json(result),
            R"({"configUpdated":false,"replicaDbPath":null,"apiKeyProvisioned":true,)"
            R"("institutionId":"inst-1","institutionName":"First CU","error":null,)"
            R"("configSha256":"abc123","configVersion":"v3","allowChatMode":true,)"
            R"("allowDiagnosticRecipes":false,"allowVoiceMode":true,"allowRecipeAuthoring":true,)"
            R"("recipeGrants":["g1"]})");
  EXPECT_EQ(result.execution_key, "sk-exec");
}

TEST_F(SyncWithHq, DownloadsWhenTheHashDiffersInAnyWay) {
  serve_defaults();
  SyncConfigRequest r = request();
  // Differs from the manifest only in letter case. The hashes are compared as exact text, so this
  // downloads again.
  r.local_config_sha256 = "ABC123";
  const HqSyncResult result = sync_with_hq(r, client);
  // The config comes before the key, so a failure that is thrown during the download prevents
  // provisioning.
  EXPECT_EQ(paths(), (std::vector<std::string>{"/manifest", "/config", "/api-key"}));
  EXPECT_TRUE(result.config_updated);
  ASSERT_TRUE(result.replica_db_path);
  EXPECT_EQ(std::filesystem::path(*result.replica_db_path).filename(), "catalog.norvadb");
  // The database lies exactly one folder below sync-temp.
  EXPECT_EQ(std::filesystem::path(*result.replica_db_path).parent_path().parent_path(),
            dir.path() / "sync-temp");
  EXPECT_EQ(result.error, std::nullopt);
}

TEST_F(SyncWithHq, AnArtifactWithoutDatabaseEndsTheSyncBeforeProvisioning) {
  serve_defaults();
  hq.answer("/config", reply(200, testing::make_tar({{"readme.txt", "x"}})));
  // A config archive without a database is thrown, unlike a failed manifest request, which is put
  // in the result while provisioning goes on.
  try {
    sync_with_hq(request(), client);
    FAIL();
  } catch (const HqSyncError& e) {
    EXPECT_EQ(e.kind(), HqSyncErrorKind::Archive);
    EXPECT_EQ(std::string(e.what()),
              "HQ config artifact error: Config artifact did not contain a .norvadb file");
  }
  EXPECT_EQ(hq.count("/api-key"), 0u);
}

TEST_F(SyncWithHq, RetriesByStatusEndpointAndDeadline) {
  const std::string rejected =
      "Config sync failed: GET /manifest failed (401): Norva API key rejected (401) on /manifest "
      "- body: no";
  // The manifest's 502 and the key endpoint's 500 are retried, giving four attempts, while a 401
  // is final at once. A 503 is final on /api-key, where it means deprovisioned. The standing
  // follows status and endpoint, not the body: a 500 that says "rejected; deprovisioned" stays
  // Unknown. The last body is 1048577 bytes, one more than the limit of 1048576.
  const struct {
    std::string name;
    std::string path;
    FakeAnswer answer;
    std::optional<uint64_t> deadline_ms;
    size_t attempts;
    std::string error;
    HqStanding standing;
  } cases[] = {
      {"502 manifest", "/manifest", reply(502, "busy"), std::nullopt, 4,
       "Config sync failed: GET /manifest failed (502): busy", HqStanding::Unknown},
      {"502 short deadline", "/manifest", reply(502, "busy"), 7000, 1,
       "Config sync failed: GET /manifest failed (502): busy", HqStanding::Unknown},
      {"401 manifest", "/manifest", reply(401, "no"), std::nullopt, 1, rejected,
       HqStanding::Rejected},
      {"503 api-key", "/api-key", reply(503, "gone"), std::nullopt, 1,
       "API key fetch failed (LLM calls will not work): GET /api-key failed (503): This "
       "institution has been deprovisioned (503 on /api-key) - body: gone",
       HqStanding::Deprovisioned},
      {"401 api-key", "/api-key", reply(401, ""), std::nullopt, 1,
       "API key fetch failed (LLM calls will not work): GET /api-key failed (401): Norva API key "
       "rejected (401 on /api-key) - body: <empty>",
       HqStanding::Rejected},
      {"500 api-key naming the words", "/api-key", reply(500, "rejected; deprovisioned"),
       std::nullopt, 4,
       "API key fetch failed (LLM calls will not work): GET /api-key failed (500): rejected; "
       "deprovisioned",
       HqStanding::Unknown},
      {"manifest over 1 MiB", "/manifest", reply(200, std::string(1048577, ' ')), 7000, 1,
       "Config sync failed: 1048577 bytes; refusing anything over 1048576", HqStanding::Unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts back the normal answers, as the case before replaced one of them.
    serve_defaults();
    hq.answer(c.path, c.answer);
    SyncConfigRequest r = request();
    // Matches the manifest, so /config is left out and the endpoint under test is the only one
    // that can fail.
    r.local_config_sha256 = "abc123";
    r.deadline_ms = c.deadline_ms;
    // The server is shared by the cases and its counts keep growing, so only the difference
    // belongs to this case.
    const size_t before = hq.count(c.path);
    const HqSyncResult result = sync_with_hq(r, client);
    EXPECT_EQ(hq.count(c.path) - before, c.attempts);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(result.standing, c.standing);
  }
}

TEST_F(SyncWithHq, NeverFollowsARedirect) {
  serve_defaults();
  FakeAnswer moved = reply(302, "moved");
  // The target is on the same server, so a followed redirect would show in the count for
  // /elsewhere.
  moved.headers = {{"Location", hq.base_url() + "/elsewhere"}};
  hq.answer("/manifest", moved);
  const HqSyncResult result = sync_with_hq(request(), client);
  EXPECT_EQ(result.error,
            "Config sync failed: GET /manifest failed (302): redirected; the Norva token does not "
            "follow redirects, so set the catalog address to where it was sent");
  EXPECT_EQ(hq.count("/elsewhere"), 0u);
  EXPECT_EQ(hq.count("/manifest"), 1u);
  EXPECT_TRUE(result.api_key_provisioned);  // provisioning still ran
}

TEST_F(SyncWithHq, ReadsTheArtifactUnderTheManifestSize) {
  serve_defaults();
  // The size announced by the manifest is the limit for the download. The tar takes 2048 bytes: a
  // 512-byte header, one 512-byte block for the two bytes of content, and 1024 zero bytes at the
  // end. That is over 1000, so it is refused.
  hq.answer("/manifest", reply(200, R"({"version":"v","sha256":"s","size_bytes":1000})"));
  const HqSyncResult result = [&] {
    SyncConfigRequest r = request();
    r.deadline_ms = 7000;
    return sync_with_hq(r, client);
  }();
  EXPECT_EQ(result.error, "Config sync failed: 2048 bytes; refusing anything over 1000");
  EXPECT_FALSE(result.config_updated);
}

TEST(SyncTimeouts, ATimedOutManifestStillProvisions) {
  FakeHq hq;
  norva::testing::TempDir dir;
  FakeAnswer slow = reply(200, std::string(kSyncManifest));
  // The answer takes 1500 ms and the request gives up after 300 ms. This test waits in real time,
  // since its client uses the default environment.
  slow.delay = std::chrono::milliseconds(1500);
  hq.answer("/manifest", slow);
  hq.answer("/api-key", reply(200, std::string(kApiKey)));
  SyncConfigRequest r;
  r.proxy_url = hq.base_url();
  r.norva_api_key = "tok";
  r.temp_root_dir = dir.path().string();
  r.timeout_ms = 300;
  r.deadline_ms = 3000;  // too short for a retry
  const HqSyncResult result = sync_with_hq(r, build_hq_client_default(platform::default_env()));
  EXPECT_EQ(result.error, "Config sync timed out - proxy may be unreachable");
  // These values come from /api-key, which answered after the manifest had timed out.
  EXPECT_TRUE(result.allow_chat_mode);
  EXPECT_EQ(result.execution_key, "sk-exec");
}

TEST(SyncStatusUpdate, FollowsTheResultsStanding) {
  using std::chrono::milliseconds;
  const auto now = std::chrono::system_clock::time_point(
      milliseconds(1767605400250));  // 2026-01-05T09:30:00.250Z
  const std::string now_text = "2026-01-05T09:30:00.250Z";

  HqSyncResult withdrawn = failed_sync_result("API key fetch failed ...");
  withdrawn.standing = HqStanding::Deprovisioned;
  withdrawn.institution_id = "i";
  // A withdrawal takes effect at once: the authorization ends at now, not 1000 ms later, and the
  // same instant is stored as the time of deauthorization.
  HqSyncStatusUpdate u = hq_sync_state_update(withdrawn, now, 1000);
  EXPECT_EQ(u.patch.deauthorized_at, PatchText(now_text));
  EXPECT_EQ(u.patch.authorization_valid_until, PatchText(now_text));
  EXPECT_EQ(u.patch.has_execution_key, false);
  // An empty optional means the patch does not touch the field, and the JSON below leaves it out.
  // patch_clear() is different: it is present and erases the stored value.
  EXPECT_EQ(u.patch.last_successful_auth_at, std::nullopt);
  EXPECT_EQ(u.patch.institution_id, PatchText("i"));
  EXPECT_EQ(u.patch.config_sha256, std::nullopt);
  // Being deprovisioned removes the stored key, whereas a failure without a verdict keeps it.
  EXPECT_EQ(u.execution_key, ExecutionKeyChange::Clear);
  EXPECT_EQ(json::to_json(u.patch),
            R"({"lastSyncAt":"2026-01-05T09:30:00.250Z",)"
            R"("authorizationValidUntil":"2026-01-05T09:30:00.250Z",)"
            R"("institutionId":"i","lastSyncError":"API key fetch failed ...",)"
            R"("deauthorizedAt":"2026-01-05T09:30:00.250Z","hasExecutionKey":false,)"
            R"("allowChatMode":false,"allowDiagnosticRecipes":false,"allowVoiceMode":false,)"
            R"("allowRecipeAuthoring":false,"recipeGrants":[]})");

  HqSyncResult ok;
  ok.execution_key = "";  // demo mode: authorised without a key
  // A negative validity is accepted and gives a time in the past: 09:30:00.250 less 1500 ms is
  // 09:29:58.750.
  u = hq_sync_state_update(ok, now, -1500);
  EXPECT_EQ(u.patch.authorization_valid_until, PatchText("2026-01-05T09:29:58.750Z"));
  EXPECT_EQ(u.patch.last_successful_auth_at, PatchText(now_text));
  EXPECT_EQ(u.patch.deauthorized_at, patch_clear());
  EXPECT_EQ(u.patch.last_sync_error, patch_clear());
  EXPECT_EQ(u.patch.has_execution_key, false);
  // The empty key is still written, replacing an older one, although has_execution_key is false.
  EXPECT_EQ(u.execution_key, ExecutionKeyChange::Set);

  // A failed /api-key step without a verdict keeps the stored key and what says it exists.
  HqSyncResult failed = failed_sync_result("API key fetch failed (LLM calls will not work): x");
  u = hq_sync_state_update(failed, now, 1000);
  EXPECT_EQ(u.patch.has_execution_key, std::nullopt);
  EXPECT_EQ(u.patch.deauthorized_at, std::nullopt);
  EXPECT_EQ(u.patch.authorization_valid_until, std::nullopt);
  EXPECT_EQ(u.execution_key, ExecutionKeyChange::Keep);

  // A validity this far out of range is refused with an error instead of being turned into a date.
  EXPECT_THROW(hq_sync_state_update(ok, now, INT64_MIN), HqSyncError);
}

}  // namespace
}  // namespace norva::hq_sync
