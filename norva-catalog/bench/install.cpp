// Installing a replica of 5000 recipes and 2000 taxonomy terms into the HQ catalog, against
// bare SQLite doing the same copy natively (ATTACH, then INSERT ... SELECT per table, in one
// transaction). Both empty the tables and copy every row in each iteration.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "cmake/bench_main.hpp"
#include "norva-catalog-store/src/db.hpp"
#include "norva-catalog/src/install.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-sqlite/src/transaction.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace {

using norva::catalog::CatalogStore;

// Holds the temporary folder and the two database paths shared by both benchmarks, and fills the
// replica once on construction. The folder is declared first because the paths derive from it. The
// catalog file is not created here; the first benchmark to open it does that.
struct Files {
  norva::testing::TempDir dir;
  std::filesystem::path replica = dir.path() / "replica.db";
  std::filesystem::path catalog = dir.path() / "catalog.norvadb";

  Files() {
    CatalogStore made = norva::catalog::open_catalog_store(replica, norva::platform::default_env());
    made.file().with_connection([](norva::sqlite::Connection& db) {
      // One transaction covers all the inserts, which spares a commit per row while the replica is
      // filled.
      norva::sqlite::WriteTransaction t(db);
      // The terms below refer to this taxonomy, so it has to exist before them.
      db.execute_batch(
          "INSERT INTO taxonomies (id, name, scope, updated_at) VALUES ('tx', 'Docs',"
          " 'global', 't')");
      // Each recipe gets its own key, as the schema allows one active version per recipe and all
      // 5000 rows are active. Every bundle carries a 400-character script, so the recipes alone
      // hold at least 2 MB of text.
      for (int i = 0; i < 5000; ++i) {
        db.execute(
            "INSERT INTO recipes (recipe_id, institution_id, product_key, recipe_key, name,"
            " version, bundle_json, sha256, active, updated_at) VALUES (?1, '*ALL', '*ALL',"
            " ?2, 'Recipe', '1.0.0', ?3, 'abc', 1, 't')",
            fmt::format("r{}", i), fmt::format("k{}", i),
            fmt::format(R"({{"steps":[],"name":"Recipe {}","script":"{}"}})", i,
                        std::string(400, 'x')));
      }
      for (int i = 0; i < 2000; ++i) {
        db.execute(
            "INSERT INTO taxonomy_terms (id, taxonomy_id, label, aliases) VALUES (?1, 'tx',"
            " ?2, '[\"a\",\"b\"]')",
            fmt::format("t{}", i), fmt::format("Term {}", i));
      }
      t.commit();
    });
  }
};

Files* g_files = nullptr;  // made on first use, removed after the run

// Building on first use means a run that selects neither benchmark makes no files. Both benchmarks
// call this before their timed loop, so the filling is not measured.
Files& files() {
  if (g_files == nullptr) g_files = new Files;
  return *g_files;
}

void BM_InstallCatalog(benchmark::State& state) {
  CatalogStore catalog =
      norva::catalog::open_catalog_store(files().catalog, norva::platform::default_env());
  for (auto _ : state) {
    auto counts = norva::catalog::install_catalog(catalog, files().replica);
    benchmark::DoNotOptimize(counts);
  }
  // 7001 rows per iteration: 5000 recipes, 2000 terms and 1 taxonomy. Keep it in step with the
  // counts in Files.
  state.SetItemsProcessed(state.iterations() * 7001);
}

// The peer: SQLite copying the same tables itself.
void BM_BareSqliteInsertSelect(benchmark::State& state) {
  CatalogStore catalog =
      norva::catalog::open_catalog_store(files().catalog, norva::platform::default_env());
  // The whole loop runs inside one with_connection call, because an attached database belongs to
  // the connection that attached it. Attaching and detaching stay outside the timed loop.
  catalog.file().with_connection([&](norva::sqlite::Connection& db) {
    db.execute_batch(fmt::format("ATTACH DATABASE '{}' AS replica", files().replica.string()));
    for (auto _ : state) {
      norva::sqlite::WriteTransaction t(db);
      // Terms are deleted before their taxonomy and inserted after it, since the foreign key
      // refuses both a term without a taxonomy and the delete of a taxonomy still in use. Naming
      // the columns keeps the copy independent of their order in either file.
      db.execute_batch(
          "DELETE FROM taxonomy_terms; DELETE FROM taxonomies; DELETE FROM recipes;"
          "INSERT INTO taxonomies (id, name, scope, version, active, updated_at) SELECT id, name,"
          " scope, version, active, updated_at FROM replica.taxonomies;"
          "INSERT INTO taxonomy_terms (id, taxonomy_id, label, aliases, parent_id, category,"
          " description, sort_order, active) SELECT id, taxonomy_id, label, aliases, parent_id,"
          " category, description, sort_order, active FROM replica.taxonomy_terms;"
          "INSERT INTO recipes (recipe_id, institution_id, product_key, recipe_key, name, version,"
          " bundle_json, sha256, active, updated_at) SELECT recipe_id, institution_id,"
          " product_key, recipe_key, name, version, bundle_json, sha256, active, updated_at FROM"
          " replica.recipes;");
      t.commit();
    }
    db.execute_batch("DETACH DATABASE replica");
  });
  state.SetItemsProcessed(state.iterations() * 7001);
}

BENCHMARK(BM_InstallCatalog)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSqliteInsertSelect)->Unit(benchmark::kMillisecond);

// The initialiser registers the hook during static initialisation, before main starts. Deleting a
// null pointer does nothing, so the hook also works when no benchmark built the files.
const bool kRunSetUp = norva::bench::add_run_setup({.after_run = [] {
  delete g_files;
  g_files = nullptr;
}});

}  // namespace
