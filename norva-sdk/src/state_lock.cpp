/*
 * Takes and releases the state lock and keeps the counts of how often and how long callers waited.
 * StateLock::lock first tries the mutex without waiting; only when that fails does it read the
 * clock, block and pass the measured time to LockContention::record_wait. That call updates the
 * atomic counters and decides whether the wait deserves a report, which a detached thread writes
 * if one can be started. The counters have no lock of their own, since they are updated by holders
 * of different state locks at once.
 */
#include "norva-sdk/src/state_lock.hpp"

#include "norva-error/src/no_destructor.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <limits>
#include <string>
#include <thread>

#include "norva-platform/src/log_line.hpp"

namespace norva::sdk {

namespace {

constexpr uint64_t kReportThresholdUs = 250'000;  // a wait this long is worth reporting
constexpr uint64_t kReportSpacingUs = 5'000'000;  // further summed waiting between reports
constexpr const char* kPoisonedText = "norva-sdk state lock poisoned";

void write_lock_line(std::string_view line) {
  platform::write_log_line(platform::LineLevel::Warn, "norva_sdk::state_lock", line);
}

bool start_detached_named(std::function<void()> work) {
  try {
    std::thread thread([work = std::move(work)] {
      pthread_setname_np(pthread_self(), "norva-lock-log");
      // Linux limits a thread name to 15 characters plus the terminator; this one has 14, and a
      // longer name would be refused.
      work();
    });
    thread.detach();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Rounds down, so 1,999 ns counts as 1. A negative duration becomes 0 instead of a huge unsigned
// number.
uint64_t whole_microseconds(std::chrono::nanoseconds wait) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(wait).count();
  return us <= 0 ? 0 : static_cast<uint64_t>(us);
}

}  // namespace

LockContention::LockContention() : LockContention(write_lock_line, start_detached_named) {}

LockContention::LockContention(LineWriter writer, ThreadStarter starter)
    : writer_(std::move(writer)), starter_(std::move(starter)) {}

LockContention& LockContention::process() noexcept {
  static norva::NoDestructor<LockContention> contention;
  return *contention;
}

LockContention::ThreadStarter LockContention::detached_thread_starter() {
  return start_detached_named;
}

void LockContention::record_acquisition() noexcept {
  acquisitions_.fetch_add(1, std::memory_order_relaxed);
}

void LockContention::record_wait(std::chrono::nanoseconds wait) noexcept {
  acquisitions_.fetch_add(1, std::memory_order_relaxed);
  contended_.fetch_add(1, std::memory_order_relaxed);
  uint64_t wait_us = whole_microseconds(wait);
  wait_total_us_.fetch_add(wait_us, std::memory_order_relaxed);  // unsigned: wraps
  uint64_t max = wait_max_us_.load(std::memory_order_relaxed);
  // A failed exchange reloads max, so the loop ends as soon as another thread has stored a wait at
  // least as long.
  while (wait_us > max && !wait_max_us_.compare_exchange_weak(max, wait_us)) {
  }
  if (wait_us < kReportThresholdUs) return;

  uint64_t total = wait_total_us_.load();
  uint64_t mark = report_mark_.load();
  // The total can be below the mark when another thread moved the mark after this one read the
  // total; a plain unsigned subtraction would then look like a huge wait.
  uint64_t since = total >= mark ? total - mark : 0;
  // A mark of 0 means nothing was reported yet. If the first report comes at a total of 300,000,
  // the next needs a long wait that finds the total at 5,300,000 or more; shorter waits count
  // towards it.
  if (mark != 0 && since < kReportSpacingUs) return;
  // Of two threads passing the limit at once, only the one that moves the mark reports.
  if (!report_mark_.compare_exchange_strong(mark, total)) return;
  report(wait_us);
}

void LockContention::report(uint64_t wait_us) noexcept {
  try {
    LockStats now = stats();
    std::string message = fmt::format(
        "[lock] waited {}ms for the SDK state lock \u2014 {} of {} acquisitions contended, {}ms "
        "total, {}ms worst. Something is holding it across slow work (a large notebook listing, "
        "or a store on slow storage).",
        wait_us / 1000, now.contended, now.acquisitions, now.wait_total_us / 1000,
        now.wait_max_us / 1000);
    // The work owns copies of the writer and the message, because it may run after this call has
    // returned.
    if (starter_([writer = writer_, message = std::move(message)] { writer(message); })) return;
  } catch (...) {
    // Building the message or the thread failed: fall through to the short line.
  }
  try {
    writer_(fmt::format("[lock] slow wait {}ms (log thread unavailable)", wait_us / 1000));
  } catch (...) {
    // Nothing is left to report with; the caller keeps the lock it holds.
  }
}

LockStats LockContention::stats() const noexcept {
  return LockStats{acquisitions_.load(), contended_.load(), wait_total_us_.load(),
                   wait_max_us_.load()};
}

void report_slow_state_lock_wait(std::chrono::nanoseconds wait) noexcept {
  LockContention::process().record_wait(wait);
}

LockStats lock_stats() noexcept { return LockContention::process().stats(); }

void StateLock::lock() {
  if (mutex_.try_lock()) {
    if (poisoned()) {
      // Must be released by hand: when this throws, StateGuard's constructor has not finished, so
      // its destructor will not run.
      mutex_.unlock();
      throw SdkError::with_text(SdkErrorKind::PoisonedLock, kPoisonedText);
    }
    contention_->record_acquisition();
    return;
  }
  auto started = clock_->monotonic_now();
  mutex_.lock();
  // Checked only once the mutex is held, because the holder waited for may have failed mid-change.
  // Its StateChange ends before its guard, so the flag is set before the mutex is released.
  if (poisoned()) {
    mutex_.unlock();
    throw SdkError::with_text(SdkErrorKind::PoisonedLock, kPoisonedText);
  }
  // Runs with the mutex held, so anything slow added to record_wait would lengthen the hold for
  // other threads.
  contention_->record_wait(clock_->monotonic_now() - started);
}

void StateLock::unlock() { mutex_.unlock(); }

void StateLock::throw_if_poisoned() const {
  if (poisoned()) throw SdkError::with_text(SdkErrorKind::PoisonedLock, kPoisonedText);
}

}  // namespace norva::sdk
