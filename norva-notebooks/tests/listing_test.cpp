// The notebook listing: the cache and its clock, the scan of the folder and what it registers.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "norva-json/src/record.hpp"
#include "norva-notebooks/src/paths.hpp"
#include "norva-notebooks/tests/registry_fixture.hpp"
#include "norva-sqlite/src/connection.hpp"

namespace norva::notebooks {
namespace {

using testing::RegistryTest;
namespace fs = std::filesystem;

// Each test puts files into the notebooks folder, lists them and reads two counters: `opened` for
// files that had to be read and `from_cache` for those answered from stored rows. Passing the same
// `memory` to each call lets a later listing use what an earlier one remembered about the folders.
class ListingTest : public RegistryTest {
 protected:
  // A registered notebook in its own folder, aged so that a cache row may serve it.
  fs::path registered(const std::string& id, const std::string& updated_at) {
    const fs::path file = folder / id / (id + ".norvanb");
    make_notebook(file, id, updated_at);
    // The index holds the path relative to the notebooks folder, for example "a/a.norvanb", which
    // is also the form that the scan stores for a file it registers itself.
    index->insert_notebook_without_product(id, id + "/" + id + ".norvanb", false);
    // Ageing has to come after the file is written, because writing gives it a new modification
    // time and a cache row could then not serve it.
    age(file);
    return file;
  }
  NotebookListing list(bool bypass = false) {
    return registry().load_notebook_listing(memory, bypass);
  }
};

TEST_F(ListingTest, ASecondListingAnswersUnchangedNotebooksFromTheCache) {
  registered("a", "2026-01-02T00:00:00.000Z");
  const fs::path b = registered("b", "2026-01-03T00:00:00.000Z");

  // No rows exist yet, so both files are opened; this call stores the rows that the second listing
  // answers from.
  const NotebookListing first = list();
  EXPECT_EQ(ids(first.notebooks), (std::vector<std::string>{"b", "a"}));  // newest first
  EXPECT_EQ(first.opened, 2);
  // A notebook without runs still has statistics, with a count of zero and no last run time.
  ASSERT_TRUE(first.notebooks[0].stats);
  EXPECT_EQ(first.notebooks[0].stats->runs, 0);
  EXPECT_EQ(first.notebooks[0].stats->last_run_at, std::nullopt);
  EXPECT_TRUE(fs::exists(folder / ".norva-listing-clock"));

  const NotebookListing second = list();
  EXPECT_EQ(second.opened, 0);
  EXPECT_EQ(second.from_cache, 2);
  // Comparing the written JSON covers all written fields at once, so a value changed on its way
  // through the cache row would show.
  EXPECT_EQ(json::to_json(second.notebooks[0]), json::to_json(first.notebooks[0]));

  // A file that grew but kept its time is read again; so is everything when the cache is
  // bypassed.
  struct stat before {};
  // The times are read before the file grows and put back afterwards, so that only the length
  // differs. With a new modification time the reread would prove nothing about the length.
  ASSERT_EQ(::stat(b.c_str(), &before), 0);
  std::filesystem::resize_file(b, std::filesystem::file_size(b) + 4096);
  // utimensat expects the access time first and the modification time second.
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, b.c_str(), times, 0), 0);
  // Only b changed, so a is still answered from its row; the bypass then opens a as well, although
  // its row still fits.
  EXPECT_EQ(list().opened, 1);
  EXPECT_EQ(list(true).opened, 2);
}

TEST_F(ListingTest, NewestFirstKeepsRegistrationOrderAmongEqualTimes) {
  const std::pair<const char*, const char*> notebooks[] = {
      {"a", "2026-01-02T00:00:00.000Z"}, {"b", "2026-01-05T00:00:00.000Z"},
      {"c", "2026-01-01T00:00:00.000Z"}, {"d", "2026-01-05T00:00:00.000Z"},
      {"e", "2026-01-03T00:00:00.000Z"}, {"f", "2026-01-02T00:00:00.000Z"},
  };
  for (const auto& [id, updated_at] : notebooks) registered(id, updated_at);
  // b and d share one time, as do a and f, so the sort has to keep registration order within each
  // pair: b before d, a before f. e falls between the pairs and c, the oldest, comes last.
  const std::vector<std::string> expected{"b", "d", "e", "a", "f", "c"};
  EXPECT_EQ(ids(list().notebooks), expected);
  // Here the summaries come from stored rows instead of files, and the order among equal times
  // must survive that too.
  const NotebookListing cached = list();
  EXPECT_EQ(cached.from_cache, 6);
  EXPECT_EQ(ids(cached.notebooks), expected);
}

TEST_F(ListingTest, ANotebookChangedWithinTwoSecondsOfItsRowIsReadAgain) {
  const fs::path a = registered("a", "2026-01-02T00:00:00.000Z");
  age(a, -11);  // modified one second after the clock reading that the row will carry
  // The first listing opens the file in any case and stores its row. Time and length still match
  // on the second, but the modification time is too close to the row's clock reading, so the row
  // may not answer.
  list();
  EXPECT_EQ(list().opened, 1);
}

TEST_F(ListingTest, MissingFilesDropOutAndFoundFilesAreRegistered) {
  const fs::path a = registered("a", "2026-01-02T00:00:00.000Z");
  // x is on disk but not in the index, so only the scan can find it. Its product id stands in the
  // file's own metadata, and registration has to carry it over to the index.
  make_notebook(folder / "Clients" / "x.norvanb", "x", "2026-01-05T00:00:00.000Z",
                {{"norva.product.id", "px"}});
  // h is absent from the result below, since the scan passes over a folder whose name starts with
  // a dot.
  make_notebook(folder / ".hidden" / "h.norvanb", "h");
  fs::copy_file(a, folder / "copy-of-a.norvanb");  // same notebook id: listed once

  NotebookListing listing = list();
  EXPECT_EQ(ids(listing.notebooks), (std::vector<std::string>{"x", "a"}));
  EXPECT_EQ(index->select_notebook_storage_of("x"),
            (notebook_index::NotebookStorageEntry{"x", "Clients/x.norvanb", false}));
  EXPECT_EQ(index->select_registry_product_id("x"), "px");

  fs::remove(a);
  // The registered path of a is gone, but the copy carries the same id, so the notebook stays
  // listed with its old date and therefore its old place.
  listing = list();
  EXPECT_EQ(ids(listing.notebooks), (std::vector<std::string>{"x", "a"}));  // the copy is adopted
  fs::remove(folder / "copy-of-a.norvanb");
  EXPECT_EQ(ids(list().notebooks), (std::vector<std::string>{"x"}));
  EXPECT_TRUE(index->select_notebook_storage_of("a"));  // its rows stay
}

// A cache row's stored texts in the reply's own form are copied into the reply as they are; any
// other stored form is read and written again, and a form that does not read sends the listing
// to the file. Either way the reply is the text its summaries write.
TEST_F(ListingTest, TheReplyTextIsTheWrittenSummariesWhateverFormTheCacheStores) {
  registered("a", "2026-01-02T00:00:00.000Z");
  list();
  // The row of a real listing supplies the file's actual time and length. The cases keep these and
  // replace only the two stored texts.
  std::vector<notebook_index::ListingCacheEntry> rows = index->select_listing_cache();
  ASSERT_EQ(rows.size(), 1u);
  notebook_index::ListingCacheEntry& row = rows[0];
  // The statistics text repeats the file's time and length; the last case shows that a text with a
  // different stamp is not used.
  const std::string stamp =
      fmt::format("\"mtime_ns\":{},\"len\":{}", row.file_mtime_ns, row.file_len);
  // The digit n is pasted into each number: totals(2) gives calls 2, inputTokens 20, outputTokens
  // 21, cacheReadTokens -23, cacheWriteTokens 24 and images 2. Swapped token fields or a lost
  // minus sign would therefore change the reply.
  const auto totals = [](int n) {
    return fmt::format(
        R"({{"calls":{0},"inputTokens":{0}0,"outputTokens":{0}1,"cacheReadTokens":-{0}3,)"
        R"("cacheWriteTokens":{0}4,"images":{0}}})",
        n);
  };
  // One group has a time but no label and the other a label but no time, so null is met in both
  // members.
  const std::string groups =
      R"([{"type":"page-image","mimeType":"image/png","count":3,"latestAt":"2026-01-02T00:00:00.000Z","latestLabel":null},)"
      R"({"type":"summary","mimeType":"text/markdown","count":1,"latestAt":null,"latestLabel":"Prêt ✓"}])";
  // Chat, workflow and unattributed get the digits 1, 2 and 3, which makes totals filed under the
  // wrong source visible.
  const std::string usage = R"("usage":{"bySource":{"chat":)" + totals(1) + R"(,"workflow":)" +
                            totals(2) + R"(},"unattributed":)" + totals(3) +
                            R"(,"unattributedRuns":0})";
  const std::string stats = R"({"artifactGroups":)" + groups +
                            R"(,"runs":2,"lastRunAt":"2026-01-03T00:00:00.000Z",)" + usage + "}";
  const std::string stored = "{" + stamp + R"(,"stats":)" + stats + "}";
  struct Case {
    const char* what;
    std::string metadata;
    std::string stats;
    bool from_cache = true;
  };
  // The first seven cases must be answered from the row, since escapes, repeated keys, white
  // space, another member order and the array form all still read. The last three must send the
  // listing to the file: 2.0 as a run count, a number as a metadata value, and a stamp one byte
  // longer than the file.
  const Case cases[] = {
      {"as the listing stores them", row.metadata_json, *row.stats_json},
      {"groups, sources and texts beyond ASCII", R"({"norva.product.id":"prêt-1","z":""})", stored},
      {"escaped texts", R"({"a":"say \"hi\"\n","b\u00e9":"\u00e9","c":"\/"})",
       "{" + stamp +
           R"(,"stats":{"artifactGroups":[{"type":"a\"b","mimeType":"\u0041","count":1,"latestAt":null,"latestLabel":"x\ty"}],"runs":0,"lastRunAt":null,)" +
           usage + "}}"},
      {"keys out of order or repeated", R"({"b":"1","a":"2","a":"3"})",
       "{" + stamp +
           R"(,"stats":{"artifactGroups":[],"runs":0,"lastRunAt":null,"usage":{"bySource":{"workflow":)" +
           totals(2) + R"(,"chat":)" + totals(1) + R"(},"unattributed":)" + totals(3) +
           R"(,"unattributedRuns":0}}})"},
      {"white space", R"( { "a" : "1" } )", "{ " + stamp + R"( , "stats" : )" + stats + " }\n"},
      {"members in another order, an optional one left out", "{}",
       R"({"stats":{"runs":2,"artifactGroups":[],)" + usage + "}," + stamp + "}"},
      {"the array form", "{}", fmt::format("[{},{},{}]", row.file_mtime_ns, row.file_len, stats)},
      {"other number forms", "{}",
       "{" + stamp + R"(,"stats":{"artifactGroups":[],"runs":2.0,"lastRunAt":null,)" + usage + "}}",
       false},
      {"metadata that is no map of texts", R"({"a":1})", stored, false},
      {"statistics of another stamp", "{}",
       fmt::format(R"({{"mtime_ns":{},"len":{},"stats":{}}})", row.file_mtime_ns, row.file_len + 1,
                   stats),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    row.metadata_json = c.metadata;
    row.stats_json = c.stats;
    index->write_listing_cache(rows);
    const std::string text = registry().load_notebook_listing_json(memory);
    // The row is stored again because the call above may have replaced it; both calls have to
    // start from the same stored form.
    index->write_listing_cache(rows);
    const NotebookListing listing = list();
    EXPECT_EQ(listing.from_cache, c.from_cache ? 1 : 0);
    // The reply text is compared with the summaries of a separate listing, so both ways of
    // producing a reply are held to one result, also where the file is opened.
    EXPECT_EQ(text, json::value_to_json(listing.notebooks));
  }
}

TEST_F(ListingTest, AnUnopenableNotebookIsSkippedAndReportedOncePerStreak) {
  // These bytes are no SQLite database, so opening the file fails in both listings, yet only the
  // first adds a line.
  write_file(folder / "bad.norvanb", std::string(4096, 'x'));
  list();
  list();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[notebooks] skipping a notebook that could not be opened: " +
                                   (folder / "bad.norvanb").string() + " — "));
  fs::remove(folder / "bad.norvanb");
  // A readable notebook at the same path ends the streak. The unreadable bytes written later begin
  // a new one, hence the second line.
  make_notebook(folder / "bad.norvanb", "bad");
  EXPECT_EQ(ids(list().notebooks), (std::vector<std::string>{"bad"}));
  fs::resize_file(folder / "bad.norvanb", 0);
  write_file(folder / "bad.norvanb", std::string(4096, 'y'));
  list();
  EXPECT_EQ(lines.size(), 2u);
}

TEST_F(ListingTest, TheScanFollowsNoLinkOutOfTheFolderAndNoLoop) {
  make_notebook(dir.path() / "elsewhere" / "out.norvanb", "out");
  make_notebook(folder / "inner" / "in.norvanb", "in");
  // The first link leaves the folder, the second leads from inner back up to it, and the third
  // gives inner a second name. Followed unchecked, the second would never end and the third would
  // yield in.norvanb twice.
  fs::create_directory_symlink(dir.path() / "elsewhere", folder / "to-elsewhere");
  fs::create_directory_symlink(folder, folder / "inner" / "loop");
  fs::create_directory_symlink(folder / "inner", folder / "alias");
  // The folder is met once, through the link or directly, whichever the folder lists first.
  const std::vector<fs::path> found = scan_notebook_files(folder);
  ASSERT_EQ(found.size(), 1u);
  // Only the file name is compared, because the path may run through alias as well as through
  // inner.
  EXPECT_EQ(found[0].filename(), "in.norvanb");
  EXPECT_EQ(ids(list().notebooks), (std::vector<std::string>{"in"}));
  // Remembered folders, links among them, are examined again the same way.
  for (const fs::path& path : {folder / "inner" / "in.norvanb", folder / "inner", folder})
    age(path);
  // Ageing has just changed the file's time, so this listing may have to open it; the next one
  // must not.
  EXPECT_EQ(ids(list().notebooks), (std::vector<std::string>{"in"}));
  const NotebookListing again = list();
  EXPECT_EQ(ids(again.notebooks), (std::vector<std::string>{"in"}));
  EXPECT_EQ(again.opened, 0);
}

TEST_F(ListingTest, UnchangedFoldersAreNotListedAgainButNewFilesDeepDownAreFound) {
  make_notebook(folder / "a" / "b" / "c" / "one.norvanb", "one");
  for (const fs::path& path : {folder / "a" / "b" / "c" / "one.norvanb", folder / "a" / "b" / "c",
                               folder / "a" / "b", folder / "a", folder}) {
    age(path);
  }
  EXPECT_EQ(ids(list().notebooks), (std::vector<std::string>{"one"}));
  // The four are the notebooks folder itself, a, a/b and a/b/c.
  EXPECT_EQ(memory.scanned_folders.size(), 4u);
  EXPECT_EQ(list().opened, 0);
  // A new file changes the modification time of the folder that directly holds it, not of a or
  // a/b. The scan must therefore examine each remembered folder and may not stop at an unchanged
  // parent.
  make_notebook(folder / "a" / "b" / "c" / "two.norvanb", "two", "2026-02-01T00:00:00.000Z");
  EXPECT_EQ(ids(list().notebooks), (std::vector<std::string>{"two", "one"}));
  // Removing b takes c with it, and the memory must forget both: of four folders, the notebooks
  // folder and a remain.
  fs::remove_all(folder / "a" / "b");
  EXPECT_EQ(list().notebooks.size(), 0u);
  EXPECT_EQ(memory.scanned_folders.size(), 2u);
}

TEST_F(ListingTest, MigratingExistingFilesCountsWhatTheListingRegistered) {
  for (const char* id : {"m1", "m2", "m3"}) {
    make_notebook(folder / "sub" / (std::string(id) + ".norvanb"), id);
  }
  // The result counts new registrations, not files found: three at first, none once the index
  // knows them, and none without an index to register in.
  EXPECT_EQ(registry().migrate_existing_notebooks(memory), 3);
  EXPECT_EQ(registry().migrate_existing_notebooks(memory), 0);
  EXPECT_EQ(registry(false).migrate_existing_notebooks(memory), 0);
}

TEST_F(ListingTest, WithoutIndexTheFolderIsListedAndNothingIsCached) {
  make_notebook(folder / "n.norvanb", "n");
  age(folder / "n.norvanb");
  NotebookRegistry bare = registry(false);
  EXPECT_EQ(ids(bare.load_notebook_listing(memory, false).notebooks),
            std::vector<std::string>{"n"});
  // The file is aged and unchanged, yet it is opened a second time, as no stored row can answer
  // for it.
  EXPECT_EQ(bare.load_notebook_listing(memory, false).opened, 1);
  EXPECT_TRUE(index->select_listing_cache().empty());
}

TEST_F(ListingTest, ATemporaryNotebookFileIsClearedOnlyOnceItsBuilderIsGone) {
  const fs::path building = folder / "Loan";
  const fs::path temporary =
      building / new_notebook_file_name("0f8fad5b-d9cb-469f-a165-70867728950e");
  write_file(temporary, "");
  {
    // Holding the lock plays the part of a creation still at work. The end of the block releases
    // it, so the next listing finds the folder unlocked.
    const std::optional<FolderLock> held = FolderLock::try_lock(building);
    ASSERT_TRUE(held);
    EXPECT_FALSE(FolderLock::try_lock(building));  // two locks of one process exclude each other
    EXPECT_TRUE(list().notebooks.empty());
    EXPECT_TRUE(fs::exists(temporary));  // a live builder's file stays
  }
  EXPECT_TRUE(list().notebooks.empty());
  // The folder goes together with the temporary file, as it held nothing else.
  EXPECT_FALSE(fs::exists(building));
  // The whole log is compared, so the listing made while the lock was held must have reported
  // nothing.
  EXPECT_EQ(lines, std::vector<std::string>{
                       "[notebooks] cleared what an interrupted notebook creation left in " +
                       building.string() + "\n"});

  // A creation builds under such a name and leaves only the notebook's own file.
  const NotebookSummary made = registry().create_notebook("Loan", std::nullopt);
  EXPECT_EQ(made.db_path, (building / "Loan.norvanb").string());
  EXPECT_EQ(std::distance(fs::directory_iterator(building), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace norva::notebooks
