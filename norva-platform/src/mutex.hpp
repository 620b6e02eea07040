// A plain mutex whose holders clang checks, and the annotations that say what it guards.
//
// A store or service writes next to each member the mutex that guards it, and on each private
// helper the mutex its caller must hold:
//
//   class Store {
//    public:
//     void put(std::string_view key) EXCLUDES(mutex_) {
//       const MutexLock lock(mutex_);
//       put_locked(key);
//     }
//    private:
//     void put_locked(std::string_view key) REQUIRES(mutex_);
//     Mutex mutex_;
//     sqlite::Connection connection_ GUARDED_BY(mutex_);
//   };
//
// Clang's -Wthread-safety (the clang check of the build) then refuses a use of a guarded member
// without the lock, a helper called without it, and a lock taken twice. Other compilers ignore
// the annotations. The mutex is not recursive: an operation made of other operations calls
// their REQUIRES helpers under the one lock it holds, so nesting is visible where it happens.
//
// Threads: a Mutex is locked and unlocked from any thread; a MutexLock lives on one thread's
// stack. Moving a Mutex (so that its owner can be moved before it is shared) moves the lock
// itself; a moved-from Mutex must not be locked.
#pragma once

#include <memory>
#include <mutex>

#if defined(__clang__)
#define NORVA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define NORVA_THREAD_ANNOTATION(x)
#endif

#ifndef CAPABILITY
#define CAPABILITY(x) NORVA_THREAD_ANNOTATION(capability(x))
#endif
#ifndef SCOPED_CAPABILITY
#define SCOPED_CAPABILITY NORVA_THREAD_ANNOTATION(scoped_lockable)
#endif
// The member is read and written only with the mutex held.
#ifndef GUARDED_BY
#define GUARDED_BY(x) NORVA_THREAD_ANNOTATION(guarded_by(x))
#endif
// What the member points to is read and written only with the mutex held.
#ifndef PT_GUARDED_BY
#define PT_GUARDED_BY(x) NORVA_THREAD_ANNOTATION(pt_guarded_by(x))
#endif
// The caller holds the mutex.
#ifndef REQUIRES
#define REQUIRES(...) NORVA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#endif
// The caller does not hold the mutex (the function takes it).
#ifndef EXCLUDES
#define EXCLUDES(...) NORVA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#endif
#ifndef ACQUIRE
#define ACQUIRE(...) NORVA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#endif
#ifndef RELEASE
#define RELEASE(...) NORVA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#endif
// The function takes the mutex when it answers the given value.
#ifndef TRY_ACQUIRE
#define TRY_ACQUIRE(...) NORVA_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#endif
// The function returns (a reference to) the mutex named: holding what it returns is holding that.
#ifndef RETURN_CAPABILITY
#define RETURN_CAPABILITY(x) NORVA_THREAD_ANNOTATION(lock_returned(x))
#endif
#ifndef NO_THREAD_SAFETY_ANALYSIS
#define NO_THREAD_SAFETY_ANALYSIS NORVA_THREAD_ANNOTATION(no_thread_safety_analysis)
#endif

namespace norva {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() : mutex_(std::make_unique<std::mutex>()) {}
  Mutex(Mutex&&) noexcept = default;
  Mutex& operator=(Mutex&&) noexcept = default;

  void lock() ACQUIRE() { mutex_->lock(); }
  // Takes the mutex when it is free; false (not taken) when another holds it.
  bool try_lock() TRY_ACQUIRE(true) { return mutex_->try_lock(); }
  void unlock() RELEASE() { mutex_->unlock(); }

 private:
  std::unique_ptr<std::mutex> mutex_;
};

// Holds the mutex for the life of the object.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace norva
