/*
 * Checks how waits for the SDK state lock are counted and reported, how a failure poisons the
 * lock, and how the accessors refuse an absent store. The first tests feed made-up durations
 * straight into a LockContention; the fixture tests drive a real StateLock that reports into a
 * LockContention of their own. Lines gathers the reports, except in the detached-thread test,
 * which passes its line through a promise. Where two threads meet, FakeClock both orders them and
 * fixes the measured wait, so no result depends on real elapsed time.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "norva-platform/src/env.hpp"
#include "norva-sdk/src/state_lock.hpp"

namespace {

using namespace norva::sdk;
using namespace std::chrono_literals;

// Collects the lines the report would write to standard error.
struct Lines {
  std::mutex mutex;
  std::vector<std::string> lines;

  // The returned writer keeps a pointer to this object, so a Lines has to outlive the
  // LockContention it feeds; declaring it first ensures that.
  LockContention::LineWriter writer() {
    return [this](std::string_view line) {
      std::lock_guard lock(mutex);
      lines.emplace_back(line);
    };
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(lines, {});
  }
};

// Runs the report on the calling thread, so the line is there when record_wait returns.
bool run_inline(std::function<void()> work) {
  // The result true says that the work was taken on; cannot_start returns false to force the
  // fallback line.
  work();
  return true;
}

bool cannot_start(std::function<void()>) { return false; }

std::string report_line(int wait_ms, uint64_t contended, uint64_t acquisitions, uint64_t total_ms,
                        uint64_t worst_ms) {
  // Times are expected cut to whole milliseconds, not rounded. The escaped bytes are a dash in
  // UTF-8, and the space after them also ends the last hex escape.
  return "[lock] waited " + std::to_string(wait_ms) + "ms for the SDK state lock \xE2\x80\x94 " +
         std::to_string(contended) + " of " + std::to_string(acquisitions) +
         " acquisitions contended, " + std::to_string(total_ms) + "ms total, " +
         std::to_string(worst_ms) +
         "ms worst. Something is holding it across slow work (a large notebook listing, or a "
         "store on slow storage).";
}

TEST(LockContention, ReportsTheFirstLongWaitThenOnlyAfterFiveSecondsOfFurtherWaiting) {
  Lines out;
  LockContention c(out.writer(), run_inline);

  // A recorded wait counts as an acquisition too, hence 1 contended of 1. It is 1 us short of the
  // 250 ms limit.
  c.record_wait(249ms + 999us);  // counted, never reported
  EXPECT_TRUE(out.take().empty());
  LockStats s = c.stats();
  EXPECT_EQ(s.acquisitions, 1u);
  EXPECT_EQ(s.contended, 1u);
  EXPECT_EQ(s.wait_total_us, 249'999u);
  EXPECT_EQ(s.wait_max_us, 249'999u);

  // An acquisition without a wait raises the acquisitions alone, so the report below reads 2 of 3.
  // Its total is 249.999 + 250 = 499.999 ms, shown as 499.
  c.record_acquisition();
  c.record_wait(250ms);  // the first wait of 250 ms or more: reported at once
  EXPECT_EQ(out.take(), std::vector<std::string>{report_line(250, 2, 3, 499, 250)});

  c.record_wait(300ms);  // right after a report: not reported
  EXPECT_TRUE(out.take().empty());
  for (int i = 0; i < 22; ++i) c.record_wait(200ms);  // short waits count towards the 5 s
  c.record_wait(250ms);  // 300 + 4400 + 250 = 4950 ms since the report: still quiet
  EXPECT_TRUE(out.take().empty());
  c.record_wait(250ms);  // 5200 ms since the report
  // Contended is 2 + 1 + 22 + 2 = 27, and one acquisition came without a wait. The total runs from
  // the start, not from the last report: 499.999 + 5200 ms, shown as 5699. The worst wait is the
  // 300 ms one that got no line of its own.
  EXPECT_EQ(out.take(), std::vector<std::string>{report_line(250, 27, 28, 5699, 300)});
  c.record_wait(2s);  // the mark moved with the last report
  EXPECT_TRUE(out.take().empty());
}

// The limit is inclusive: 4750 ms after the first report stays quiet, and 250 ms more makes
// exactly 5000 ms and a second line.
TEST(LockContention, ExactlyFiveSecondsSinceTheLastReportIsEnough) {
  Lines out;
  LockContention c(out.writer(), run_inline);
  c.record_wait(1500ms);
  EXPECT_EQ(out.take(), std::vector<std::string>{report_line(1500, 1, 1, 1500, 1500)});
  c.record_wait(4s + 750ms);
  EXPECT_TRUE(out.take().empty());
  c.record_wait(250ms);
  EXPECT_EQ(out.take().size(), 1u);
}

// With no thread to hand the line to, it must still be out when record_wait returns. The 300.9 ms
// wait shows as 300.
TEST(LockContention, WritesAShortLineItselfWhenNoThreadCanStart) {
  Lines out;
  LockContention c(out.writer(), cannot_start);
  c.record_wait(300ms + 900us);
  EXPECT_EQ(out.take(),
            std::vector<std::string>{"[lock] slow wait 300ms (log thread unavailable)"});
}

TEST(LockContention, ReportsFromADetachedThreadNamedNorvaLockLog) {
  // Shared with the detached thread, which may still be finishing when the test ends.
  auto written = std::make_shared<std::promise<std::pair<std::string, std::string>>>();
  auto result = written->get_future();
  LockContention c(
      [written](std::string_view line) {
        // Linux limits a thread name to 15 characters and a final zero; the expected name has 14,
        // so it arrives whole.
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        written->set_value({name, std::string(line)});
      },
      LockContention::detached_thread_starter());
  c.record_wait(400ms);
  // get() blocks until the detached thread has set the promise, so the test needs no sleep.
  auto [thread_name, line] = result.get();
  EXPECT_EQ(thread_name, "norva-lock-log");
  EXPECT_EQ(line, report_line(400, 1, 1, 400, 400));
}

// A monotonic clock that tells when it is first read (the waiting path reads it just before
// blocking) and then jumps by `jump`.
class FakeClock final : public norva::platform::Env {
 public:
  explicit FakeClock(std::chrono::nanoseconds jump) : jump_(jump) {}
  std::chrono::system_clock::time_point now() const override { return {}; }
  void random_bytes(std::span<uint8_t> out) override {
    norva::platform::default_env().random_bytes(out);
  }
  void sleep_for(std::chrono::nanoseconds) override {}
  std::chrono::steady_clock::time_point monotonic_now() const override {
    std::lock_guard lock(mutex_);
    // The post-increment is zero for the first reading alone; setting the promise a second time
    // would throw. Later readings give base_ + jump_, so a wait timed from the first reading to a
    // later one lasts exactly `jump`.
    if (reads_++ == 0) {
      first_read_.set_value();
      return base_;
    }
    return base_ + jump_;
  }
  int reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }
  // Can be called once per clock, because a promise gives out its future a single time.
  std::future<void> first_read() { return first_read_.get_future(); }

 private:
  // Readings can come from a thread other than the test's, and monotonic_now is const, hence the
  // mutex and the mutable members.
  mutable std::mutex mutex_;
  mutable int reads_ = 0;
  mutable std::promise<void> first_read_;
  std::chrono::steady_clock::time_point base_{};
  std::chrono::nanoseconds jump_;
};

// A state of one counter behind its lock.
struct Counter {
  Counter(LockContention& contention, const norva::platform::Env& clock)
      : lock(contention, clock) {}
  StateLock lock;
  int value GUARDED_BY(lock) = 0;
};

int value_of(Counter& cell) {
  // Reading the value takes the lock too, so each call adds one acquisition to the statistics a
  // test compares.
  const StateGuard guard(cell.lock);
  return cell.value;
}

// Each state-lock test counts in statistics of its own and reports on the calling thread.
class StateLockTest : public ::testing::Test {
 protected:
  Lines out;
  LockContention c{out.writer(), run_inline};
};

// Three guards in the loop and one in value_of make the 4 acquisitions. The clock is left alone as
// long as the lock is free.
TEST_F(StateLockTest, UncontendedAcquisitionCountsWithoutReadingTheClock) {
  FakeClock clock(0ns);
  Counter cell(c, clock);
  for (int i = 0; i < 3; ++i) {
    const StateGuard guard(cell.lock);
    cell.value++;
  }
  EXPECT_EQ(value_of(cell), 3);
  EXPECT_EQ(c.stats().acquisitions, 4u);
  EXPECT_EQ(c.stats().contended, 0u);
  EXPECT_EQ(clock.reads(), 0);
}

TEST_F(StateLockTest, AWaitingAcquisitionMeasuresAndReportsItsWait) {
  FakeClock clock(1500ms);
  Counter cell(c, clock);
  auto waiting = clock.first_read();

  std::optional<StateGuard> held;
  held.emplace(cell.lock);
  std::thread waiter([&] {
    const StateGuard guard(cell.lock);
    cell.value = 7;
  });
  // Once the clock has been read, the waiter has found the lock taken. Releasing it earlier could
  // let the waiter in without a wait, and there would be no line to compare.
  waiting.wait();
  held.reset();
  waiter.join();

  EXPECT_EQ(value_of(cell), 7);
  // The line was written at the second acquisition, the waiter's; value_of has since added the
  // third.
  EXPECT_EQ(out.take(), std::vector<std::string>{report_line(1500, 1, 2, 1500, 1500)});
  EXPECT_EQ(c.stats().acquisitions, 3u);
}

void fail_mid_change(Counter& cell) {
  const StateGuard guard(cell.lock);
  // Unwinding destroys `change` before `guard`, so the change is cut short while the lock is still
  // held.
  auto change = guard.begin_change();
  cell.value = -1;
  throw std::runtime_error("failed half-way");
}

void expect_poisoned(Counter& cell) {
  try {
    const StateGuard guard(cell.lock);
    ADD_FAILURE() << "the poisoned lock was taken";
  } catch (const SdkError& e) {
    EXPECT_EQ(e.kind(), SdkErrorKind::PoisonedLock);
    EXPECT_STREQ(e.what(), "norva-sdk state lock poisoned");
  }
}

TEST_F(StateLockTest, OnlyAFailureInsideADeclaredChangePoisons) {
  Counter cell(c, norva::platform::default_env());

  // An error thrown while holding the guard, outside any change, leaves the lock usable.
  EXPECT_THROW(
      {
        const StateGuard guard(cell.lock);
        throw std::runtime_error("ordinary failure");
      },
      std::runtime_error);
  {
    const StateGuard guard(cell.lock);
    auto change = guard.begin_change();
    cell.value = 1;
  }  // a change that ends normally
  EXPECT_FALSE(cell.lock.poisoned());

  EXPECT_THROW(fail_mid_change(cell), std::runtime_error);
  EXPECT_TRUE(cell.lock.poisoned());
  // From here on the lock refuses every attempt, and a refused attempt must leave both counts
  // unchanged.
  LockStats before = c.stats();
  expect_poisoned(cell);
  expect_poisoned(cell);  // it stays poisoned
  LockStats after = c.stats();
  EXPECT_EQ(after.acquisitions, before.acquisitions);
  EXPECT_EQ(after.contended, before.contended);
}

// The test thread is the waiter here. `go` stops it from asking for the lock before the holder is
// inside its change, and `waiting` stops the holder from failing before the test thread has begun
// to wait. The poison thus appears during the wait, and a check made only before blocking would
// miss it.
TEST_F(StateLockTest, AWaiterSeesThePoisonLeftByTheHolderItWaitedFor) {
  FakeClock clock(300ms);
  Counter cell(c, clock);
  auto waiting = clock.first_read();

  std::promise<void> go;
  std::thread holder([&] {
    try {
      const StateGuard guard(cell.lock);
      auto change = guard.begin_change();
      go.set_value();
      waiting.wait();
      throw std::runtime_error("failed half-way");
    } catch (const std::runtime_error&) {
    }
  });
  go.get_future().wait();
  LockStats before = c.stats();
  expect_poisoned(cell);
  holder.join();
  // A wait of 300 ms would be long enough for a report, but one that ends at a poisoned lock is
  // neither counted nor reported.
  EXPECT_EQ(c.stats().contended, before.contended);
  EXPECT_EQ(c.stats().acquisitions, before.acquisitions);
  EXPECT_TRUE(out.take().empty());
}

TEST(StoreAccessors, AbsentStoresFailWithTheirDisabledError) {
  std::unique_ptr<int> no_runtime_state;
  try {
    require_runtime_state_store(no_runtime_state);
    ADD_FAILURE() << "no error";
  } catch (const SdkError& e) {
    EXPECT_EQ(e.kind(), SdkErrorKind::RuntimeStateDisabled);
    EXPECT_EQ(friendly_sdk_error_message(e), "runtime state is disabled");
  }
  std::optional<std::string> no_catalog;
  try {
    require_catalog(no_catalog);
    ADD_FAILURE() << "no error";
  } catch (const SdkError& e) {
    EXPECT_EQ(e.kind(), SdkErrorKind::CatalogDisabled);
    EXPECT_STREQ(e.what(), "catalog is disabled");
  }
  std::shared_ptr<std::string> no_catalog_db;
  EXPECT_THROW(require_catalog_db(no_catalog_db), SdkError);

  // A present store must come back as a reference to the held object itself; comparing addresses
  // would catch a copy with equal content.
  auto catalog_db = std::make_shared<std::string>("catalog.norvadb");
  EXPECT_EQ(&require_catalog_db(catalog_db), catalog_db.get());
  auto runtime_state = std::make_unique<int>(5);
  EXPECT_EQ(&require_runtime_state_store(runtime_state), runtime_state.get());
}

}  // namespace
