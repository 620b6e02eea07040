// Building the registry configuration of one model call (every call builds it anew), beside bare
// SQLite running the statements such a build runs on the same files (the provisioned-secrets
// record, the key settings not provisioned, in the runtime state and then the catalog, and the
// catalog's policy), on connections of its own. Two builds: with the opened provisioned secrets
// cached (an unchanged blob, the usual case) and with the cache dropped before each build (key
// derivation and decryption every time).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "norva-catalog-store/src/db.hpp"
#include "norva-credentials/testing/seal.hpp"
#include "norva-crypto/src/encoding.hpp"
#include "norva-inference-service/src/registry_config.hpp"
#include "norva-inference/src/policy.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sqlite/src/connection.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace {

using namespace norva;

constexpr std::string_view kToken = "norva-token-bench";
constexpr std::string_view kNow = "2026-01-02T03:04:05.006Z";

// A workspace whose provisioned secrets hold two keys, its runtime state two more, its catalog
// one and the policy.
struct Workspace {
  Workspace() {
    sdk::NorvaKitOptions o;
    o.config_dir = (dir.path() / "config").string();
    o.notebooks_dir = (dir.path() / "notebooks").string();
    o.disable_notebook_index = true;
    o.disable_context_store = true;
    o.norva_token = std::string(kToken);
    sdk::KitOpenHooks hooks;
    hooks.operator_lines = [](std::string_view) {};
    hooks.start_logging = [] {};
    kit = sdk::open_norva_kit(o, hooks);
    const std::string blob = crypto::base64_encode(credentials::testing::seal_v1(
        kToken, "t",
        R"({"anthropic_api_key":"sk-ant-provisioned","xai_api_key":"xai-provisioned"})"));
    runtime_state::RuntimeStateStore& state = kit->runtime_state();
    state.upsert_runtime_state_value(inference_service::kProvisionedSecretsKey,
                                     R"({"format":1,"tokenId":"t","blob":")" + blob + R"("})",
                                     kNow);
    state.upsert_runtime_state_value("nebius_api_key", "neb-stored", kNow);
    state.upsert_runtime_state_value("crusoe_api_key", "cru-stored", kNow);
    kit->catalog().file().with_connection([](sqlite::Connection& db) {
      db.execute_batch(
          "INSERT INTO settings (key, value, updated_at, updated_by) VALUES ('baseten_api_key', "
          "'bt-catalog', 't', "
          "'hq'), ('inference_policy', "
          "'{\"activeProvider\":\"xai\",\"providers\":{\"xai\":{\"enabled\":true}}}', "
          "'t', 'hq')");
    });
  }

  norva::testing::TempDir dir;
  std::shared_ptr<sdk::NorvaKit> kit;
};

void RegistryBuildCached(benchmark::State& state) {
  Workspace w;
  for (auto _ : state)
    benchmark::DoNotOptimize(inference_service::build_inference_registry(*w.kit));
}

void RegistryBuildOpeningTheSecrets(benchmark::State& state) {
  Workspace w;
  for (auto _ : state) {
    {
      const sdk::StateGuard guard(w.kit->state.lock);
      w.kit->state.provisioned_secrets = {};
    }
    benchmark::DoNotOptimize(inference_service::build_inference_registry(*w.kit));
  }
}

void BareSqliteSettingReads(benchmark::State& state) {
  Workspace w;
  sqlite::Connection runtime =
      sqlite::Connection::open((w.dir.path() / "config" / "state.norvadb").string());
  sqlite::Connection catalog =
      sqlite::Connection::open((w.dir.path() / "config" / "catalog.norvadb").string());
  auto value = [](sqlite::Connection& db, std::string_view sql, std::string_view key) {
    return db.query_row(
        sql, [](const sqlite::Statement& s) { return s.text(0); }, key);
  };
  constexpr std::string_view kState = "SELECT value FROM runtime_state WHERE key = ?1";
  constexpr std::string_view kCatalog = "SELECT value FROM settings WHERE key = ?1";
  // The statements a build runs on this workspace: the provisioned record; then, for each key
  // the provisioned secrets do not hold, the runtime state and, when that has none, the catalog;
  // last the catalog's policy.
  for (auto _ : state) {
    benchmark::DoNotOptimize(value(runtime, kState, inference_service::kProvisionedSecretsKey));
    for (std::string_view key : {"azure_foundry_api_key", "cerebras_api_key", "crusoe_api_key",
                                 "nebius_api_key", "baseten_api_key"}) {
      if (!value(runtime, kState, key)) benchmark::DoNotOptimize(value(catalog, kCatalog, key));
    }
    benchmark::DoNotOptimize(value(catalog, kCatalog, inference::kInferencePolicyKey));
  }
}

}  // namespace

BENCHMARK(RegistryBuildCached);
BENCHMARK(RegistryBuildOpeningTheSecrets);
BENCHMARK(BareSqliteSettingReads);
