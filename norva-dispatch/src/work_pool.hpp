// A fixed set of worker threads that run queued tasks in order of posting.
//
// Waking a sleeping thread costs a system call and a context switch, and a burst of short tasks
// (two hundred calls started in one tick of the JavaScript thread) would wake every thread of a
// large pool only for them to queue up on the pool's lock. So at most one wake-up is under way
// at a time: a post wakes a sleeping thread only when no thread is already on its way, and a
// thread that wakes and finds more work queued wakes the next. Short tasks are then run by as
// few threads as keep up with them, and work that blocks still spreads over every thread, one
// wake-up after another, while tasks wait.
//
// Threads are started as work needs them, never more than the pool's size: a process that loads
// the addon for one short command starts a thread or two, not the whole pool. A thread, once
// started, stays until the pool stops.
//
// Lifetime: stop() makes every thread end after its current task; join() waits for them; the
// destructor drops (destroys unrun) whatever is still queued, after stopping and joining.
// Threads: post, stop and join may be called from any thread; join never from a worker.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "norva-dispatch/src/task.hpp"

namespace norva::dispatch {

class WorkPool {
 public:
  explicit WorkPool(unsigned threads);
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // Queues the task; false (the task destroyed here) once the pool is stopped.
  bool post(Task task);
  void stop();
  void join();

 private:
  void work();
  // Wakes a sleeping thread, or starts one while fewer than the pool's size run, unless a
  // wake-up is already under way. Called with mutex_ held; answers whether to notify.
  bool call_next_locked();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> queue_;  // guarded by mutex_
  unsigned sleeping_ = 0;   // threads waiting on wake_; guarded by mutex_
  bool waking_ = false;     // a wake-up was signalled and its thread has not taken the lock yet
  bool stopped_ = false;    // guarded by mutex_
  unsigned size_;
  std::vector<std::thread> threads_;  // guarded by mutex_
};

}  // namespace norva::dispatch
