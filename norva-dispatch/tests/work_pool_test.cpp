// The worker pool: one wake-up at a time still reaches every thread when tasks block, and
// stopping drops what is queued.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "norva-dispatch/src/work_pool.hpp"

namespace norva::dispatch {
namespace {

// Every task waits until all of them run at once: that happens only if each thread is woken.
TEST(WorkPool, BlockingTasksSpreadOverEveryThread) {
  constexpr int kThreads = 8;
  std::mutex mutex;
  std::condition_variable all_in;
  int running = 0;
  bool met = true;
  {
    WorkPool pool(kThreads);
    for (int i = 0; i < kThreads; ++i) {
      ASSERT_TRUE(pool.post([&] {
        std::unique_lock lock(mutex);
        ++running;
        all_in.notify_all();
        // A liveness bound only: the tasks meet at once unless a thread is never woken.
        if (!all_in.wait_for(lock, std::chrono::seconds(60), [&] { return running == kThreads; }))
          met = false;
      }));
    }
    std::unique_lock lock(mutex);
    all_in.wait_for(lock, std::chrono::seconds(60), [&] { return running == kThreads; });
  }  // the destructor joins after the tasks end
  EXPECT_TRUE(met);
  EXPECT_EQ(running, kThreads);
}

TEST(WorkPool, StoppingDropsQueuedTasksAndRefusesNewOnes) {
  auto dropped = std::make_shared<std::atomic<int>>(0);
  struct Marker {
    std::shared_ptr<std::atomic<int>> count;
    bool armed = true;
    Marker(std::shared_ptr<std::atomic<int>> c) : count(std::move(c)) {}
    Marker(Marker&& o) noexcept : count(o.count), armed(o.armed) { o.armed = false; }
    ~Marker() {
      if (armed) ++*count;
    }
  };
  std::atomic<int> ran{0};
  {
    WorkPool pool(1);
    std::mutex gate;
    std::unique_lock hold(gate);
    pool.post([&] { std::lock_guard wait(gate); });  // keeps the only thread busy
    for (int i = 0; i < 5; ++i) pool.post([m = Marker(dropped), &ran] { ++ran; });
    pool.stop();
    EXPECT_FALSE(pool.post([] {}));
    hold.unlock();
  }
  // Each marker is counted once: run (and then destroyed) or dropped unrun.
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(dropped->load(), 5);
}

}  // namespace
}  // namespace norva::dispatch
