// A reader/writer lock whose holders clang checks, beside Mutex (mutex.hpp): many readers at
// once, or one writer.
//
//   mutable SharedMutex mutex_;
//   std::vector<std::string> hosts_ GUARDED_BY(mutex_);
//   ...
//   const ReaderLock lock(mutex_);  // reads hosts_
//   const WriterLock lock(mutex_);  // writes hosts_
//
// Threads: any; the lock objects live on one thread's stack. Not recursive.
#pragma once

#include <shared_mutex>

#include "norva-platform/src/mutex.hpp"

namespace norva {

class CAPABILITY("shared mutex") SharedMutex {
 public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  void lock_shared() NORVA_THREAD_ANNOTATION(acquire_shared_capability()) { mutex_.lock_shared(); }
  void unlock_shared() NORVA_THREAD_ANNOTATION(release_shared_capability()) {
    mutex_.unlock_shared();
  }

 private:
  std::shared_mutex mutex_;
};

// Holds the lock shared (for reading) for the life of the object.
class SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mutex) NORVA_THREAD_ANNOTATION(acquire_shared_capability(mutex))
      : mutex_(mutex) {
    mutex_.lock_shared();
  }
  ~ReaderLock() RELEASE() { mutex_.unlock_shared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& mutex_;
};

// Holds the lock exclusively (for writing) for the life of the object.
class SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(SharedMutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~WriterLock() RELEASE() { mutex_.unlock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  SharedMutex& mutex_;
};

}  // namespace norva
