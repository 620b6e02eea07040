// Pins and notices, pass leases, and the owner's index state.
#include <atomic>
#include <barrier>
#include <thread>

#include "norva-memory-store/tests/store_fixture.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::memory {
namespace {

using testing::at;
using testing::fact;
using testing::kOwner;

// Checks the state kept beside the memory itself: a session's pin with its pending notices, the
// owner's index with its epoch, and the leases that let one pass run at a time. Times are passed
// to the calls as text, so a test can step past an expiry without waiting for it. Pins are kept
// per owner and session, leases per owner and kind of pass, and the tests use a second owner or
// kind to show that neither reaches the other. The last test opens the same file twice and lets
// two threads compete for one lease.
class PinStoreTest : public testing::MemoryStoreTest {
 protected:
  MemoryPin pin(int64_t epoch, const std::string& text = "index") {
    return MemoryPin{std::string("b1"), std::string("anthropic"), epoch, text};
  }
  // A live topic in the index (its hash set) that was never announced.
  void indexed_topic(const std::string& id, int minute) {
    // The id doubles as the slug, and title and description derive from it, so a notice for t1
    // reads "t1", "Title t1", "about t1".
    add_topic(id, id, {}, "institution_fact", minute, "about " + id);
    exec("UPDATE memory_topics SET injected_text_hash = 'h' WHERE id = '" + id + "'");
  }
};

TEST_F(PinStoreTest, NoticesAreAnnouncedOnceAndTakenOnce) {
  indexed_topic("t1", 1);
  indexed_topic("t2", 2);
  add_topic("t3", "t3", {}, "institution_fact", 3);  // not in the index
  const std::vector<PinNotice> fresh{{"t2", "Title t2", "about t2"},
                                     {"t1", "Title t1", "about t1"}};

  EXPECT_TRUE(store.write_memory_pin(kOwner, "s0", pin(0), false).empty());  // touches no topic
  // The flag true collects the indexed topics not yet announced, newest first, and marks them. The
  // call before passed false and left them unmarked, or this one would find none.
  EXPECT_EQ(store.write_memory_pin(kOwner, "s1", pin(0), true), fresh);
  // The mark belongs to the topic and not to the session, so a second session gets no notice of
  // the same topics.
  EXPECT_TRUE(store.write_memory_pin(kOwner, "s2", pin(0), true).empty());
  // group_concat skips nulls, so the comma at the end shows that the announced hash of t3 is an
  // empty text and not NULL.
  EXPECT_EQ(cell("SELECT group_concat(announced_hash, ',') FROM (SELECT * FROM memory_topics "
                 "ORDER BY id)"),
            "h,h,");

  // Rewriting the pin keeps its pending notices and replaces the rest.
  const MemoryPin later{std::nullopt, std::string("xai"), 4, "new index"};
  // The return value lists what this call newly announced. It is empty here although the pin still
  // holds two pending notices, which the column check below shows.
  EXPECT_TRUE(store.write_memory_pin(kOwner, "s1", later, false).empty());
  EXPECT_EQ(store.read_memory_pin(kOwner, "s1"), later);
  EXPECT_EQ(cell("SELECT notices FROM memory_pins WHERE session_id = 's1'"),
            "[[\"t2\",\"Title t2\",\"about t2\"],[\"t1\",\"Title t1\",\"about t1\"]]");

  EXPECT_EQ(store.take_pin_notices(kOwner, "s1"), fresh);
  // Taking empties the list, so the second call gets nothing. A session without notices and one
  // without a pin give the same empty answer.
  EXPECT_TRUE(store.take_pin_notices(kOwner, "s1").empty());
  EXPECT_TRUE(store.take_pin_notices(kOwner, "s2").empty());
  EXPECT_TRUE(store.take_pin_notices(kOwner, "missing").empty());
  EXPECT_FALSE(store.read_memory_pin(kOwner, "missing"));

  // Unreadable notices read as none, and are cleared all the same.
  exec("UPDATE memory_pins SET notices = '[[\"t1\"]]' WHERE session_id = 's2'");
  // A notice needs three texts and this one has a single text. Clearing it as well keeps a bad
  // value from being read again on the next call.
  EXPECT_TRUE(store.take_pin_notices(kOwner, "s2").empty());
  EXPECT_EQ(cell("SELECT notices FROM memory_pins WHERE session_id = 's2'"), "[]");
}

TEST_F(PinStoreTest, EpochBumpAndForgetAll) {
  // An owner with no stored index reads as the default state and not as an error.
  EXPECT_EQ(store.read_owner_index(kOwner), OwnerIndexState{});
  store.write_memory_pin(kOwner, "s1", pin(0), false);
  MemoryPin other_owner = pin(0);
  // The same session id under another owner, to show that the bump reaches the pins of one owner
  // alone.
  store.write_memory_pin("bo", "s1", other_owner, false);
  store.store_captured_observation(fact("o", "x"));
  add_topic("t", "t", {{"x", {"o"}}});
  fold_into("o", "t");

  // The bump calls the builder for the new index and stores its result. index_of_all gives the
  // slug with a semicolon, "t;", and the hash "h" with revision 1, "h1".
  store.bump_index_epoch(kOwner, at(5), testing::index_of_all);
  EXPECT_EQ(store.read_owner_index(kOwner), (OwnerIndexState{1, "t;", "anthropic", false}));
  // The pin made at epoch 0 is set to -1, which matches no epoch the index counts up to from 0.
  EXPECT_EQ(store.read_memory_pin(kOwner, "s1")->epoch, -1);
  EXPECT_EQ(store.read_memory_pin("bo", "s1")->epoch, 0);
  EXPECT_EQ(store.get_live_topic(kOwner, "t")->injected_text_hash, "h1");

  store.set_compaction_pending(kOwner, true);
  // bo has no index yet, so setting the flag has to create the state, with epoch 0 and an empty
  // text.
  store.set_compaction_pending("bo", true);
  EXPECT_EQ(store.read_owner_index(kOwner), (OwnerIndexState{1, "t;", "anthropic", true}));
  EXPECT_EQ(store.read_owner_index("bo"), (OwnerIndexState{0, "", std::nullopt, true}));

  ASSERT_TRUE(store.acquire_memory_lease(kOwner, kPassConsolidate, "me", at(1), at(11)));
  EXPECT_EQ(store.delete_owner_topics(kOwner), 1 + 1);
  // Deleting the topics also moves the epoch on and empties text and provider, but the pending
  // flag survives.
  EXPECT_EQ(store.read_owner_index(kOwner), (OwnerIndexState{2, "", std::nullopt, true}));
  EXPECT_FALSE(store.read_memory_lease(kOwner, kPassConsolidate));
  EXPECT_TRUE(store.read_memory_pin("bo", "s1"));
  EXPECT_EQ(store.delete_owner_topics("carl"), 0);
  // Nothing was deleted for carl, yet the epoch still went from 0 to 1. A return of 0 therefore
  // does not mean that the index state is unchanged.
  EXPECT_EQ(store.read_owner_index("carl").index_epoch, 1);
}

TEST_F(PinStoreTest, LeaseIsHeldUntilItsExpiryAndOnlyItsHolderGivesItBack) {
  EXPECT_FALSE(store.read_memory_lease(kOwner, kPassConsolidate));
  ASSERT_TRUE(store.acquire_memory_lease(kOwner, kPassConsolidate, "a", at(0), at(10)));
  // Even the holder cannot acquire its own lease again while it runs; it has to renew it, as
  // further down.
  EXPECT_FALSE(store.acquire_memory_lease(kOwner, kPassConsolidate, "a", at(5), at(15)));
  EXPECT_FALSE(store.acquire_memory_lease(kOwner, kPassConsolidate, "b", at(9), at(19)));
  EXPECT_TRUE(store.acquire_memory_lease(kOwner, kPassMine, "b", at(9), at(19)));  // other kind

  // An expiry equal to now is free.
  ASSERT_TRUE(store.acquire_memory_lease(kOwner, kPassConsolidate, "b", at(10), at(20)));
  const MemoryLease held{"b", at(20), std::nullopt, 0, std::nullopt};
  EXPECT_EQ(store.read_memory_lease(kOwner, kPassConsolidate), held);

  // The stale holder's renewal and release change nothing.
  EXPECT_FALSE(store.renew_memory_lease(kOwner, kPassConsolidate, "a", at(30)));
  store.release_memory_lease(kOwner, kPassConsolidate, "a", LeaseCompleted{at(11)});
  // A threshold of 1 would pause the pass at once if the rejection of a stale holder were counted,
  // so the unchanged lease is a real check.
  store.release_memory_lease(kOwner, kPassConsolidate, "a", LeaseRejected{1, at(99)});
  EXPECT_EQ(store.read_memory_lease(kOwner, kPassConsolidate), held);

  EXPECT_TRUE(store.renew_memory_lease(kOwner, kPassConsolidate, "b", at(25)));
  store.release_memory_lease(kOwner, kPassConsolidate, "b", LeaseCompleted{at(12)});
  // Releasing clears holder and expiry and records the completion time. The expiry renewed to
  // at(25) no longer matters.
  EXPECT_EQ(store.read_memory_lease(kOwner, kPassConsolidate),
            (MemoryLease{std::nullopt, std::nullopt, at(12), 0, std::nullopt}));
}

TEST_F(PinStoreTest, TheThirdRejectionInARowPauses) {
  struct Step {
    const char* holder;
    LeaseRelease release;
    int64_t rejections;
    std::optional<std::string> paused_until;
  };
  const std::string pause = at(24 * 60 - 1);
  // With a threshold of 3 the count goes 1, 2, and the third rejection sets the pause and starts
  // again from 0. The fourth counts as 1, and its own pause time at(1) is not used because the
  // threshold is not reached.
  const std::vector<Step> steps{
      {"p1", LeaseRejected{3, pause}, 1, std::nullopt},
      {"p2", LeaseRejected{3, pause}, 2, std::nullopt},
      {"p3", LeaseRejected{3, pause}, 0, pause},
      {"p4", LeaseRejected{3, at(1)}, 1, pause},
      {"p5", LeaseCompleted{at(30)}, 0, pause},  // a completion resets the count, not the pause
  };
  int minute = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.holder);
    // p4 and p5 acquire the lease although the pause lasts until 23:59. Acquiring does not look at
    // the pause, so a caller that wants to respect it has to read paused_until.
    ASSERT_TRUE(
        store.acquire_memory_lease(kOwner, kPassConsolidate, step.holder, at(minute), at(60)));
    store.release_memory_lease(kOwner, kPassConsolidate, step.holder, step.release);
    const MemoryLease lease = *store.read_memory_lease(kOwner, kPassConsolidate);
    EXPECT_EQ(lease.consecutive_rejections, step.rejections);
    EXPECT_EQ(lease.paused_until, step.paused_until);
    EXPECT_FALSE(lease.lease_owner);
    ++minute;
  }
  // The mining pass's largest threshold never pauses it.
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(store.acquire_memory_lease(kOwner, kPassMine, "m", at(0), at(60)));
    // Releasing frees the lease at once, so the same at(0) works four times over. The count
    // reaches 4 with no pause, apart from the other pass's count.
    store.release_memory_lease(kOwner, kPassMine, "m",
                               LeaseRejected{std::numeric_limits<int64_t>::max(), ""});
  }
  EXPECT_EQ(store.read_memory_lease(kOwner, kPassMine),
            (MemoryLease{std::nullopt, std::nullopt, std::nullopt, 4, std::nullopt}));
}

// Two kits (two catalog connections on one file) race for the same lease from two threads:
// each round exactly one of them takes it.
TEST_F(PinStoreTest, TwoConnectionsRacingForALeaseHaveOneWinnerEachRound) {
  catalog::CatalogStore second_catalog = testing::open_memory_catalog(path);
  MemoryStore second{second_catalog.file()};
  constexpr int kRounds = 200;
  std::atomic<int> winners[kRounds] = {};
  std::barrier start(2);
  auto race = [&](MemoryStore& memory, const std::string& me) {
    for (int round = 0; round < kRounds; ++round) {
      // Both threads leave the barrier together, so their two calls fall as close to each other as
      // possible.
      start.arrive_and_wait();
      // Each round's lease is free from the previous round's expiry on.
      if (memory.acquire_memory_lease(kOwner, kPassConsolidate, me, at(round), at(round + 1))) {
        winners[round].fetch_add(1);
      }
      // The second meeting ends the round. Without it a fast thread could take the next round's
      // lease while the other still asks for this one.
      start.arrive_and_wait();
    }
  };
  std::thread other([&] { race(second, "second"); });
  race(store, "first");
  other.join();
  for (int round = 0; round < kRounds; ++round) {
    // Zero would mean that both were refused a free lease, two that both believe they hold it.
    EXPECT_EQ(winners[round].load(), 1) << "round " << round;
  }
}

}  // namespace
}  // namespace norva::memory
