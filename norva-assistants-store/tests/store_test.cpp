// The user assistants' store on a real catalog file.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "norva-assistants-store/src/schema.hpp"
#include "norva-assistants-store/src/store.hpp"
#include "norva-catalog-store/src/db.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-sqlite/tests/db_file.hpp"

namespace norva::chat_sessions {
namespace {

// The installed plugins' step adds the binding column between the assistants' own steps.
const std::vector<sqlite::MigrationStep> kPluginKeyColumn = {
    {"008_plugins", {"ALTER TABLE user_assistants ADD COLUMN plugin_key TEXT"}, {}}};

class UserAssistantStoreTest : public norva::testing::DbFileTest {
 protected:
  UserAssistantStoreTest() : DbFileTest("catalog.norvadb") {}

  static catalog::CatalogStore open_file(const std::string& path) {
    // The store's statements name `plugin_key`, which the assistants' own steps do not create, so
    // the file needs the second module as well before any of them can be prepared.
    const catalog::CatalogSchemaModule modules[] = {user_assistant_schema_module(),
                                                    {"plugins", kPluginKeyColumn}};
    return catalog::open_catalog_store(path, platform::default_env(), modules);
  }

  // The order of these two members matters: `path` comes from the base class, the catalog is
  // opened on it, and the store then borrows the catalog's file. Destruction runs the other way,
  // so the store goes before the file it borrows.
  catalog::CatalogStore catalog = open_file(path);
  UserAssistantStore store{catalog.file()};
};

// Sets only what these tests look at; the other texts stay empty and no notebook is pinned.
UserAssistantDraft draft(const std::string& name, std::optional<std::string> plugin = {}) {
  UserAssistantDraft d;
  d.name = name;
  d.base_agent_key = "general-assistant";
  d.plugin_key = std::move(plugin);
  return d;
}

TEST_F(UserAssistantStoreTest, RowsReadBackWithEveryColumnAndOnlyLiveOnesCount) {
  const UserAssistantRow made = store.insert("ua-1", draft("Ann", "kit"), R"({"accent":"#fff"})");
  EXPECT_EQ(made.revision, 1);
  EXPECT_EQ(made.plugin_key, "kit");
  EXPECT_EQ(made.theme_json, R"({"accent":"#fff"})");
  EXPECT_EQ(made.icon_png, std::nullopt);
  const std::optional<UserAssistantRow> icon =
      store.store_icon("ua-1", std::vector<uint8_t>{0x89, 0x50});
  EXPECT_EQ(icon->icon_png, (std::vector<uint8_t>{0x89, 0x50}));
  EXPECT_EQ(icon->revision, 2);
  EXPECT_EQ(icon->theme_json, made.theme_json);  // an icon keeps the theme

  store.insert("ua-2", draft("bob", "kit"), std::nullopt);
  store.insert("ua-3", draft("Cy"), std::nullopt);
  // ua-1 and ua-2 belong to the plugin "kit" and start on "general-assistant", so both move; ua-3
  // has no plugin and is not counted.
  EXPECT_EQ(store.rebase("kit", "image-studio"), 2);
  EXPECT_EQ(store.get("ua-2")->base_agent_key, "image-studio");
  EXPECT_TRUE(store.remove("ua-2"));
  EXPECT_FALSE(store.remove("ua-2"));
  EXPECT_EQ(store.get("ua-2"), std::nullopt);
  // An update must not bring a removed row back.
  EXPECT_EQ(store.update("ua-2", draft("Bob")), std::nullopt);

  std::vector<std::string> names;
  for (const UserAssistantRow& row : store.list()) names.push_back(row.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Ann", "Cy"}));
  // Only ua-1 is left: ua-2 is removed, and ua-3 was made without a plugin.
  EXPECT_EQ(store.list_for_plugin("kit").size(), 1u);
}

TEST_F(UserAssistantStoreTest, ChangesInOneWriteLandTogetherOrNotAtAll) {
  try {
    catalog::CatalogWrite write(catalog.file());
    UserAssistantStore joined{catalog::CatalogAccess(write)};
    joined.insert("ua-1", draft("Ann"), std::nullopt);
    // The joined store sees its own row before the write is committed.
    EXPECT_TRUE(joined.get("ua-1"));
    // Leaves the block before write.commit(), so unwinding destroys the write with its insert
    // uncommitted.
    throw std::runtime_error("half-way");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(store.get("ua-1"), std::nullopt);
  {
    // The inner block ends this write before the fixture's store reads. Using ua-1 again also
    // shows that the abandoned insert left no row, since a leftover would break the primary key.
    catalog::CatalogWrite write(catalog.file());
    UserAssistantStore joined{catalog::CatalogAccess(write)};
    joined.insert("ua-1", draft("Ann"), std::nullopt);
    joined.insert("ua-2", draft("Bea"), std::nullopt);
    write.commit();
  }
  EXPECT_EQ(store.list().size(), 2u);
}

}  // namespace
}  // namespace norva::chat_sessions
