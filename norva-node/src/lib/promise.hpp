// Promise-returning calls: a job filled on the JavaScript thread, run on one of the run time's
// pools with every exception caught into the job, and settled back on the JavaScript thread.
//
//   return spawn_promise(env, {.pool = Pool::Call, .mapper = map_call_error, .self = self,
//                              .borrow = std::move(borrow)},
//                        [kit, method]() { return route_json(families, *kit, method, params); },
//                        [](napi_env env, std::string& reply) { return js_string(env, reply); });
//
// - `work` runs on the chosen pool and returns the result (or nothing, or an Outcome) or throws.
// - A failure is turned into an AddonError by `mapper` on the pool thread (that is where the
//   standard-error lines of kit errors are written). On the blocking pool, failures pass through
//   rethrow_blocking_failure() first, so a foreign exception reads as a panicked task.
// - `to_js` runs on the JavaScript thread and makes the value that resolves the promise; an
//   AddonError it throws rejects the promise instead (the factory path fails this way).
// - `self` (when given) is kept referenced and `borrow` held until the promise settles, so the
//   native value of `this` stays alive without depending on JavaScript keeping the object;
//   `keep` likewise keeps a Buffer whose memory the work reads in place (see BorrowGate).
#pragma once

#include <node_api.h>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "norva-node/src/lib/classes.hpp"
#include "norva-node/src/lib/js_error.hpp"

namespace norva::node {

// Query: the run time's query lane, for a call that holds a place in it; Host: its host lane
// (runtime.hpp).
enum class Pool { Call, Blocking, Query, Host, HostInOrder };

// What `work` may return instead of throwing: the value, or the error that rejects the promise
// (already mapped; `mapper` is not called for it). Saves the cost of an exception on paths
// where failing is ordinary, such as the replies of JSON calls.
template <class T>
using Outcome = std::variant<T, AddonError>;

namespace detail {
template <class R>
struct OutcomeValue {
  using type = R;
  static constexpr bool is_outcome = false;
};
template <class T>
struct OutcomeValue<std::variant<T, AddonError>> {
  using type = T;
  static constexpr bool is_outcome = true;
};
}  // namespace detail

struct SpawnOptions {
  Pool pool = Pool::Call;
  ErrorMapper mapper = nullptr;
  napi_value self = nullptr;
  SharedBorrow borrow;
  // A reference to a value whose memory the work reads in place (a Buffer argument), which the
  // promise takes over and deletes when it settles (also when it cannot be started).
  napi_ref keep = nullptr;
};

class PromiseJob {
 public:
  virtual ~PromiseJob();
  PromiseJob(const PromiseJob&) = delete;
  PromiseJob& operator=(const PromiseJob&) = delete;

  // Pool thread: runs work() and keeps its failure. Never throws.
  void run() noexcept;
  // JavaScript thread: resolves or rejects the promise and releases what the call held.
  void settle(napi_env env) noexcept;
  // Any thread: the environment is gone; forget its handles without touching them.
  void abandon() noexcept;

 protected:
  PromiseJob() = default;
  virtual void work() = 0;
  // For work() that ends with an error it did not throw.
  void reject_with(AddonError error) { error_ = std::move(error); }
  virtual napi_value to_js(napi_env env) = 0;

 private:
  friend napi_value start_job(napi_env env, std::unique_ptr<PromiseJob> job, SpawnOptions opts);

  Pool pool_ = Pool::Call;
  const char* span_ = nullptr;  // the log span of the work: the name of the method that started it
  ErrorMapper mapper_ = nullptr;
  std::optional<AddonError> error_;
  napi_deferred deferred_ = nullptr;
  napi_ref self_ref_ = nullptr;
  napi_ref keep_ref_ = nullptr;
  SharedBorrow borrow_;
};

// Creates the promise, queues the job on its pool and returns the promise. Throws AddonError
// when the promise cannot be made or the run time is not running.
napi_value start_job(napi_env env, std::unique_ptr<PromiseJob> job, SpawnOptions opts);

namespace detail {

template <class Work, class ToJs>
class LambdaJob final : public PromiseJob {
  using Returned = std::invoke_result_t<Work&>;
  using Raw = typename OutcomeValue<Returned>::type;
  using Result = std::conditional_t<std::is_void_v<Raw>, std::monostate, Raw>;

 public:
  LambdaJob(Work&& work, ToJs&& to_js) : work_(std::move(work)), to_js_(std::move(to_js)) {}

 private:
  void work() override {
    // What the work captured (a kit, a payload) is released here, on the pool thread, rather
    // than with the job on the JavaScript thread: the last share of a kit closes its stores.
    struct Drop {
      std::optional<Work>& work;
      ~Drop() { work.reset(); }
    } drop{work_};
    if constexpr (OutcomeValue<Returned>::is_outcome) {
      Returned outcome = (*work_)();
      if (auto* error = std::get_if<AddonError>(&outcome)) {
        reject_with(std::move(*error));
      } else {
        result_.emplace(std::get<0>(std::move(outcome)));
      }
    } else if constexpr (std::is_void_v<Raw>) {
      (*work_)();
      result_.emplace();
    } else {
      result_.emplace((*work_)());
    }
  }
  napi_value to_js(napi_env env) override {
    if constexpr (std::is_void_v<Raw>) {
      return to_js_(env);
    } else {
      return to_js_(env, *result_);
    }
  }

  std::optional<Work> work_;
  ToJs to_js_;
  std::optional<Result> result_;
};

}  // namespace detail

template <class Work, class ToJs>
napi_value spawn_promise(napi_env env, SpawnOptions opts, Work work, ToJs to_js) {
  auto job = std::make_unique<detail::LambdaJob<Work, ToJs>>(std::move(work), std::move(to_js));
  return start_job(env, std::move(job), std::move(opts));
}

}  // namespace norva::node
