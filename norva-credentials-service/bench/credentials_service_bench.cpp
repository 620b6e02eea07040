// The credentials service beside its peers, in one run:
// - reading a Connected Systems secret by the placement rule (field table, vault check, the
//   registry's identity check, the vault row) beside reading the same row from the open vault;
// - reading a plain Connected Systems value (the runtime state opened for the call) beside bare
//   SQLite reading the same row on an open connection;
// - sealing and opening a chat value ("v1:" text, Base64, the key fetched per call) beside bare
//   AES-256-GCM on the same bytes.
#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "norva-credentials-service/src/value_sealer.hpp"
#include "norva-credentials-service/src/vault_operations.hpp"
#include "norva-credentials/src/credential_store.hpp"
#include "norva-credentials/src/vault/login_keychain.hpp"
#include "norva-credentials/src/vault/vault.hpp"
#include "norva-crypto/src/aead.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/keychain.hpp"
#include "norva-sqlite/src/connection.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace {

using namespace norva;
using namespace norva::credentials_service;

// A workspace with a vault holding one sealed and one plain field.
struct BenchWorkspace {
  BenchWorkspace() {
    operations.convert_keychain_to_vault(context);
    operations.write_secret(context, "dci_api_key", std::string(200, 's'));
    operations.write_secret(context, "dci_base_url", "https://dci.example/api");
  }
  norva::testing::TempDir dir;
  platform::MemoryKeychain keychain;
  credentials::KeychainCredentialStore store{keychain, dir.path() / "lock", platform::default_env(),
                                             [](std::string_view) {}};
  credentials::VaultStore vaults{platform::default_env(), dir.path()};
  credentials::LoginKeychainWrapper wrapper{keychain, norva::platform::default_env()};
  VaultOperations operations{CredentialPlaces{store, vaults, &wrapper, platform::default_env()}};
  VaultContext context = vault_context("Bench", dir.path());
};

void PlacedSealedRead(benchmark::State& state) {
  BenchWorkspace w;
  for (auto _ : state) benchmark::DoNotOptimize(w.operations.read_secret(w.context, "dci_api_key"));
}

void VaultRowRead(benchmark::State& state) {
  BenchWorkspace w;
  auto vault = w.vaults.open_vault(w.context.vault_path, w.wrapper);
  for (auto _ : state) {
    benchmark::DoNotOptimize(credentials::open_vault_secret(*vault->lock(), "dci_api_key"));
  }
}

void PlacedPlainRead(benchmark::State& state) {
  BenchWorkspace w;
  for (auto _ : state)
    benchmark::DoNotOptimize(w.operations.read_secret(w.context, "dci_base_url"));
}

void BareSqlitePlainRead(benchmark::State& state) {
  BenchWorkspace w;
  auto db = sqlite::Connection::open(w.context.vault_path.string());
  for (auto _ : state) {
    benchmark::DoNotOptimize(db.query_row(
        "SELECT value FROM runtime_state WHERE key = ?1",
        [](const sqlite::Statement& s) { return s.text(0); }, std::string_view("dci_base_url")));
  }
}

const std::string kContext = std::string("notebook") + '\x1f' + "ssn";
const std::string kPlain = "123-45-6789";

void SealerSealAndOpen(benchmark::State& state) {
  KeyedValueSealer sealer(
      [](bool) { return std::optional<crypto::SecretBytes>(crypto::SecretBytes(32)); },
      platform::default_env());
  for (auto _ : state) {
    const std::string sealed = sealer.seal(kContext, kPlain);
    benchmark::DoNotOptimize(sealer.open(kContext, sealed));
  }
}

void BareAesGcmSealAndOpen(benchmark::State& state) {
  const crypto::SecretBytes key(32);
  std::array<uint8_t, 12> nonce{};
  for (auto _ : state) {
    platform::default_env().random_bytes(nonce);
    const auto sealed = crypto::aes256_gcm_seal(key.span(), nonce, crypto::as_bytes(kContext),
                                                crypto::as_bytes(kPlain));
    benchmark::DoNotOptimize(
        crypto::aes256_gcm_open(key.span(), nonce, crypto::as_bytes(kContext), sealed));
  }
}

}  // namespace

BENCHMARK(PlacedSealedRead);
BENCHMARK(VaultRowRead);
BENCHMARK(PlacedPlainRead);
BENCHMARK(BareSqlitePlainRead);
BENCHMARK(SealerSealAndOpen);
BENCHMARK(BareAesGcmSealAndOpen);
