#include "norva-dispatch/src/runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "norva-json/src/error.hpp"

namespace norva::dispatch {
namespace {

// Attaches the process-wide run time for one test and detaches it after.
class Attached : public ::testing::Test {
 protected:
  void SetUp() override { runtime_ = attach_runtime(); }
  void TearDown() override {
    runtime_.reset();
    detach_runtime();
  }
  // Runs `f` as a call-pool body and waits for it.
  template <class F>
  auto on_call_pool(F f) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    EXPECT_TRUE(runtime_->post_call([t = std::move(task)]() mutable { t(); }));
    return result.get();
  }
  std::shared_ptr<Runtime> runtime_;
};

TEST_F(Attached, RunBlockingGivesTheResultAndRunsOffTheCallingThread) {
  const auto caller = std::this_thread::get_id();
  auto [value, worker] = on_call_pool(
      [] { return run_blocking([] { return std::make_pair(42, std::this_thread::get_id()); }); });
  EXPECT_EQ(value, 42);
  EXPECT_NE(worker, caller);
}

TEST_F(Attached, SystemErrorsPassThroughAndForeignOnesArePanics) {
  on_call_pool([] {
    try {
      run_blocking(
          [] { throw json::Error(json::ErrorKind::Read, "trailing comma", std::nullopt); });
      ADD_FAILURE() << "no exception";
    } catch (const json::Error& e) {
      EXPECT_STREQ(e.what(), "trailing comma");
    }
    try {
      run_blocking([]() -> int { throw std::logic_error("boom"); });
      ADD_FAILURE() << "no exception";
    } catch (const BlockingTaskError& e) {
      EXPECT_EQ(e.kind(), BlockingTaskErrorKind::Panicked);
      EXPECT_EQ(std::string(e.what()),
                "task " + std::to_string(e.task_id()) + " panicked with message boom");
    }
    try {
      run_blocking([] { throw 7; });
      ADD_FAILURE() << "no exception";
    } catch (const BlockingTaskError& e) {
      EXPECT_EQ(std::string(e.what()), "task " + std::to_string(e.task_id()) + " panicked");
    }
    return 0;
  });
}

TEST(RunBlocking, WithoutARunTimeIsCancelled) {
  ASSERT_EQ(current_runtime(), nullptr);
  try {
    run_blocking([] { return 1; });
    FAIL() << "no exception";
  } catch (const BlockingTaskError& e) {
    EXPECT_EQ(e.kind(), BlockingTaskErrorKind::Cancelled);
    EXPECT_EQ(std::string(e.what()), "task " + std::to_string(e.task_id()) + " was cancelled");
  }
}

// The last detach shuts the run time down while a call body waits for a blocking task that is
// still queued: the queued task is dropped, the body sees Cancelled, and the shutdown ends
// instead of hanging.
TEST(RuntimeLifetime, ShutdownCancelsQueuedBlockingWorkAndJoins) {
  auto runtime = attach_runtime();
  const unsigned blocking = Runtime::default_sizes().blocking_threads;
  std::latch occupied(blocking);
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  for (unsigned i = 0; i < blocking; ++i) {
    runtime->post_blocking([&] {
      occupied.count_down();
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return release; });
    });
  }
  occupied.wait();
  std::promise<std::string> outcome;
  std::atomic<bool> waiting{false};
  runtime->post_call([&] {
    try {
      waiting = true;
      run_blocking([] { return 0; });
      outcome.set_value("ran");
    } catch (const BlockingTaskError& e) {
      outcome.set_value(e.kind() == BlockingTaskErrorKind::Cancelled ? "cancelled" : "panicked");
    }
  });
  while (!waiting) std::this_thread::yield();
  Runtime* probe = runtime.get();
  std::thread shutdown([&] {
    runtime.reset();
    detach_runtime();
  });
  // Release the blocking threads only once the pools are stopped.
  while (probe->post_blocking([] {})) std::this_thread::yield();
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  shutdown.join();
  EXPECT_EQ(outcome.get_future().get(), "cancelled");
  EXPECT_EQ(current_runtime(), nullptr);
}

TEST(RuntimeLifetime, LivesUntilTheLastDetachAndRefusesWorkAfter) {
  auto first = attach_runtime();
  auto second = attach_runtime();
  EXPECT_EQ(first, second);
  detach_runtime();
  ASSERT_NE(current_runtime(), nullptr);
  std::promise<void> ran;
  EXPECT_TRUE(first->post_call([&] { ran.set_value(); }));
  ran.get_future().get();
  detach_runtime();
  EXPECT_EQ(current_runtime(), nullptr);
  EXPECT_FALSE(first->post_call([] {}));
  EXPECT_FALSE(first->post_blocking([] {}));
}

// The lane admits query_threads + query_waiting calls; a place comes back when the body that
// holds it has run, or has been dropped unrun at shutdown.
TEST(QueryLane, AdmitsABoundedNumberAndTakesPlacesBackWhenBodiesEnd) {
  auto runtime = std::make_unique<Runtime>(Runtime::Sizes{1, 1, 1, 2});
  EXPECT_EQ(runtime->query_lane_full_text(),
            "too many SQL queries at once: 1 are running and 2 are waiting; try again when one "
            "has finished");
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> first_started;
  std::vector<std::promise<void>> ran(3);
  for (int i = 0; i < 3; ++i) {
    std::optional<QueryTicket> ticket = runtime->admit_query();
    ASSERT_TRUE(ticket) << i;
    ASSERT_TRUE(runtime->post_query(
        [ticket = std::move(ticket), i, released, &first_started, &ran]() mutable {
          if (i == 0) {
            first_started.set_value();
            released.wait();
          }
          ticket.reset();
          ran[i].set_value();
        }));
  }
  first_started.get_future().wait();
  EXPECT_FALSE(runtime->admit_query());  // one running, two waiting

  {
    std::optional<QueryTicket> spare;
    release.set_value();
    for (auto& r : ran) r.get_future().wait();
    spare = runtime->admit_query();
    EXPECT_TRUE(spare);
  }

  // Bodies queued behind a stuck one are dropped at shutdown, and their places come back.
  std::promise<void> stuck_started;
  auto unstick = std::make_shared<std::promise<void>>();
  std::shared_future<void> unstuck = unstick->get_future().share();
  auto hold = [&](bool stuck) {
    std::optional<QueryTicket> ticket = runtime->admit_query();
    ASSERT_TRUE(ticket);
    ASSERT_TRUE(runtime->post_query([ticket = std::move(ticket), stuck, unstuck, &stuck_started] {
      if (stuck) {
        stuck_started.set_value();
        unstuck.wait();
      }
    }));
  };
  hold(true);
  stuck_started.get_future().wait();
  hold(false);
  hold(false);
  EXPECT_FALSE(runtime->admit_query());
  std::thread shutdown([&] { runtime->shutdown(); });
  while (runtime->post_query([] {})) std::this_thread::yield();
  unstick->set_value();
  shutdown.join();
  std::vector<QueryTicket> all;
  for (int i = 0; i < 3; ++i) {
    std::optional<QueryTicket> ticket = runtime->admit_query();
    ASSERT_TRUE(ticket) << i;
    all.push_back(std::move(*ticket));
  }
  EXPECT_FALSE(runtime->post_query([] {}));
}

// The in-order host lane hands over one task at a time in the order posted, even while the
// first one is held up; the host lane beside it runs two at once.
TEST(HostLanes, TheInOrderLaneRunsOneTaskAtATimeInPostingOrder) {
  Runtime runtime(Runtime::Sizes{1, 1, 1, 1, 2});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex mutex;
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::latch all_ran(50);
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(runtime.post_host_in_order([&, i, released] {
      most = std::max(most.load(), ++running);
      if (i == 0) released.wait();
      {
        const std::lock_guard lock(mutex);
        order.push_back(i);
      }
      --running;
      all_ran.count_down();
    }));
  }
  // Both host threads are free meanwhile: two held tasks there run at once.
  std::latch both_host(2);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(runtime.post_host([&both_host] { both_host.arrive_and_wait(); }));
  }
  both_host.wait();
  {
    const std::lock_guard lock(mutex);
    EXPECT_TRUE(order.empty());
  }
  release.set_value();
  all_ran.wait();
  std::vector<int> expected(50);
  for (int i = 0; i < 50; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
  EXPECT_EQ(most.load(), 1);
  EXPECT_TRUE(runtime.shutdown());
  EXPECT_FALSE(runtime.post_host_in_order([] {}));
}

}  // namespace
}  // namespace norva::dispatch

namespace norva::dispatch {
namespace {

// Work that ignores the stop signal cannot hang shutdown (which runs in the environment's
// clean-up on the JavaScript thread): past the deadline its thread is left to end on its own.
// Work that watches the signal ends at once.
TEST(RuntimeLifetime, ShutdownRaisesTheStopSignalAndNeverWaitsPastItsDeadline) {
  auto runtime = std::make_unique<Runtime>(Runtime::Sizes{2, 2});
  auto release = std::make_shared<std::atomic<bool>>(false);  // outlives the test for the thread
  auto stuck_started = std::make_shared<std::promise<void>>();
  std::promise<void> watcher_started;
  std::atomic<bool> watcher_saw_stop{false};
  ASSERT_TRUE(runtime->post_blocking([release, stuck_started] {
    stuck_started->set_value();
    while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }));
  const platform::StopSignal& stop = runtime->stop_signal();
  ASSERT_TRUE(runtime->post_call([&] {
    watcher_started.set_value();
    watcher_saw_stop = const_cast<platform::StopSignal&>(stop).wait_for(std::chrono::seconds(60));
  }));
  stuck_started->get_future().wait();
  watcher_started.get_future().wait();

  EXPECT_FALSE(runtime->shutdown(std::chrono::milliseconds(200)));
  EXPECT_TRUE(runtime->stop_signal().requested());
  EXPECT_TRUE(watcher_saw_stop.load());
  EXPECT_FALSE(runtime->post_call([] {}));
  *release = true;  // the stuck task ends later, on its own thread
  runtime.reset();
}

}  // namespace
}  // namespace norva::dispatch
