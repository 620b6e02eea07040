/*
 * Exercises the index's statements on a freshly opened index: folders and their order, filing,
 * preferences and trash, registration, product ids and the listing cache. Each case writes through
 * the public methods and reads back through them, turning to a side connection for columns that
 * the methods don't return or values that they would not write. Times come from a clock that the
 * case moves by hand, so a stored time tells which call wrote it.
 */
#include <regex>

#include "norva-notebook-index/tests/index_fixture.hpp"

namespace norva::notebook_index {
namespace {

using testing::IndexTest;

// SetUp opens the index before each case, and since the temporary folder belongs to the fixture
// object, no rows carry over from one case to the next.
class IndexStatementsTest : public IndexTest {
 protected:
  void SetUp() override { open(); }
  NotebookIndex& idx() { return *index; }

  // A missing folder is reported as a failure and gives -1, which no folder in these cases has, so
  // the calling case runs on instead of crashing.
  int64_t sort_order_of(const std::string& id) {
    for (const auto& f : idx().select_folders()) {
      if (f.id == id) return f.sort_order;
    }
    ADD_FAILURE() << "no folder " << id;
    return -1;
  }
  // Here path is the notebook's own file and hides the fixture member of that name, which is the
  // index file. The false registers it as not external.
  void register_notebook(const std::string& id, const std::string& path) {
    idx().insert_notebook_without_product(id, path, false);
  }
};

// A new or moved folder gets the highest sort order among its new siblings plus one, or 0 when
// there are none. Each parent, and the top level, counts for itself.
TEST_F(IndexStatementsTest, FoldersTakeTheNextSortOrderUnderTheirParent) {
  NotebookFolder a = idx().insert_folder("A", std::nullopt);
  NotebookFolder b = idx().insert_folder("B", std::nullopt);
  EXPECT_EQ(a.sort_order, 0);
  EXPECT_EQ(b.sort_order, 1);
  // The fixed 4 is the UUID version digit, and the [89ab] that opens the fourth group is the
  // variant.
  EXPECT_TRUE(std::regex_match(
      a.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(a.created_at, clock->text);

  NotebookFolder child0 = idx().insert_folder("c0", a.id);
  NotebookFolder child1 = idx().insert_folder("c1", a.id);
  // A folder's sort order becomes its position in the list, and the last position wins for a
  // repeated id. Listing b at 1 to 4 leaves it at 4 and opens a gap between child0 at 0 and child1
  // at 5.
  std::vector<std::string> gap = {child0.id, b.id, b.id, b.id, b.id, child1.id};
  idx().update_folder_sort_orders(gap);  // child1 at 5, child0 at 0
  // The next value follows the highest, 5 + 1 = 6; counting the two children would have given 2.
  EXPECT_EQ(idx().insert_folder("c2", a.id).sort_order, 6);
  EXPECT_EQ(idx().insert_folder("first", b.id).sort_order, 0);

  // Moving puts the folder after the new parent's last child; former siblings keep gaps.
  idx().update_folder_parent(child0.id, b.id);
  // Under b the folder "first" already holds 0, so child0 gets 1.
  EXPECT_EQ(sort_order_of(child0.id), 1);
  EXPECT_EQ(sort_order_of(child1.id), 5);
  idx().update_folder_parent(child0.id, std::nullopt);
  auto folders = idx().select_folders();
  auto moved =
      std::find_if(folders.begin(), folders.end(), [&](auto& f) { return f.id == child0.id; });
  EXPECT_EQ(moved->parent_id, std::nullopt);
  EXPECT_EQ(moved->sort_order, 5);  // after A (0) and B (4 from the reorder above)
}

TEST_F(IndexStatementsTest, ReorderingSetsListedFoldersOnlyAndRenamingChangesTheName) {
  NotebookFolder a = idx().insert_folder("a", std::nullopt);
  NotebookFolder b = idx().insert_folder("b", std::nullopt);
  NotebookFolder c = idx().insert_folder("c", std::nullopt);
  // Positions give c 0 and a 1. The unlisted b keeps the 1 it was created with, and the unknown id
  // takes position 2 without creating a folder.
  std::vector<std::string> order = {c.id, a.id, "no-such-folder"};
  idx().update_folder_sort_orders(order);
  EXPECT_EQ(sort_order_of(c.id), 0);
  EXPECT_EQ(sort_order_of(a.id), 1);
  EXPECT_EQ(sort_order_of(b.id), 1);
  idx().update_folder_name(b.id, "renamed");
  // Renaming an unknown folder does nothing and raises no error; the size check below shows that
  // no row appeared.
  idx().update_folder_name("no-such-folder", "x");
  auto folders = idx().select_folders();
  ASSERT_EQ(folders.size(), 3u);
  EXPECT_EQ(folders[0].name, "c");  // order by sort order, then name
  EXPECT_EQ(folders[1].name, "a");
  EXPECT_EQ(folders[2].name, "renamed");
}

// The tree is three levels deep, so removing just the direct children would leave grandchild and
// its item behind. The notebook nb2 is also filed under "other", and that filing must survive.
TEST_F(IndexStatementsTest, DeletingAFolderTakesItsWholeSubtreeWithItsItems) {
  NotebookFolder top = idx().insert_folder("top", std::nullopt);
  NotebookFolder child = idx().insert_folder("child", top.id);
  NotebookFolder grandchild = idx().insert_folder("grandchild", child.id);
  NotebookFolder other = idx().insert_folder("other", std::nullopt);
  idx().insert_folder_item(top.id, "nb1");
  idx().insert_folder_item(grandchild.id, "nb2");
  idx().insert_folder_item(other.id, "nb2");
  idx().delete_folder_rows(top.id);
  auto folders = idx().select_folders();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].id, other.id);
  EXPECT_TRUE(idx().select_folder_items(top.id).empty());
  EXPECT_TRUE(idx().select_folder_items(grandchild.id).empty());
  EXPECT_EQ(idx().select_folder_items(other.id).size(), 1u);
}

// Either move would close a loop and cut the folders off from the top level. The two targets are
// the folder itself and a descendant two levels down, so a check of direct children alone would
// not be enough.
TEST_F(IndexStatementsTest, MovingAFolderUnderItselfOrItsSubtreeIsRefused) {
  NotebookFolder top = idx().insert_folder("top", std::nullopt);
  NotebookFolder child = idx().insert_folder("child", top.id);
  NotebookFolder grandchild = idx().insert_folder("grandchild", child.id);
  for (const NotebookFolder* target : {&top, &grandchild}) {
    try {
      idx().update_folder_parent(top.id, target->id);
      FAIL() << "moved under " << target->name;
    } catch (const NotebookIndexError& error) {
      EXPECT_EQ(error.kind(), NotebookIndexErrorKind::FolderMoveRefused);
      EXPECT_EQ(std::string(error.what()),
                "folder " + top.id + " cannot be moved into itself or one of its subfolders (" +
                    target->id + ")");
    }
  }
  // After both refusals top must still be a top-level folder.
  for (const NotebookFolder& folder : idx().select_folders()) {
    if (folder.id == top.id) {
      EXPECT_EQ(folder.parent_id, std::nullopt);
    }
  }
  // This move comes first because it takes grandchild out from under child. Only then may child go
  // below grandchild; before it, the same move would have been refused as a loop.
  idx().update_folder_parent(grandchild.id, top.id);  // moving up stays allowed
  idx().update_folder_parent(child.id, grandchild.id);
  EXPECT_EQ(idx().select_folders().size(), 3u);
}

// Filing the same pair again is accepted silently and keeps the original added_at, even though the
// clock has moved on a day.
TEST_F(IndexStatementsTest, FilingANotebookTwiceKeepsTheFirstTime) {
  idx().insert_folder_item("f", "nb1");
  clock->text = "2025-01-02T00:00:00.000Z";
  idx().insert_folder_item("f", "nb1");
  std::vector<std::string> two = {"nb1", "nb2"};
  // The result counts new filings: nb1 is already in the folder, so just nb2 counts.
  EXPECT_EQ(idx().insert_folder_items("f", two), 1);
  EXPECT_EQ(idx().select_folder_items("f"),
            (std::vector<FolderItem>{{"f", "nb1", "2025-01-01T00:00:00.000Z"},
                                     {"f", "nb2", "2025-01-02T00:00:00.000Z"}}));
  idx().insert_folder_item("g", "nb1");
  auto ids = idx().select_notebook_folder_ids("nb1");
  // Sorted here so that the check doesn't depend on the order in which the ids are returned.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"f", "g"}));
  // The result is the number of rows removed, so a repeat gives 0 and not an error.
  EXPECT_EQ(idx().delete_folder_item("f", "nb1"), 1);
  EXPECT_EQ(idx().delete_folder_item("f", "nb1"), 0);
}

// Applies updates that set one field at a time and checks that the fields left out keep their
// stored values.
TEST_F(IndexStatementsTest, StarringAndPreferenceUpdatesMergeWithTheStoredRow) {
  idx().upsert_is_starred("nb", true);
  EXPECT_EQ(idx().select_notebook_preferences("nb"),
            (NotebookPreferences{"nb", true, std::nullopt, 0, std::nullopt, clock->text}));

  // Fields not named in the braces stay unset, so the star set above must survive this update and
  // the next one.
  idx().upsert_notebook_preferences("nb", {.color_accent = std::optional<std::string>("teal")});
  idx().upsert_notebook_preferences("nb", {.sort_order = 7});
  auto prefs = idx().select_notebook_preferences("nb");
  EXPECT_TRUE(prefs->is_starred);
  EXPECT_EQ(prefs->color_accent, "teal");
  EXPECT_EQ(prefs->sort_order, 7);

  // std::in_place without a value makes an outer optional that holds an empty inner one, which
  // clears the accent. A bare std::nullopt would leave the outer one empty and keep "teal".
  idx().upsert_notebook_preferences(
      "nb", {.color_accent = std::optional<std::optional<std::string>>(std::in_place)});
  EXPECT_EQ(idx().select_notebook_preferences("nb")->color_accent, std::nullopt);
  EXPECT_EQ(idx().select_notebook_preferences("nb")->sort_order, 7);

  // A row without one has the defaults merged in.
  idx().upsert_notebook_preferences("fresh", {.color_accent = std::optional<std::string>("red")});
  EXPECT_EQ(idx().select_notebook_preferences("fresh"),
            (NotebookPreferences{"fresh", false, "red", 0, std::nullopt, clock->text}));
  EXPECT_EQ(idx().select_notebook_preferences("absent"), std::nullopt);

  // Only exactly 1 reads as starred.
  raw().execute("UPDATE notebook_preferences SET is_starred = 2 WHERE notebook_id = 'nb'");
  EXPECT_FALSE(idx().select_notebook_preferences("nb")->is_starred);
}

// Follows notebooks into the trash, out of it and through its emptying, with two trash times a day
// apart so that the order of the lists can be checked.
TEST_F(IndexStatementsTest, TrashRestoreAndEmptyingTheTrash) {
  EXPECT_TRUE(idx().delete_notebook_folder_items_and_preferences().empty());

  idx().upsert_is_starred("starred", true);
  idx().upsert_is_starred("old", true);
  idx().insert_folder_item("f", "old");
  idx().insert_folder_item("f", "starred");
  idx().upsert_trashed_at("old");
  clock->text = "2025-01-02T00:00:00.000Z";
  // "new" has no preferences row yet, so trashing it has to create one.
  idx().upsert_trashed_at("new");
  idx().upsert_is_starred("old", true);  // starring keeps it trashed and out of the starred list

  auto starred = idx().select_starred_preferences();
  ASSERT_EQ(starred.size(), 1u);
  EXPECT_EQ(starred[0].notebook_id, "starred");
  auto trashed = idx().select_trashed_preferences();
  ASSERT_EQ(trashed.size(), 2u);
  EXPECT_EQ(trashed[0].notebook_id, "new");
  // Still the first day's time: starring "old" again on the second day did not touch its trash
  // mark.
  EXPECT_EQ(trashed[1].trashed_at, "2025-01-01T00:00:00.000Z");

  idx().clear_trashed_at("absent");  // no row: stays without one
  EXPECT_EQ(idx().select_notebook_preferences("absent"), std::nullopt);
  // Restoring and trashing again gives "new" the second day's time once more, so it still comes
  // before "old".
  idx().clear_trashed_at("new");
  idx().upsert_trashed_at("new");

  // Ids come back with the latest trashed first, the same order as in the trash list.
  EXPECT_EQ(idx().delete_notebook_folder_items_and_preferences(),
            (std::vector<std::string>{"new", "old"}));
  EXPECT_TRUE(idx().select_trashed_preferences().empty());
  // The row left is that of "starred", which was not in the trash and also keeps its filing in f.
  EXPECT_EQ(idx().select_all_preferences().size(), 1u);
  EXPECT_EQ(idx().select_notebook_folder_ids("old").size(), 0u);
  EXPECT_EQ(idx().select_notebook_folder_ids("starred").size(), 1u);
}

// Registering nb at a path held by "other" takes the path over, and "other" loses its storage row.
// A second registration of nb is refused, although its path is free.
TEST_F(IndexStatementsTest, RegistrationWithAProductRefusesAKnownNotebookAndFreesItsPath) {
  register_notebook("other", "/n/shared.norvanb");
  idx().insert_notebook_with_product("nb", "prod-1", "Loan file", "/n/shared.norvanb", true);
  EXPECT_EQ(idx().select_notebook_storage_of("nb"),
            (NotebookStorageEntry{"nb", "/n/shared.norvanb", true}));
  EXPECT_EQ(idx().select_notebook_storage_of("other"), std::nullopt);
  EXPECT_EQ(idx().select_notebook_by_db_path("/n/shared.norvanb"), "nb");

  clock->text = "2025-02-02T00:00:00.000Z";
  try {
    idx().insert_notebook_with_product("nb", "prod-2", "Again", "/n/else.norvanb", false);
    FAIL() << "expected already registered";
  } catch (const NotebookIndexError& e) {
    EXPECT_EQ(e.kind(), NotebookIndexErrorKind::NotebookAlreadyRegistered);
    EXPECT_STREQ(e.what(), "notebook nb already registered");
  }
  // The refusal must come before anything is written: the first product id stays, and the second
  // path is not registered.
  EXPECT_EQ(idx().select_registry_product_id("nb"), "prod-1");
  EXPECT_EQ(idx().select_notebook_by_db_path("/n/else.norvanb"), std::nullopt);
}

// Unlike registration with a product, registration by path accepts a known notebook. It swaps the
// path and the external flag but leaves the title and product id alone.
TEST_F(IndexStatementsTest, RegistrationByPathKeepsTheNotebookRowAndReplacesItsStorage) {
  idx().insert_notebook_with_product("nb", "prod-1", "Title", "/n/a.norvanb", false);
  clock->text = "2025-03-03T00:00:00.000Z";
  idx().insert_notebook_without_product("nb", "/n/b.norvanb", true);
  EXPECT_EQ(idx().select_registry_product_id("nb"), "prod-1");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM notebooks WHERE title = 'Title'"), 1);
  EXPECT_EQ(idx().select_notebook_storage(),
            (std::vector<NotebookStorageEntry>{{"nb", "/n/b.norvanb", true}}));
  // Replacing the storage keeps the time of the first registration and moves just last_seen_at to
  // the new clock time.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM notebook_storage WHERE registered_at = "
                   "'2025-01-01T00:00:00.000Z' AND last_seen_at = '2025-03-03T00:00:00.000Z'"),
            1);

  // A new notebook registered by path gets the placeholder title; a forgotten one a new row.
  register_notebook("bare", "/n/bare.norvanb");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM notebooks WHERE notebook_id = 'bare' AND title = "
                   "'(untitled notebook)' AND product_id IS NULL"),
            1);
  // Forgetting takes away the storage row, after which the same id can be registered again at a
  // different path.
  idx().forget_notebook_storage("bare");
  EXPECT_EQ(idx().select_notebook_storage_of("bare"), std::nullopt);
  register_notebook("bare", "/n/bare2.norvanb");
  EXPECT_EQ(idx().select_notebook_storage_of("bare")->db_path, "/n/bare2.norvanb");
}

// Compares three ways to write a product id: set refuses to replace a different one, backfill
// fills in just a missing one, and sync replaces whatever is there.
TEST_F(IndexStatementsTest, ProductIdsAreSetOnlyWithoutConflict) {
  register_notebook("nb", "/n/nb.norvanb");
  EXPECT_EQ(idx().select_registry_product_id("nb"), std::nullopt);
  // Reading gives no value both for a notebook without a product id and for an unknown notebook;
  // set, further down, does tell them apart.
  EXPECT_EQ(idx().select_registry_product_id("unknown"), std::nullopt);

  clock->text = "2025-05-05T00:00:00.000Z";
  idx().set_registry_product_id("nb", "p1");
  EXPECT_EQ(idx().select_registry_product_id("nb"), "p1");
  // updated_at is not returned by the index methods, so it is read from the file. The later repeat
  // checks for this same time to show that it wrote nothing.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM notebooks WHERE updated_at = '2025-05-05T00:00:00.000Z'"),
            1);
  clock->text = "2025-06-06T00:00:00.000Z";
  idx().set_registry_product_id("nb", "p1");  // same value: nothing written
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM notebooks WHERE updated_at = '2025-05-05T00:00:00.000Z'"),
            1);
  try {
    idx().set_registry_product_id("nb", "p2");
    FAIL() << "expected a conflict";
  } catch (const NotebookIndexError& e) {
    EXPECT_EQ(e.kind(), NotebookIndexErrorKind::ProductIdConflict);
    EXPECT_STREQ(e.what(),
                 "refusing to overwrite productId on notebook nb: existing=p1, requested=p2");
    EXPECT_EQ(e.existing(), "p1");
    EXPECT_EQ(e.requested(), "p2");
  }
  try {
    // An unknown notebook is an error here, and no row is created for it.
    idx().set_registry_product_id("ghost", "p1");
    FAIL() << "expected not found";
  } catch (const NotebookIndexError& e) {
    EXPECT_EQ(e.kind(), NotebookIndexErrorKind::NotebookNotFound);
    EXPECT_STREQ(e.what(), "notebook ghost not found");
  }

  // Both booleans tell whether something was written. With p1 stored, backfill with p9 and sync
  // with p1 change nothing, while sync with p3 does.
  EXPECT_FALSE(idx().backfill_registry_product_id("nb", "p9"));
  EXPECT_FALSE(idx().sync_registry_product_id("nb", "p1"));
  EXPECT_TRUE(idx().sync_registry_product_id("nb", "p3"));
  register_notebook("nb2", "/n/nb2.norvanb");
  // nb2 was registered by path and has no product id, so this backfill does write.
  EXPECT_TRUE(idx().backfill_registry_product_id("nb2", "p4"));
  auto ids = idx().select_registry_product_ids();
  std::sort(ids.begin(), ids.end(), [](auto& a, auto& b) { return a.notebook_id < b.notebook_id; });
  EXPECT_EQ(ids, (std::vector<RegistryProductId>{{"nb", "p3"}, {"nb2", "p4"}}));
}

// Puts the one notebook into each of the five tables that are keyed by notebook, then deletes it
// once.
TEST_F(IndexStatementsTest, DeletingANotebookRemovesItFromEveryTable) {
  register_notebook("nb", "/n/nb.norvanb");
  idx().insert_folder_item("f", "nb");
  idx().upsert_is_starred("nb", true);
  ListingCacheEntry entry{.notebook_id = "nb",
                          .name = "n",
                          .status = "staging",
                          .created_at = "c",
                          .updated_at = "u",
                          .metadata_json = "{}"};
  idx().write_listing_cache(std::span(&entry, 1));
  idx().delete_notebook_rows("nb");
  // Counts whole tables without a filter, which works because nb is the only notebook in this
  // case.
  for (const char* table : {"notebooks", "notebook_storage", "notebook_folder_items",
                            "notebook_preferences", "notebook_listing_cache"}) {
    EXPECT_EQ(scalar(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  }
}

// Writes two entries, overwrites one of them and expects the other to stay as it was.
TEST_F(IndexStatementsTest, TheListingCacheRoundTripsAndOverwritesByNotebook) {
  // The values are given in the order of the fields, and the numbers are all different, so two
  // columns swapped in the write or the read would show.
  ListingCacheEntry first{"nb1",
                          10,
                          20,
                          30,
                          "One",
                          "completed",
                          1,
                          2,
                          3,
                          4,
                          true,
                          "c1",
                          "u1",
                          R"({"norva.product.id":"p"})",
                          R"({"mtime_ns":10})"};
  // The counterpart with zeros, false and no stats_json, so that an absent value is carried
  // through as well.
  ListingCacheEntry second{"nb2", 11, 21,    31,   "Two", "staging", 0,           0,
                           0,     0,  false, "c2", "u2",  "{}",      std::nullopt};
  std::vector<ListingCacheEntry> entries = {first, second};
  idx().write_listing_cache(entries);
  second.name = "Two renamed";
  // Writing nb2 again must replace its row; a second row would make the comparison below fail.
  idx().write_listing_cache(std::span(&second, 1));

  auto cached = idx().select_listing_cache();
  std::sort(cached.begin(), cached.end(),
            [](auto& a, auto& b) { return a.notebook_id < b.notebook_id; });
  EXPECT_EQ(cached, (std::vector<ListingCacheEntry>{first, second}));

  // Writes a 2, which the index itself would not store for a bool. It must read as true here,
  // whereas is_starred accepts exactly 1.
  raw().execute("UPDATE notebook_listing_cache SET running_workflow = 2 WHERE notebook_id = 'nb2'");
  for (const auto& e : idx().select_listing_cache()) EXPECT_TRUE(e.running_workflow);
}

// The ids are registered out of alphabetical order, and the cache holds a row for just one of
// them, so rows with and without a cache entry both occur.
TEST_F(IndexStatementsTest, ListingRowsPairEachStorageRowWithItsCacheRowInStorageOrder) {
  for (const char* id : {"nb3", "nb1", "nb2"}) {
    // The third character picks nb2 as the one external notebook, so the flag differs between
    // rows.
    idx().insert_notebook_without_product(id, std::string(id) + "/f.norvanb", id[2] == '2');
  }
  ListingCacheEntry cached{"nb1", 10,   20,   30,   "One", "completed",         1, 2, 3,
                           4,     true, "c1", "u1", "{}",  R"({"mtime_ns":10})"};
  // This entry belongs to a notebook without a storage row, and it must not turn up among the
  // listing rows.
  ListingCacheEntry orphan{"gone", 1, 2,     3,   "Gone", "staging", 0,           0,
                           0,      0, false, "c", "u",    "{}",      std::nullopt};
  idx().write_listing_cache(std::vector<ListingCacheEntry>{cached, orphan});

  std::vector<ListingRow> expected;
  // Built from select_notebook_storage, so the case demands the same order from both methods
  // without fixing which order that is.
  for (const NotebookStorageEntry& storage : idx().select_notebook_storage()) {
    expected.push_back(
        {storage, storage.notebook_id == "nb1" ? std::optional(cached) : std::nullopt});
  }
  // Makes sure that the comparison below is not between two empty lists.
  ASSERT_EQ(expected.size(), 3u);
  EXPECT_EQ(idx().select_listing_rows(), expected);
}

}  // namespace
}  // namespace norva::notebook_index
