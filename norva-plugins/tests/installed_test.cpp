// The installed plugins' store on a real catalog file, and the names it keeps.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "norva-catalog-store/src/db.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-plugins/src/installed.hpp"
#include "norva-sqlite/tests/db_file.hpp"

namespace norva::plugins {
namespace {

// The user assistants' table as far as the plugins' step needs it ("008_plugins" adds its
// binding column).
const std::vector<sqlite::MigrationStep> kAssistantsTable = {
    {"007_user_assistants", {"CREATE TABLE user_assistants (id TEXT)"}, {}}};

// The base class supplies the file path and the query helper `texts`, and is constructed before
// the members here use them.
class InstalledPluginStoreTest : public norva::testing::DbFileTest {
 protected:
  InstalledPluginStoreTest() : DbFileTest("catalog.norvadb") {}

  static catalog::CatalogStore open_file(const std::string& path) {
    // The assistants module is listed first because the plugins' step alters user_assistants,
    // which must exist by then.
    const catalog::CatalogSchemaModule modules[] = {{"assistants", kAssistantsTable},
                                                    installed_plugin_schema_module()};
    return catalog::open_catalog_store(path, platform::default_env(), modules);
  }

  // Keep this above `store`: members are initialised in declaration order, and the store is built
  // from the open catalog's file.
  catalog::CatalogStore catalog = open_file(path);
  InstalledPluginStore store{catalog.file()};
};

PluginRow row(const std::string& key, const std::string& name) {
  return PluginRow{key, name, "1.0.0", "seal", key + ".norvapl", "signed", std::nullopt, "t"};
}

TEST_F(InstalledPluginStoreTest, RowsAreWrittenReplacedListedAndRemoved) {
  // The second column shows that the plugins' step ran on the assistants' table.
  EXPECT_EQ(texts("SELECT name FROM pragma_table_info('user_assistants') ORDER BY cid"),
            (std::vector<std::string>{"id", "plugin_key"}));
  // "beta" and "Beta" tie once case is ignored, so the key decides and a-kit precedes b-kit, the
  // reverse of the order they were written in.
  store.upsert(row("b-kit", "beta"));
  store.upsert(row("a-kit", "Beta"));
  PluginRow replaced = row("c-kit", "Alpha");
  store.upsert(replaced);
  replaced.version = "2.0.0";
  replaced.signer_key_id = "norva-1";
  // A second upsert with the same key replaces the row, so the list still holds three.
  store.upsert(replaced);

  std::vector<std::string> listed;
  for (const PluginRow& r : store.list()) listed.push_back(r.key + " " + r.version);
  // By name without regard to case, then key.
  EXPECT_EQ(listed, (std::vector<std::string>{"c-kit 2.0.0", "a-kit 1.0.0", "b-kit 1.0.0"}));
  EXPECT_EQ(store.get("c-kit")->signer_key_id, "norva-1");
  EXPECT_EQ(store.get("a-kit")->signer_key_id, std::nullopt);
  EXPECT_EQ(store.get("missing"), std::nullopt);

  // The result says whether a row was there to remove.
  EXPECT_TRUE(store.remove("a-kit"));
  EXPECT_FALSE(store.remove("a-kit"));
  EXPECT_EQ(store.list().size(), 2u);
}

TEST_F(InstalledPluginStoreTest, TextThatIsNotUtf8IsAStorageError) {
  catalog.file().with_connection([](sqlite::Connection& db) {
    // The byte c3 opens a two-byte UTF-8 sequence that never ends. The cast stores it unchecked,
    // so the fault appears only on reading. Columns count from zero, so `name` is column 1.
    db.execute_batch(
        "INSERT INTO plugins (key, name, version, sha256, path, trust, installed_at) VALUES "
        "('k', CAST(x'c3' AS TEXT), '1', 's', 'p', 'signed', 't')");
  });
  try {
    store.get("k");
    FAIL() << "read";
  } catch (const catalog::CatalogStoreError& e) {
    EXPECT_STREQ(e.what(), "storage error: invalid UTF-8 text in column 1");
  }
}

TEST(PluginFileName, IsTheLastNameComponentOfThePath) {
  // A trailing slash and "." parts are dropped before the last component is taken. A path that is
  // empty, only a root, or ends in ".." has no file name.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"/a/b/x.norvaplugin", "x.norvaplugin"},
      {"x.norvaplugin", "x.norvaplugin"},
      {"a/b/", "b"},
      {"./a", "a"},
      {"a/./", "a"},
      {"", std::nullopt},
      {"/", std::nullopt},
      {".", std::nullopt},
      {"a/..", std::nullopt},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(plugin_file_name(path), name) << path;
}

}  // namespace
}  // namespace norva::plugins
