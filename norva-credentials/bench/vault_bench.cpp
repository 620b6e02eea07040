// Reading and writing one vault secret beside bare SQLite doing the same statements on a plain
// table of the same shape in the same kind of file (WAL, secure_delete): what sealing and
// opening with AES-256-GCM, and the vault's checks, add to the database work.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "norva-credentials/src/vault/login_keychain.hpp"
#include "norva-credentials/src/vault/vault.hpp"
#include "norva-sqlite/src/connection.hpp"

namespace {

using namespace norva::credentials;

struct Files {
  Files() {
    std::string pattern = (std::filesystem::temp_directory_path() / "norva-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
  }
  ~Files() { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

const std::string kValue(200, 'v');

// A vault registered in a store of its own, in a fresh folder.
struct BenchVault {
  Files files;
  norva::platform::MemoryKeychain keychain;
  LoginKeychainWrapper wrapper{keychain, norva::platform::default_env()};
  VaultStore store{norva::platform::default_env(), files.dir};
  std::shared_ptr<SharedVault> shared =
      store.register_vault(store.init_vault_store(files.dir / "state.norvadb", "Bench", wrapper));
};

void VaultPutAndOpen(benchmark::State& state) {
  BenchVault bench;
  auto vault = bench.shared->lock();
  for (auto _ : state) {
    put_vault_secret(*vault, "account", kValue);
    benchmark::DoNotOptimize(open_vault_secret(*vault, "account"));
  }
}

void BareSqlitePutAndSelect(benchmark::State& state) {
  Files files;
  auto db = norva::sqlite::Connection::open((files.dir / "state.norvadb").string());
  db.execute_batch(
      "PRAGMA journal_mode = WAL; PRAGMA secure_delete = ON; CREATE TABLE plain (account TEXT NOT "
      "NULL PRIMARY KEY,nonce BLOB NOT NULL,ciphertext BLOB NOT NULL,updated_at TEXT NOT NULL);");
  std::vector<uint8_t> nonce(12, 1), bytes(kValue.size() + 16, 'v');
  uint8_t round = 0;
  for (auto _ : state) {
    // Other bytes each time, as a fresh nonce and ciphertext are: SQLite skips the commit of a
    // row rewritten unchanged.
    nonce[0] = bytes[0] = ++round;
    db.execute(
        "INSERT INTO plain (account, nonce, ciphertext, updated_at) VALUES (?1, ?2, ?3, ?4) ON "
        "CONFLICT(account) DO UPDATE SET nonce = excluded.nonce, ciphertext = excluded.ciphertext, "
        "updated_at = excluded.updated_at",
        std::string_view("account"), nonce, bytes, std::string_view("1760000000"));
    benchmark::DoNotOptimize(db.query_row(
        "SELECT nonce, ciphertext FROM plain WHERE account = ?1",
        [](const norva::sqlite::Statement& s) { return s.blob(1); }, std::string_view("account")));
  }
}

void VaultOpenSecret(benchmark::State& state) {
  BenchVault bench;
  put_vault_secret(*bench.shared->lock(), "account", kValue);
  for (auto _ : state)
    benchmark::DoNotOptimize(open_vault_secret(*bench.shared->lock(), "account"));
}

void BareSqliteSelect(benchmark::State& state) {
  Files files;
  auto db = norva::sqlite::Connection::open((files.dir / "state.norvadb").string());
  db.execute_batch(
      "PRAGMA journal_mode = WAL; CREATE TABLE plain (account TEXT NOT NULL PRIMARY KEY,nonce BLOB "
      "NOT NULL,ciphertext BLOB NOT NULL,updated_at TEXT NOT NULL);");
  db.execute("INSERT INTO plain VALUES ('account', x'00', ?1, '0')",
             std::vector<uint8_t>(kValue.size() + 16, 'v'));
  for (auto _ : state) {
    benchmark::DoNotOptimize(db.query_row(
        "SELECT nonce, ciphertext FROM plain WHERE account = ?1",
        [](const norva::sqlite::Statement& s) { return s.blob(1); }, std::string_view("account")));
  }
}

}  // namespace

BENCHMARK(VaultPutAndOpen);
BENCHMARK(BareSqlitePutAndSelect);
BENCHMARK(VaultOpenSecret);
BENCHMARK(BareSqliteSelect);
