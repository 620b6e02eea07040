#include "norva-node/src/lib/env.hpp"

#include "norva-browser-sessions/src/state.hpp"
#include "norva-dispatch/src/runtime.hpp"
#include "norva-node/src/lib/js_error.hpp"
#include "norva-node/src/lib/promise.hpp"

#include <utility>

namespace norva::node {

namespace {

// The settling thread-safe function's callback: settles the jobs that finished since the last
// call. `env` is null when the thread-safe function is torn down; the Settler drops what it still
// holds when it is closed.
void settle_on_js_thread(napi_env env, napi_value, void* context, void*) {
  if (env == nullptr) return;
  static_cast<EnvState*>(context)->settler()->settle_ready(env);
}

void finalize_state(napi_env, void* data, void*) { delete static_cast<EnvState*>(data); }

}  // namespace

Settler::~Settler() {
  for (PromiseJob* job : ready_) {
    job->abandon();
    delete job;
  }
}

void Settler::deliver(std::unique_ptr<PromiseJob> job) {
  {
    std::lock_guard lock(mutex_);
    if (!closed_) {
      ready_.push_back(job.get());
      job.release();  // owned by the list until settle_ready
      // A call already queued settles this job too.
      if (signalled_) return;
      if (napi_call_threadsafe_function(tsfn_, nullptr, napi_tsfn_nonblocking) == napi_ok) {
        signalled_ = true;
        return;
      }
      // The function is closing. Nothing was signalled, so the list held no other job.
      job.reset(ready_.back());
      ready_.pop_back();
    }
  }
  // Outside the lock: dropping the job may release a kit and close its stores.
  job->abandon();
}

void Settler::settle_ready(napi_env env) {
  {
    std::lock_guard lock(mutex_);
    settling_.swap(ready_);
    signalled_ = false;
  }
  for (PromiseJob*& job : settling_) {
    std::unique_ptr<PromiseJob> owned(std::exchange(job, nullptr));
    owned->settle(env);
  }
  settling_.clear();
}

void Settler::close() {
  std::vector<PromiseJob*> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(ready_);
  }
  for (PromiseJob* job : dropped) {
    job->abandon();
    delete job;
  }
}

EnvState& EnvState::create(napi_env env) {
  auto* state = new EnvState(env);
  if (napi_set_instance_data(env, state, finalize_state, nullptr) != napi_ok) {
    delete state;
    throw AddonError(napi_generic_failure, "Failed to record the classes of this addon");
  }
  return *state;
}

void EnvState::start() {
  napi_value name = nullptr;
  napi_create_string_utf8(env_, "norva-node settle", NAPI_AUTO_LENGTH, &name);
  check(napi_create_threadsafe_function(env_, nullptr, nullptr, name, 0, 1, nullptr, nullptr, this,
                                        settle_on_js_thread, &tsfn_),
        "Failed to create the thread-safe function that settles promises");
  napi_unref_threadsafe_function(env_, tsfn_);
  settler_ = std::make_shared<Settler>(tsfn_);
  runtime_ = dispatch::attach_runtime();
  // Added after the thread-safe function was made, so this hook runs before Node tears the
  // thread-safe function down (clean-up hooks run in reverse order).
  if (napi_add_env_cleanup_hook(env_, cleanup, this) != napi_ok) {
    cleanup(this);
    throw AddonError(napi_generic_failure, "Failed to add env cleanup hook");
  }
}

EnvState& EnvState::of(napi_env env) {
  void* data = nullptr;
  if (napi_get_instance_data(env, &data) != napi_ok || data == nullptr) {
    throw AddonError(napi_generic_failure, "the addon was not initialised in this environment");
  }
  return *static_cast<EnvState*>(data);
}

void EnvState::cleanup(void* data) {
  auto* self = static_cast<EnvState*>(data);
  if (self->closed_) return;
  self->closed_ = true;
  // Before anything is freed: a call still reading a Buffer of this environment finishes first.
  self->borrow_gate_->close();
  self->settler_->close();
  napi_release_threadsafe_function(self->tsfn_, napi_tsfn_abort);
  self->runtime_.reset();
  dispatch::detach_runtime();
  // The last environment took the run time down: the browser engine's waits stop with it.
  if (!dispatch::current_runtime()) browser_sessions::stop_browser_engine();
}

EnvState::~EnvState() = default;

void EnvState::keep_constructor(ClassId id, napi_ref constructor) noexcept {
  constructors_[static_cast<size_t>(id)] = constructor;
}

napi_ref EnvState::constructor(ClassId id) const noexcept {
  return constructors_[static_cast<size_t>(id)];
}

void EnvState::call_started() {
  if (in_flight_++ == 0 && !closed_) napi_ref_threadsafe_function(env_, tsfn_);
}

void EnvState::call_settled() {
  if (in_flight_ > 0 && --in_flight_ == 0 && !closed_) napi_unref_threadsafe_function(env_, tsfn_);
}

}  // namespace norva::node
