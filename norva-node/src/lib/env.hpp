// What the addon keeps per JavaScript environment (the main thread and each worker thread that
// loads it): the class constructors for the factory path, the thread-safe function through
// which promise calls are settled, and the count of calls in flight.
//
// The settling thread-safe function is unreferenced while no call is in flight (an idle addon
// does not keep the process alive) and referenced while any is. When the environment is torn
// down, its clean-up hook closes the Settler (later completions are dropped), releases the
// thread-safe function and detaches the run time.
#pragma once

#include <node_api.h>

#include <array>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "norva-node/src/lib/classes.hpp"

namespace norva::dispatch {
class Runtime;
}

namespace norva::node {

class PromiseJob;

// The path from the pools back to one environment's JavaScript thread. Shared by the
// environment and every job in flight; deliver() may be called from any thread.
//
// Finished jobs wait in one list; the thread-safe function is called only when the list goes
// from empty to not empty, and its call on the JavaScript thread settles every job listed by
// then, in the order they finished. With many calls in flight, one wake-up of the JavaScript
// thread settles a whole batch.
class Settler {
 public:
  explicit Settler(napi_threadsafe_function tsfn) : tsfn_(tsfn) {}
  ~Settler();
  // Queues the job for settling on the JavaScript thread. When the environment is gone the job
  // is dropped here (deleted without settling).
  void deliver(std::unique_ptr<PromiseJob> job);
  // JavaScript thread: settles every job delivered so far.
  void settle_ready(napi_env env);
  // Called by the environment's clean-up hook; after it, deliver() drops every job, and the
  // jobs still listed are dropped here.
  void close();

 private:
  std::mutex mutex_;
  bool closed_ = false;
  bool signalled_ = false;          // a call of the thread-safe function is queued and has not run
  std::vector<PromiseJob*> ready_;  // owned; guarded by mutex_
  std::vector<PromiseJob*> settling_;  // JavaScript thread only: the batch being settled
  napi_threadsafe_function tsfn_;
};

// Guards the memory of JavaScript values that pool threads read in place (the Buffer of a
// callJsonWithBytes call). A value kept referenced lives until its call settles, but every
// value is freed with its environment: the environment's clean-up hook closes the gate, which
// waits for the readers of the moment, and a reader that comes later finds it closed and does
// not read. Shared by the environment and the calls in flight; any thread.
class BorrowGate {
 public:
  // A reader: while it lives, and only when it is open, the memory may be read.
  class Reading {
   public:
    explicit Reading(BorrowGate& gate) : lock_(gate.mutex_), open_(gate.open_) {}
    explicit operator bool() const noexcept { return open_; }

   private:
    std::shared_lock<std::shared_mutex> lock_;
    bool open_;
  };
  // Waits for the readers under way; none reads after it.
  void close() {
    const std::unique_lock lock(mutex_);
    open_ = false;
  }

 private:
  std::shared_mutex mutex_;
  bool open_ = true;
};

class EnvState {
 public:
  // Records the state of a newly initialised environment as its instance data. Throws
  // AddonError.
  static EnvState& create(napi_env env);
  // Makes the settling thread-safe function, attaches the run time (creating it for the first
  // environment of the process) and adds the clean-up hook. Throws AddonError.
  void start();
  // The environment's state; throws AddonError when the addon was not initialised in it.
  static EnvState& of(napi_env env);

  void keep_constructor(ClassId id, napi_ref constructor) noexcept;
  napi_ref constructor(ClassId id) const noexcept;

  // False before start() succeeded and after the clean-up hook ran.
  bool running() const noexcept { return settler_ != nullptr && !closed_; }
  const std::shared_ptr<Settler>& settler() const noexcept { return settler_; }
  // The run time this environment attached (null before start() and after the clean-up hook):
  // kept here so that starting a call needs no look-up of the process-wide slot.
  const std::shared_ptr<dispatch::Runtime>& runtime() const noexcept { return runtime_; }
  const std::shared_ptr<BorrowGate>& borrow_gate() const noexcept { return borrow_gate_; }
  // Counted around each promise call, on the JavaScript thread.
  void call_started();
  void call_settled();

  ~EnvState();

 private:
  explicit EnvState(napi_env env) : env_(env) {}
  static void cleanup(void* data);

  napi_env env_;
  std::array<napi_ref, kClassCount> constructors_{};
  napi_threadsafe_function tsfn_ = nullptr;
  std::shared_ptr<Settler> settler_;
  std::shared_ptr<dispatch::Runtime> runtime_;
  std::shared_ptr<BorrowGate> borrow_gate_ = std::make_shared<BorrowGate>();
  size_t in_flight_ = 0;
  bool closed_ = false;
};

}  // namespace norva::node
