/*
 * Keeps the script clock and the stop signals of a run, and the per-thread pointer through which
 * members find their state. Time inside block_on is subtracted from the clock.
 */
#include "norva-dalvo/src/run_state.hpp"

#include "norva-dalvo/src/error.hpp"

namespace norva::dalvo {

namespace {

thread_local DalvoRunState* t_bound_state = nullptr;

}  // namespace

RunRuntime::RunRuntime(platform::Env& env, std::stop_token caller) : env_(&env), started_(now()) {
  // If the caller's stop was already requested, the callback runs right here in the constructor.
  // It uses cancelled_ and stop_, so follow_ must stay declared after them: built last, destroyed
  // first.
  if (caller.stop_possible()) {
    follow_ = std::make_unique<std::stop_callback<std::function<void()>>>(
        std::move(caller), std::function<void()>([this] { stop(); }));
  }
}

RunRuntime::~RunRuntime() = default;

RunRuntime::Waiting::Waiting(RunRuntime& r) : rt(r) {
  // Only the outermost wait sets the start, so nested waits are not counted twice.
  if (rt.waiting_depth_++ == 0) rt.waiting_since_ = rt.now();
}

RunRuntime::Waiting::~Waiting() {
  if (--rt.waiting_depth_ == 0) rt.waited_ += rt.now() - rt.waiting_since_;
}

std::chrono::steady_clock::time_point RunRuntime::now() const { return env_->monotonic_now(); }

std::chrono::nanoseconds RunRuntime::script_time() const {
  // while a wait goes on, the script's time stands where the wait began
  const std::chrono::steady_clock::time_point until = waiting_depth_ > 0 ? waiting_since_ : now();
  // Built at 0 s, with 3 s waited and the clock at 10 s, the script has used 7 s.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(until - started_ - waited_);
}

void RunRuntime::stop() noexcept {
  // The flag reaches the interpreter, the token the host operations.
  cancelled_.store(true, std::memory_order_relaxed);
  stop_.request_stop();
}

std::unique_ptr<DalvoRunState> make_run_state(std::unique_ptr<RunRuntime> runtime,
                                              RunStateInputs inputs) {
  auto state = std::make_unique<DalvoRunState>();
  state->runtime = std::move(runtime);
  state->run = std::move(inputs.run);
  state->tools = std::move(inputs.tools);
  state->header = std::move(inputs.header);
  state->context_views = std::move(inputs.context_views);
  state->host = std::move(inputs.host);
  state->params = std::move(inputs.params);
  return state;
}

DalvoRunState* bound_run_state() noexcept { return t_bound_state; }

DalvoRunState& current_run_state() {
  if (t_bound_state == nullptr) {
    throw DalvoError(DalvoErrorKind::Internal,
                     "internal error: a Dalvo member was called outside a recipe run");
  }
  return *t_bound_state;
}

namespace detail {

// Handing back the previous binding lets with_run_state nest.
DalvoRunState* exchange_bound_state(DalvoRunState* state) noexcept {
  DalvoRunState* previous = t_bound_state;
  t_bound_state = state;
  return previous;
}

}  // namespace detail

}  // namespace norva::dalvo
