/*
 * Takes a promise call from the JavaScript thread to a pool and back. start_job() moves the call's
 * handles into the job, counts the call and posts a JobTask, which runs the job on the pool and
 * hands it to the Settler for settle() on the JavaScript thread. The job has one owner at a time,
 * so error_, written by run() and read by settle(), has no lock of its own.
 */
#include "norva-node/src/lib/promise.hpp"

#include "norva-dispatch/src/runtime.hpp"
#include "norva-node/src/lib/entry.hpp"
#include "norva-node/src/lib/env.hpp"
#include "norva-sdk/src/log.hpp"

#include <optional>

namespace norva::node {

namespace {

// Without a mapper of its own a call reports the system's errors by their display text and
// anything else as an internal fault.
AddonError default_mapper(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const AddonError& e) {
    // Keeps its own status, so `code` may be something other than GenericFailure.
    return e;
  } catch (...) {
    return AddonError::generic(current_exception_text());
  }
}

// Owns a job on its way through a pool. A task that the pool drops unrun (the run time shut
// down, which happens only when no environment is left) forgets the job's JavaScript handles.
struct JobTask {
  std::unique_ptr<PromiseJob> job;
  std::shared_ptr<Settler> settler;

  JobTask(std::unique_ptr<PromiseJob> j, std::shared_ptr<Settler> s)
      : job(std::move(j)), settler(std::move(s)) {}
  // A move leaves the source's job null, so the destructor of a moved-from task abandons nothing.
  JobTask(JobTask&&) noexcept = default;
  ~JobTask() {
    if (job) job->abandon();
  }
  void operator()() {
    job->run();
    settler->deliver(std::move(job));
  }
};

}  // namespace

PromiseJob::~PromiseJob() = default;

void PromiseJob::run() noexcept {
  std::optional<sdk::LogSpan> span;
  if (span_ != nullptr) span.emplace(kFacadeLogTarget, span_);
  try {
    if (pool_ == Pool::Blocking) {
      // Taken before the work so that its failure can be reported under this id; what
      // rethrow_blocking_failure() throws reaches the outer catch and then the mapper.
      const uint64_t id = dispatch::next_blocking_task_id();
      try {
        work();
      } catch (...) {
        dispatch::rethrow_blocking_failure(id, std::current_exception());
      }
    } else {
      work();
    }
  } catch (...) {
    // run() is noexcept, so an exception escaping the mapper would end the process; a fixed
    // message takes its place.
    try {
      error_ = (mapper_ != nullptr ? mapper_ : default_mapper)(std::current_exception());
    } catch (...) {
      error_ = AddonError::generic("internal error while reporting a failure");
    }
  }
}

void PromiseJob::settle(napi_env env) noexcept {
  napi_handle_scope scope = nullptr;
  napi_open_handle_scope(env, &scope);
  napi_value value = nullptr;
  // to_js() needs a result, and there is none when work() threw or called reject_with().
  if (!error_) {
    try {
      value = to_js(env);
    } catch (const AddonError& e) {
      error_ = e;
    } catch (...) {
      error_ = AddonError::generic(current_exception_text());
    }
  }
  if (error_) {
    napi_value reason = nullptr;
    bool pending = false;
    napi_is_exception_pending(env, &pending);
    // A JavaScript exception left pending by a failed to_js() becomes the reason in place of
    // error_, and is cleared so that it does not outlive this job.
    if (pending) {
      napi_get_and_clear_last_exception(env, &reason);
    } else {
      reason = make_js_error(env, *error_);
    }
    napi_reject_deferred(env, deferred_, reason);
  } else {
    napi_resolve_deferred(env, deferred_, value);
  }
  // Resolving or rejecting frees the deferred, so the handle must not be used again.
  deferred_ = nullptr;
  borrow_ = SharedBorrow();
  if (self_ref_ != nullptr) napi_delete_reference(env, self_ref_);
  self_ref_ = nullptr;
  if (keep_ref_ != nullptr) napi_delete_reference(env, keep_ref_);
  keep_ref_ = nullptr;
  try {
    // Balances call_started() in start_job(); of() may throw, which must not leave a noexcept
    // function.
    EnvState::of(env).call_settled();
  } catch (...) {
  }
  napi_close_handle_scope(env, scope);
}

void PromiseJob::abandon() noexcept {
  // Only clears the fields: this may run on a pool thread, where Node-API calls on these handles
  // are not allowed.
  deferred_ = nullptr;
  self_ref_ = nullptr;
  keep_ref_ = nullptr;
  borrow_.abandon();
}

napi_value start_job(napi_env env, std::unique_ptr<PromiseJob> job, SpawnOptions opts) {
  // Until the job is queued, a failure deletes the kept reference here.
  struct Kept {
    napi_env env;
    napi_ref& ref;
    ~Kept() {
      if (ref != nullptr) napi_delete_reference(env, ref);
    }
  } kept{env, opts.keep};
  EnvState& state = EnvState::of(env);
  dispatch::Runtime* runtime = state.runtime().get();
  if (runtime == nullptr || !state.running()) {
    throw AddonError::generic("the addon's run time is not running");
  }
  napi_value promise = nullptr;
  check(napi_create_promise(env, &job->deferred_, &promise), "Failed to create a promise");
  if (opts.self != nullptr) {
    check(napi_create_reference(env, opts.self, 1, &job->self_ref_),
          "Failed to keep a reference to `this`");
  }
  // Nulling opts.keep also disarms `kept`, whose ref is bound to that field; the job holds the
  // reference from here.
  job->keep_ref_ = std::exchange(opts.keep, nullptr);
  job->pool_ = opts.pool;
  if (const Entry* entry = current_entry(); entry != nullptr && !entry->callback_span.empty()) {
    job->span_ = entry->name;
  }
  job->mapper_ = opts.mapper;
  job->borrow_ = std::move(opts.borrow);
  state.call_started();
  // Copied first, because the next line moves the job away.
  const Pool pool = job->pool_;
  JobTask task(std::move(job), state.settler());
  const bool posted = pool == Pool::Blocking      ? runtime->post_blocking(std::move(task))
                      : pool == Pool::Query       ? runtime->post_query(std::move(task))
                      : pool == Pool::Host        ? runtime->post_host(std::move(task))
                      : pool == Pool::HostInOrder ? runtime->post_host_in_order(std::move(task))
                                                  : runtime->post_call(std::move(task));
  if (!posted) {
    // No settle() follows a refused post, so the count is taken back here; otherwise it would
    // never return to zero and the idle process would be kept alive.
    state.call_settled();
    throw AddonError::generic("the addon's run time is not running");
  }
  return promise;
}

}  // namespace norva::node
