// Catalog settings held for a call: each key read once while the hold lives on the thread, and
// a replacement of the HQ tables read back at once.
#include <thread>

#include "norva-catalog-store/src/db.hpp"
#include "norva-catalog-store/tests/catalog_fixture.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::catalog {
namespace {

class HeldSettingsTest : public testing::CatalogFileTest {
 protected:
  CatalogStore store = open_catalog_store(path, platform::default_env());

  void write_aside(const std::string& key, const std::string& value) {
    raw().execute(
        "INSERT INTO settings (key, value, updated_at, updated_by) VALUES (?1, ?2, 't', 'hq') ON "
        "CONFLICT(key) DO UPDATE SET value = excluded.value",
        key, value);
  }
  std::optional<std::string> value(const std::string& key) {
    const std::optional<CatalogSetting> row = store.read_catalog_setting(key);
    if (!row) return std::nullopt;
    return row->value;
  }
};

TEST_F(HeldSettingsTest, AHoldAnswersEachKeyAsFirstReadUntilTheHqTablesAreReplaced) {
  write_aside("policy", "1");
  {
    const auto held = store.hold_settings();
    EXPECT_EQ(value("policy"), "1");
    EXPECT_EQ(value("absent"), std::nullopt);
    write_aside("policy", "2");
    write_aside("absent", "3");
    EXPECT_EQ(value("policy"), "1");
    EXPECT_EQ(value("absent"), std::nullopt);
    std::optional<std::string> elsewhere;
    std::thread([&] { elsewhere = value("policy"); }).join();
    EXPECT_EQ(elsewhere, "2");

    // A replica installed (from any thread) is what the hold reads next.
    sqlite::Connection replica = sqlite::Connection::open(dir.file("replica.norvadb"));
    replica.execute_batch(
        "CREATE TABLE settings (key TEXT, value TEXT, updated_at TEXT, updated_by TEXT);"
        "INSERT INTO settings VALUES ('policy', '4', 't', 'hq');");
    std::thread([&] { store.replace_hq_tables(replica); }).join();
    EXPECT_EQ(value("policy"), "4");
    EXPECT_EQ(value("absent"), std::nullopt);
    write_aside("policy", "5");
    EXPECT_EQ(value("policy"), "4");
  }
  EXPECT_EQ(value("policy"), "5");
  // The next hold reads the keys of the last one at its start.
  const auto held = store.hold_settings();
  write_aside("policy", "6");
  EXPECT_EQ(value("policy"), "5");
}

}  // namespace
}  // namespace norva::catalog
