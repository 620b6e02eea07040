// Creating, opening, deleting and importing notebooks, and their product ids, on real files.
#include <gtest/gtest.h>

#include "norva-notebooks/src/paths.hpp"
#include "norva-notebooks/tests/registry_fixture.hpp"
#include "norva-sqlite/src/connection.hpp"

namespace norva::notebooks {
namespace {

using testing::RegistryTest;
namespace fs = std::filesystem;

std::string lifecycle_text(const std::function<void()>& body) {
  try {
    body();
  } catch (const NotebookLifecycleError& error) {
    return error.what();
  }
  return "no error";
}

TEST_F(RegistryTest, CreatingMakesATitledFolderTheMetaRowAndTheIndexRows) {
  auto reg = registry();
  const NotebookSummary first = reg.create_notebook("Q3: Review", "p1");
  const NotebookSummary second = reg.create_notebook("Q3: Review", std::nullopt);
  const NotebookSummary blank = reg.create_notebook("   ", std::nullopt);

  EXPECT_EQ(first.db_path, (folder / "Q3_ Review" / "Q3_ Review.norvanb").string());
  EXPECT_EQ(
      second.db_path,
      (folder / ("Q3_ Review (" + second.id.substr(0, 8) + ")") / "Q3_ Review.norvanb").string());
  EXPECT_EQ(blank.db_path, (folder / "Untitled" / "Untitled.norvanb").string());
  EXPECT_EQ(first.name, "Q3: Review");
  EXPECT_EQ(first.status, sdk::PackageStatus::Staging);
  EXPECT_EQ(first.created_at, "2026-01-01T00:00:00.000Z");
  EXPECT_EQ(first.metadata, (std::map<std::string, std::string>{{"norva.product.id", "p1"}}));
  EXPECT_EQ(first.id.size(), 36u);

  EXPECT_EQ(
      index->select_notebook_storage_of(first.id),
      (notebook_index::NotebookStorageEntry{first.id, "Q3_ Review/Q3_ Review.norvanb", false}));
  EXPECT_EQ(index->select_registry_product_id(first.id), "p1");
  EXPECT_EQ(index->select_registry_product_id(second.id), std::nullopt);

  const auto read = reg.open_notebook(first.id);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->metadata, first.metadata);
  EXPECT_EQ(read->name, "Q3: Review");
}

TEST_F(RegistryTest, ACreateThatFailsRemovesTheFolderItMade) {
  // The next id is known (same seed); the index already knows that notebook without a storage
  // row, so registering it with a product fails after the folder and file were made.
  platform::ManualEnv twin{testing::kStart};
  const std::string id = twin.new_uuid();
  index->insert_notebook_with_product(id, "p0", "t", "elsewhere.norvanb", false);
  index->forget_notebook_storage(id);

  auto reg = registry();
  EXPECT_EQ(lifecycle_text([&] { reg.create_notebook("Doomed", "p1"); }),
            "notebook registry error: notebook " + id + " already registered");
  EXPECT_FALSE(fs::exists(folder / "Doomed"));
}

TEST_F(RegistryTest, OpeningFindsTheStoredPathOrTheFlatFileAndChecksTheId) {
  const std::string a = "aaaaaaaa-0000-4000-8000-000000000001";
  const std::string b = "bbbbbbbb-0000-4000-8000-000000000002";
  make_notebook(folder / (a + ".norvanb"), a);
  make_notebook(folder / "sub" / "b.norvanb", b);
  index->insert_notebook_without_product(b, "sub/b.norvanb", false);
  index->insert_notebook_without_product(a, "gone/a.norvanb", false);  // stale row

  auto reg = registry();
  EXPECT_EQ(reg.notebook_file_path(a), folder / (a + ".norvanb"));
  EXPECT_EQ(reg.notebook_file_path(b), folder / "sub" / "b.norvanb");
  EXPECT_EQ(registry(false).notebook_file_path(b), std::nullopt);  // no index: flat files only
  EXPECT_EQ(reg.notebook_file_path("not a file name"), std::nullopt);

  // A file copied over by another notebook's file counts as missing.
  fs::copy_file(folder / (a + ".norvanb"), folder / "sub" / "b.norvanb",
                fs::copy_options::overwrite_existing);
  EXPECT_EQ(reg.open_notebook(b), std::nullopt);
  EXPECT_EQ(lifecycle_text([&] { reg.open_notebook_db(b); }), "notebook \"" + b + "\" not found");

  // A file without meta row opens as a database but has no summary.
  write_file(folder / "c.norvanb", "");
  sqlite::Connection::open((folder / "c.norvanb").string()).execute_batch("CREATE TABLE x(y)");
  EXPECT_EQ(read_notebook_summary(folder / "c.norvanb", false, platform::default_env()),
            std::nullopt);
  EXPECT_NO_THROW(reg.open_notebook_db("c"));
}

TEST_F(RegistryTest, AnUnknownStatusWordFailsTheSummaryWithThePath) {
  const fs::path file = folder / "x.norvanb";
  make_notebook(file, "x");
  sqlite::Connection::open(file.string()).execute_batch("UPDATE notebook_meta SET status = 'done'");
  EXPECT_EQ(lifecycle_text([&] { read_notebook_summary(file, false, platform::default_env()); }),
            "invalid notebook status in " + file.string() + ": invalid package status: done");
}

TEST_F(RegistryTest, DeletingRemovesOwnFolderOrFlatFileAndKeepsWhatIsNotItsOwn) {
  auto reg = registry();
  const NotebookSummary own = reg.create_notebook("Own", std::nullopt);
  const fs::path own_folder = fs::path(own.db_path).parent_path();
  write_file(fs::path(own.db_path).string() + "-journal", "j");
  reg.delete_notebook(own.id);
  EXPECT_FALSE(fs::exists(own_folder));
  EXPECT_EQ(index->select_notebook_storage_of(own.id), std::nullopt);

  const std::string flat = "ffffffff-0000-4000-8000-000000000001";
  make_notebook(folder / (flat + ".norvanb"), flat);
  write_file(folder / (".replaced-1700000000000-" + flat + ".norvanb-journal"), "left");
  write_file(folder / ".replaced-1700000000000-other.norvanb", "keep");
  reg.delete_notebook(flat);
  EXPECT_FALSE(fs::exists(folder / (flat + ".norvanb")));
  EXPECT_FALSE(fs::exists(folder / (".replaced-1700000000000-" + flat + ".norvanb-journal")));
  EXPECT_TRUE(fs::exists(folder / ".replaced-1700000000000-other.norvanb"));
  EXPECT_TRUE(fs::exists(folder));

  // Two notebooks in one user sub-folder: deleting one leaves the other and the folder.
  make_notebook(folder / "Clients" / "a.norvanb", "a");
  make_notebook(folder / "Clients" / "b.norvanb", "b");
  index->insert_notebook_without_product("a", "Clients/a.norvanb", false);
  index->insert_notebook_without_product("b", "Clients/b.norvanb", false);
  reg.delete_notebook("a");
  EXPECT_FALSE(fs::exists(folder / "Clients" / "a.norvanb"));
  EXPECT_TRUE(reg.open_notebook("b"));
  reg.delete_notebook("b");
  EXPECT_FALSE(fs::exists(folder / "Clients"));
}

TEST_F(RegistryTest, DeletingSparesSharedForeignUnreadableAndOutsideFiles) {
  auto reg = registry();
  // A file that another notebook's row also names stays; only the rows go.
  make_notebook(folder / "s" / "s.norvanb", "s");
  index->insert_notebook_without_product("s", "s/s.norvanb", false);
  index->insert_notebook_with_product("t", "p", "t", (folder / "s" / "s.norvanb").string(), false);
  reg.delete_notebook("s");
  EXPECT_TRUE(fs::exists(folder / "s" / "s.norvanb"));
  EXPECT_EQ(index->select_notebook_storage_of("s"), std::nullopt);

  // A file whose meta row names another notebook is not this notebook's file.
  make_notebook(folder / "m" / "m.norvanb", "someone-else");
  index->insert_notebook_without_product("m", "m/m.norvanb", false);
  reg.delete_notebook("m");
  EXPECT_TRUE(fs::exists(folder / "m" / "m.norvanb"));

  // A file that is no notebook (it does not open as a database, or has no meta row) goes with
  // its folder and rows.
  write_file(folder / "g" / "g.norvanb", std::string(4096, 'x'));
  index->insert_notebook_without_product("g", "g/g.norvanb", false);
  reg.delete_notebook("g");
  EXPECT_FALSE(fs::exists(folder / "g"));
  EXPECT_EQ(index->select_notebook_storage_of("g"), std::nullopt);
  fs::create_directories(folder / "h");
  {
    sqlite::Connection bare = sqlite::Connection::open((folder / "h" / "h.norvanb").string(),
                                                       {.mode = sqlite::OpenMode::ReadWriteCreate});
    bare.execute("CREATE TABLE t (x)");
  }
  index->insert_notebook_without_product("h", "h/h.norvanb", false);
  reg.delete_notebook("h");
  EXPECT_FALSE(fs::exists(folder / "h"));

  // A "managed" row outside the folder, or an external notebook: only the rows go.
  make_notebook(dir.path() / "outside" / "o.norvanb", "o");
  index->insert_notebook_without_product("o", (dir.path() / "outside" / "o.norvanb").string(),
                                         false);
  reg.delete_notebook("o");
  EXPECT_TRUE(fs::exists(dir.path() / "outside" / "o.norvanb"));
  make_notebook(folder / "e" / "e.norvanb", "e");
  index->insert_notebook_without_product("e", "e/e.norvanb", true);
  reg.delete_notebook("e");
  EXPECT_TRUE(fs::exists(folder / "e" / "e.norvanb"));
  EXPECT_EQ(index->select_notebook_storage_of("e"), std::nullopt);

  // A linked folder pointing out of the notebooks folder: the file behind it stays.
  make_notebook(dir.path() / "target" / "l.norvanb", "l");
  fs::create_directory_symlink(dir.path() / "target", folder / "link");
  index->insert_notebook_without_product("l", "link/l.norvanb", false);
  reg.delete_notebook("l");
  EXPECT_TRUE(fs::exists(dir.path() / "target" / "l.norvanb"));
}

TEST_F(RegistryTest, DeletingAnUnknownIdThatIsNoFileNameIsNotFoundCutTo64Characters) {
  const std::string id = "weird id " + std::string(80, 'z');
  EXPECT_EQ(lifecycle_text([&] { registry().delete_notebook(id); }),
            "notebook \"" + id.substr(0, 64) + "\" not found");
  // A valid file name without file: only the (absent) rows, no error.
  EXPECT_EQ(lifecycle_text([&] { registry().delete_notebook("nothing-here"); }), "no error");
}

TEST_F(RegistryTest, ImportingRegistersInPlaceOrCopiesOnceAndRefusesNonNotebooks) {
  const fs::path source = dir.path() / "inbox" / "Q3: Review.norvanb";
  make_notebook(source, "imp", "2026-01-01T00:00:00.000Z", {{"norva.product.id", "p9"}});
  auto reg = registry();

  const NotebookSummary copied = reg.register_existing_notebook_file(source, true);
  EXPECT_EQ(copied.db_path, (folder / "Q3_ Review" / "Q3_ Review.norvanb").string());
  EXPECT_EQ(index->select_notebook_storage_of("imp"),
            (notebook_index::NotebookStorageEntry{"imp", "Q3_ Review/Q3_ Review.norvanb", false}));
  EXPECT_EQ(index->select_registry_product_id("imp"), "p9");
  // The same source again (its id is registered and opens): no second copy.
  EXPECT_EQ(reg.register_existing_notebook_file(source, true).db_path, copied.db_path);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

  // In place: the registered copy is gone, so the source takes its place as external.
  fs::remove_all(folder / "Q3_ Review");
  const NotebookSummary in_place = reg.register_existing_notebook_file(source, false);
  EXPECT_EQ(in_place.db_path, source.string());
  EXPECT_EQ(index->select_notebook_storage_of("imp"),
            (notebook_index::NotebookStorageEntry{"imp", source.string(), true}));

  EXPECT_EQ(
      lifecycle_text([&] { reg.register_existing_notebook_file(dir.path() / "none", false); }),
      "file not found: " + (dir.path() / "none").string());
  write_file(dir.path() / "inbox" / "empty.norvanb", "");
  EXPECT_EQ(lifecycle_text([&] {
              reg.register_existing_notebook_file(dir.path() / "inbox" / "empty.norvanb", true);
            }),
            "invalid .norvanb file: no notebook metadata found (" +
                (folder / "empty" / "empty.norvanb").string() + ")");
  EXPECT_FALSE(fs::exists(folder / "empty"));  // the copy that proved no notebook is gone
}

TEST_F(RegistryTest, ProductIdsStayTheSameInTheFileAndTheIndex) {
  auto reg = registry();
  const NotebookSummary nb = reg.create_notebook("P", std::nullopt);
  EXPECT_EQ(reg.lookup_notebook_product_id(nb.id), std::nullopt);
  EXPECT_TRUE(reg.store_notebook_product_id(nb.id, "p1", true));
  EXPECT_EQ(reg.open_notebook(nb.id)->metadata.at("norva.product.id"), "p1");
  EXPECT_FALSE(reg.store_notebook_product_id(nb.id, "p2", true));
  EXPECT_FALSE(reg.store_notebook_product_id(nb.id, "p1", false));
  EXPECT_EQ(lifecycle_text([&] { reg.store_notebook_product_id(nb.id, "p2", false); }),
            "notebook registry error: refusing to overwrite productId on notebook " + nb.id +
                ": existing=p1, requested=p2");

  // The file's value wins and is copied into an empty index row.
  index->insert_notebook_without_product("f", "f.norvanb", false);
  make_notebook(folder / "f.norvanb", "f", "2026-01-01T00:00:00.000Z",
                {{"norva.product.id", "pf"}});
  EXPECT_EQ(reg.lookup_notebook_product_id("f"), "pf");
  EXPECT_EQ(index->select_registry_product_id("f"), "pf");
  EXPECT_EQ(lifecycle_text([&] { reg.store_notebook_product_id("unknown", "p", false); }),
            "notebook registry error: notebook unknown not found");
}

}  // namespace
}  // namespace norva::notebooks
