// Installing a replica into the HQ catalog.
#include "norva-catalog/src/install.hpp"

#include <fstream>

#include "norva-catalog/tests/catalog_fixture.hpp"
#include "norva-json/src/record.hpp"

namespace norva::catalog {
namespace {

class InstallTest : public testing::CatalogTest {
 protected:
  // The kind of the store error an installation of `path` throws; none when it succeeds.
  std::optional<std::string> install_fails(const std::filesystem::path& path) {
    try {
      install_catalog(hq, path);
      return std::nullopt;
    } catch (const CatalogStoreError& e) {
      EXPECT_EQ(e.kind(), CatalogStoreErrorKind::Sqlite);
      return std::string(e.what());
    }
  }
};

TEST_F(InstallTest, ReplacesEveryHqTableAndCountsTheRows) {
  run(hq,
      "INSERT INTO settings (key, value, updated_at) VALUES ('old', 'x', 't0');"
      "INSERT INTO products (product_id, product_key, label, latest_bundle_version,"
      " updated_at) VALUES ('p0', 'old', 'Old', '9', 't0');"
      "INSERT INTO feedback_events (at, kind) VALUES ('t0', 'local');");
  const auto path =
      replica("replica.db", testing::kHqRows, "UPDATE products SET latest_bundle_hash = 'h';");

  const CatalogInstallCounts counts = install_catalog(hq, path);
  EXPECT_EQ(counts, (CatalogInstallCounts{2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(json::to_json(counts),
            R"({"settings":2,"taxonomies":1,"taxonomyTerms":1,"products":1,"workflows":1,)"
            R"("institutionProductConfigs":1,"extractionSchemas":1,"reportTemplates":1,"agents":1,)"
            R"("institutionMemory":1})");

  [](CatalogStore& db) {
    EXPECT_FALSE(db.read_catalog_setting("old").has_value());
    const auto product = db.get_product_by_id("p1");
    ASSERT_TRUE(product.has_value());
    // The bundle columns of products are not copied.
    EXPECT_EQ(product->latest_bundle_hash, std::nullopt);
    EXPECT_EQ(db.list_active_recipes().size(), 1u);
    // Local tables stay as they were.
    EXPECT_EQ(db.list_feedback_events().size(), 1u);
  }(hq);
}

TEST_F(InstallTest, AMissingTableInstallsEmpty) {
  run(hq, testing::kHqRows);
  const auto path = replica("partial.db", "DROP TABLE institution_memory; DROP TABLE recipes;");
  const CatalogInstallCounts counts = install_catalog(hq, path);
  EXPECT_EQ(counts, CatalogInstallCounts{});
  [](CatalogStore& db) {
    EXPECT_EQ(db.get_institution_memory("cu1"), std::nullopt);
    EXPECT_TRUE(db.list_catalog_settings().empty());
  }(hq);
}

TEST_F(InstallTest, AFailingReplicaLeavesTheCatalogExactlyAsItWas) {
  run(hq, testing::kHqRows);
  const std::string before = dump(hq);

  // Checked by the store's connection, not by the replica's (which may have its own pragmas).
  const auto orphan_term =
      replica("orphan.db",
              "PRAGMA foreign_keys = OFF; INSERT INTO taxonomy_terms (id, taxonomy_id,"
              " label) VALUES ('t9', 'missing', 'X');");
  const auto orphan_workflow =
      replica("orphan-workflow.db",
              "PRAGMA foreign_keys = OFF; INSERT INTO workflows (workflow_id,"
              " product_id, workflow_key, label, updated_at) VALUES ('w9', 'none',"
              " 'k', 'K', 't');");
  // Two active versions of one recipe: the replica's own index is dropped to let them in.
  const auto two_active =
      replica("two-active.db",
              "DROP INDEX recipes_one_active; INSERT INTO recipes (recipe_id,"
              " institution_id, product_key, recipe_key, version, bundle_json, active,"
              " updated_at) VALUES ('r1', 'i', 'p', 'k', '1', '{}', 1, 't'), ('r2', 'i',"
              " 'p', 'k', '2', '{}', 1, 't');");
  const auto bad_utf8 =
      replica("bad-utf8.db",
              "INSERT INTO settings (key, value, updated_at) VALUES ('k', CAST(x'ff' AS"
              " TEXT), 't');");
  std::ofstream(dir.path() / "not-a-database.db") << "this is not SQLite";

  for (const auto& path :
       {orphan_term, orphan_workflow, two_active, bad_utf8, dir.path() / "not-a-database.db",
        dir.path() / "missing.db", dir.path()}) {
    const auto failure = install_fails(path);
    ASSERT_TRUE(failure.has_value()) << path;
    EXPECT_EQ(failure->rfind("storage error: ", 0), 0u) << *failure;
    EXPECT_EQ(dump(hq), before) << path;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing.db"));  // never created
}

TEST_F(InstallTest, ARelativeReplicaPathIsNeverReadAsAUri) {
  // A URI would name an empty in-memory database and so empty the catalog.
  run(hq, testing::kHqRows);
  const std::string before = dump(hq);
  EXPECT_TRUE(install_fails("file:replica?mode=memory").has_value());
  EXPECT_EQ(dump(hq), before);
}

}  // namespace
}  // namespace norva::catalog
