// Forgotten, undone and expired memory text leaves no trace in the database file or its WAL.
#include <fstream>
#include <iterator>

#include "norva-memory-store/tests/store_fixture.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::memory {
namespace {

using testing::at;
using testing::fact;
using testing::index_of_all;
using testing::kOwner;

// Reads the raw bytes, so that a search also sees free pages and leftovers inside pages, which no
// query would return. A file that can't be opened reads as an empty string, so a missing WAL
// counts as one without the text.
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class MemorySafetyTest : public testing::MemoryStoreTest {
 protected:
  // A fresh connection with secure delete off (the default of SQLite builds other than this
  // platform's), so that each removal shows that it switches it on itself.
  void reopen() {
    catalog = testing::open_memory_catalog(path);
    exec("PRAGMA secure_delete = OFF");
  }
};

TEST_F(MemorySafetyTest, RemovedTextIsGoneFromTheFileAndItsWal) {
  const std::string forgotten = "member 4471 asked for a hardship plan";
  const std::string undone = "the Elm street branch keeps late hours";
  const std::string deferred = "ask for two pay stubs on auto refinances";
  const std::string stale = "the vault code changes every quarter";
  const std::string kept = "rate sheets arrive on Mondays";

  reopen();
  store.store_captured_observation(fact("forgotten", forgotten));
  reopen();
  ASSERT_TRUE(store.forget_observation(kOwner, "forgotten", at(1)));

  store.store_captured_observation(fact("undone", undone));
  store.store_captured_observation(fact("stale", stale));
  store.store_captured_observation(fact("kept", kept));
  // Each topic repeats its observation's text in the description and in the body line, so a
  // removal has to clear copies in two tables.
  const std::vector<TopicOp> ops{
      TopicCreate{"t-undo",
                  "institution_fact",
                  "branch",
                  "Branch",
                  undone,
                  {{undone, {"undone"}}},
                  {"branch"},
                  "anthropic"},
      TopicCreate{"t-stale",
                  "institution_fact",
                  "vault",
                  "Vault",
                  stale,
                  {{stale, {"stale"}}},
                  {},
                  "anthropic"},
      TopicCreate{"t-kept",
                  "institution_fact",
                  "rates",
                  "Rates",
                  kept,
                  {{kept, {"kept"}}},
                  {},
                  "anthropic"},
  };
  const std::vector<ObservationOutcome> folds{FoldIntoSlug{"branch", "undone", 1},
                                              FoldIntoSlug{"vault", "stale", 1},
                                              FoldIntoSlug{"rates", "kept", 1}};
  // The topics and the folds go in one call because the folds name slugs that the same call
  // creates.
  store.apply_topic_ops(kOwner, ops, folds, at(2), index_of_all);
  reopen();
  ASSERT_TRUE(store.undo_topic(kOwner, "t-undo", at(3)));
  store.store_captured_observation(fact("deferred", deferred));
  // The third deferral expires the observation. Each one raises the revision by one, so the loop
  // passes 1, 2 and 3, and the reopen before each means that the call that expires the text starts
  // with secure delete off.
  for (int64_t revision = 1; revision <= 3; ++revision) {
    reopen();
    const std::vector<ObservationOutcome> defer{DeferObservation{"deferred", revision}};
    store.apply_topic_ops(kOwner, {}, defer, at(5), index_of_all);
  }
  ASSERT_EQ(cell("SELECT state FROM memory_observations WHERE id = 'deferred'"), "expired");

  // Moves t-kept past the cutoff of at(50). t-stale keeps its at(2), so it is the one topic that
  // expires.
  exec("UPDATE memory_topics SET updated_at = '" + at(100) + "' WHERE id = 't-kept'");
  reopen();
  ASSERT_EQ(store.expire_stale_topics(kOwner, at(50), at(4)), 1);

  // Copies the WAL's pages into the database and cuts the WAL to zero length, so the bytes read
  // next are the final pages.
  exec("PRAGMA wal_checkpoint(TRUNCATE)");
  const std::string database = file_bytes(path);
  const std::string wal = file_bytes(path + "-wal");
  ASSERT_NE(database.find(kept), std::string::npos);  // the reading itself works
  // One text for each way of removal: forget, undo, the third deferral and topic expiry.
  for (const std::string& gone : {forgotten, undone, deferred, stale}) {
    EXPECT_EQ(database.find(gone), std::string::npos) << gone;
    EXPECT_EQ(wal.find(gone), std::string::npos) << gone;
  }
}

}  // namespace
}  // namespace norva::memory
