#include "norva-dispatch/src/work_pool.hpp"

#include <system_error>
#include <utility>

namespace norva::dispatch {

WorkPool::WorkPool(unsigned threads) : size_(threads) { threads_.reserve(threads); }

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
    if (!call_next_locked()) return true;
  }
  wake_.notify_one();
  return true;
}

bool WorkPool::call_next_locked() {
  if (waking_ || stopped_) return false;
  if (sleeping_ > 0) {
    waking_ = true;
    return true;
  }
  if (threads_.size() < size_) {
    // The new thread counts as the wake-up under way until it takes the lock.
    try {
      threads_.emplace_back([this] { work(); });
      waking_ = true;
    } catch (const std::system_error&) {
      // No thread now (the system is out of them); the threads there are, or a later post,
      // take the work.
    }
  }
  return false;
}

void WorkPool::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  wake_.notify_all();
}

void WorkPool::join() {
  std::vector<std::thread> threads;
  {
    // After stop() no thread is started any more, so this is every thread there will be.
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (std::thread& thread : threads) {
    if (thread.joinable()) thread.join();
  }
}

void WorkPool::work() {
  std::unique_lock lock(mutex_);
  waking_ = false;  // this thread was the wake-up under way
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
    // More work waits: call the next thread unless a wake-up is already under way.
    const bool wake_next = !queue_.empty() && call_next_locked();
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
