// The addon's run time: one process-wide pair of thread pools.
//
// - The call pool runs the bodies of promise-returning calls (callJson and the other methods
//   that return a promise). A body is plain blocking C++: it may wait on SQLite or a short file
//   operation, and it returns its reply or throws.
// - The blocking pool runs work that may wait for a long or unknown time: keychain prompts,
//   host-configuration files, peer checks, child processes. Promise bodies that are nothing but
//   such work are started on it directly; a call body that needs such a step in the middle
//   uses run_blocking(), which hands the step to the blocking pool and waits for it.
// - The query lane runs the bodies of calls that execute a caller's own SQL (the methods a
//   family marks Lane::Query), a few at once, so that slow queries never hold the call pool.
//   A call takes a place in the lane (admit_query) before its body is queued and keeps it until
//   the body has ended; when every place is taken the call is refused instead of queued.
// - The host lane runs the notifications of a host that lends the kit a service (the methods a
//   family marks Lane::Host: the browser host's replies, events and downloads). They only hand
//   things over, and a call that waits for that host on the call pool is released by them, so
//   they have a few threads that nothing else uses: a call pool full of waiting calls never
//   holds them up.
// - The in-order host lane runs the notifications whose order is their meaning (the methods a
//   family marks Lane::HostInOrder: the browser host's page events and replies) one at a time on
//   one thread, in the order they were posted. On the host lane's threads two events posted one
//   after the other could hand over in the other order (a typed value arriving after the key
//   that followed it).
//
// Lifetime: the first Node environment that loads the addon attaches the run time (creating
// it); every environment detaches when it is torn down, and the last detach takes the run time
// out of its slot and shuts it down: the stop signal is raised, queued work is dropped, and
// running work is waited for up to a deadline. Work that outlives the deadline (a body stuck in
// a system call that ignores the stop signal) is left running on its threads, which are then
// never joined: process-wide objects are never destroyed and the addon's code is never
// unloaded, so such a thread can finish safely whenever it does, and shutdown (which runs on
// the JavaScript thread, in the environment's clean-up) never hangs.
//
// Threads: every function here may be called from any thread. Work must never wait for the
// call pool from the blocking pool (the reverse is what run_blocking does).
//
// The pools are WorkPools (work_pool.hpp): a burst of short calls is run by as few threads as
// keep up with it, and bodies that block still spread over every thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "norva-dispatch/src/task.hpp"
#include "norva-error/src/error.hpp"
#include "norva-platform/src/stop_signal.hpp"
#include "norva-sqlite/src/query_lane.hpp"

namespace norva::dispatch {

// A place in the query lane, held from admission until the call's body has ended or was
// dropped unrun; destroying the ticket gives the place back. Any thread may destroy it, also
// after the run time has shut down.
using QueryTicket = sqlite::QueryLane::Place;

class Runtime {
 public:
  struct Sizes {
    unsigned call_threads;
    unsigned blocking_threads;
    unsigned query_threads = 4;   // query bodies that run at once
    unsigned query_waiting = 16;  // admitted query bodies that may wait for a thread
    unsigned host_threads = 2;
  };
  // Call pool: twice the hardware threads, at least 16 (bodies may block on I/O). Blocking
  // pool: 64 threads. Query lane: 4 threads and 16 waiting. Host lane: 2 threads.
  static Sizes default_sizes() noexcept;

  explicit Runtime(Sizes sizes);
  ~Runtime();  // shuts down
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Queue a task. False when the run time has shut down; the task is then destroyed here.
  bool post_call(Task task);
  bool post_blocking(Task task);
  // The task should hold the QueryTicket that admitted it, so that the place is given back when
  // the task ends or is dropped.
  bool post_query(Task task);
  bool post_host(Task task);
  bool post_host_in_order(Task task);

  // A place in the query lane, or none when query_threads + query_waiting calls hold one.
  std::optional<QueryTicket> admit_query();
  // What a call refused by the full lane answers: "too many SQL queries at once: {threads} are
  // running and {waiting} are waiting; try again when one has finished".
  std::string query_lane_full_text() const;

  // Raises the stop signal, stops taking work, drops what is queued and waits for what runs, up
  // to `deadline`; answers false when work was still running then (its threads are left to end
  // on their own). Idempotent. Must not be called from a thread of either pool.
  bool shutdown(std::chrono::milliseconds deadline = std::chrono::milliseconds(5000));

  // Raised by shutdown(). Work that may run long checks it between steps.
  const platform::StopSignal& stop_signal() const noexcept;

 private:
  struct State;
  State* state_;         // owned, except after a shutdown that missed its deadline
  bool leaked_ = false;  // then the state stays for the threads that still run
};

// The process-wide slot. attach_runtime() creates the run time on the first attach and counts
// attaches; detach_runtime() counts down and shuts it down on the last. current_runtime() is
// null outside those bounds.
std::shared_ptr<Runtime> attach_runtime();
void detach_runtime();
std::shared_ptr<Runtime> current_runtime();

// ---- blocking tasks -----------------------------------------------------------------------

enum class BlockingTaskErrorKind {
  Cancelled,  // the run time shut down before the task ran
  Panicked,   // the task ended with an exception that is not one of the system's errors
};

// The failure of a blocking task itself (as opposed to an error the task reports). Display
// texts: "task {} was cancelled", "task {} panicked", "task {} panicked with message {}".
class BlockingTaskError : public norva::KindedError<BlockingTaskErrorKind> {
 public:
  BlockingTaskError(BlockingTaskErrorKind kind, uint64_t task_id,
                    std::optional<std::string> panic_message = std::nullopt);
  uint64_t task_id() const noexcept { return task_id_; }
  std::string_view domain() const noexcept override { return "blocking-task"; }

 private:
  uint64_t task_id_;
};

// A new task id (ids start at 1 and are never reused in a process).
uint64_t next_blocking_task_id() noexcept;

// Turns the exception that ended blocking task `id` into what its waiter sees: a task dropped
// unrun (its promise broken) is Cancelled; the system's own errors (norva::Error) pass through
// unchanged; anything else is a panic.
[[noreturn]] void rethrow_blocking_failure(uint64_t id, std::exception_ptr failure);

// Posts `f` to the blocking pool and waits for its result. The errors `f` throws reach the
// caller as rethrow_blocking_failure() says; a run time that is gone or shuts down before `f`
// runs gives BlockingTaskError Cancelled. Work that may run long checks the run time's stop
// signal itself. Call it from a call-pool thread, never from the blocking pool or the
// JavaScript thread.
template <class F>
auto run_blocking(F&& f) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  const uint64_t id = next_blocking_task_id();
  std::promise<R> promise;
  auto result = promise.get_future();
  auto runtime = current_runtime();
  bool posted = false;
  if (runtime) {
    posted = runtime->post_blocking([p = std::move(promise), fn = std::forward<F>(f)]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          fn();
          p.set_value();
        } else {
          p.set_value(fn());
        }
      } catch (...) {
        p.set_exception(std::current_exception());
      }
    });
  }
  if (!posted) throw BlockingTaskError(BlockingTaskErrorKind::Cancelled, id);
  // The wait lasts as long as the task: `f` may refer to the caller's locals. A task that never
  // ends keeps this thread too, and shutdown leaves both behind at its deadline.
  try {
    return result.get();
  } catch (...) {
    rethrow_blocking_failure(id, std::current_exception());
  }
}

}  // namespace norva::dispatch
