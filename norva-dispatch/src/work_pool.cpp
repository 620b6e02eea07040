#include "norva-dispatch/src/work_pool.hpp"

#include <utility>

namespace norva::dispatch {

WorkPool::WorkPool(unsigned threads) {
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

WorkPool::~WorkPool() {
  stop();
  join();
  std::deque<Task> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(queue_);
  }
  // Outside the lock: a dropped task's owner may do work when it learns of it.
}

bool WorkPool::post(Task task) {
  {
    std::unique_lock lock(mutex_);
    if (stopped_) {
      lock.unlock();
      task = Task();
      return false;
    }
    queue_.push_back(std::move(task));
    if (sleeping_ == 0 || waking_) return true;
    waking_ = true;
  }
  wake_.notify_one();
  return true;
}

void WorkPool::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  wake_.notify_all();
}

void WorkPool::join() {
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

void WorkPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    while (!stopped_ && queue_.empty()) {
      ++sleeping_;
      wake_.wait(lock);
      --sleeping_;
      waking_ = false;
    }
    if (stopped_) return;
    Task task = std::move(queue_.front());
    queue_.pop_front();
    // More work waits: hand it to the next sleeper unless a wake-up is already under way.
    const bool wake_next = !queue_.empty() && sleeping_ > 0 && !waking_;
    if (wake_next) waking_ = true;
    lock.unlock();
    if (wake_next) wake_.notify_one();
    try {
      task();
    } catch (...) {
      // Tasks report their own failures (a promise, a settled call); one that escapes is not
      // allowed to end the worker.
    }
    task = Task();  // destroyed before the lock is taken again
    lock.lock();
  }
}

}  // namespace norva::dispatch
