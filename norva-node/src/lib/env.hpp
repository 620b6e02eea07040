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

#include "norva-node/src/lib/classes.hpp"

namespace norva::node {

class PromiseJob;

// The path from the pools back to one environment's JavaScript thread. Shared by the
// environment and every job in flight; deliver() may be called from any thread.
class Settler {
 public:
  explicit Settler(napi_threadsafe_function tsfn) : tsfn_(tsfn) {}
  // Queues the job for settling on the JavaScript thread. When the environment is gone the job
  // is dropped here (deleted without settling).
  void deliver(std::unique_ptr<PromiseJob> job);
  // Called by the environment's clean-up hook; after it, deliver() drops every job.
  void close();

 private:
  std::mutex mutex_;
  bool closed_ = false;
  napi_threadsafe_function tsfn_;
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
  size_t in_flight_ = 0;
  bool closed_ = false;
};

}  // namespace norva::node
