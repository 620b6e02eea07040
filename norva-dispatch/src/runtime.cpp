#include "norva-dispatch/src/runtime.hpp"

#include "norva-dispatch/src/work_pool.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>

namespace norva::dispatch {

struct Runtime::State {
  platform::StopSignal stop;
  // Posting takes the gate shared; shutdown takes it exclusive to flip `stopped`, so no task
  // can be posted to a pool that is stopping.
  std::shared_mutex gate;
  bool stopped = false;
  std::optional<WorkPool> call;
  std::optional<WorkPool> blocking;
  std::optional<WorkPool> query;
  std::optional<WorkPool> host;
  std::optional<WorkPool> host_in_order;  // one thread, so tasks run in the order posted
  Sizes sizes;
  // The places of the query lane; its pool runs query_threads of the admitted bodies at once.
  // Tickets share the lane's state, so that it outlives a leaked state.
  std::optional<sqlite::QueryLane> query_lane;
};

Runtime::Sizes Runtime::default_sizes() noexcept {
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  return {std::max(16u, 2 * hw), 64, 4, 16, 2};
}

Runtime::Runtime(Sizes sizes) : state_(new State()) {
  sizes.call_threads = std::max(1u, sizes.call_threads);
  sizes.blocking_threads = std::max(1u, sizes.blocking_threads);
  sizes.query_threads = std::max(1u, sizes.query_threads);
  sizes.host_threads = std::max(1u, sizes.host_threads);
  state_->sizes = sizes;
  state_->call.emplace(sizes.call_threads);
  state_->blocking.emplace(sizes.blocking_threads);
  state_->query.emplace(sizes.query_threads);
  state_->host.emplace(sizes.host_threads);
  state_->host_in_order.emplace(1);
  state_->query_lane.emplace(sqlite::QueryLane::Sizes{sizes.query_threads, sizes.query_waiting});
}

Runtime::~Runtime() {
  shutdown();
  if (!leaked_) delete state_;
}

bool Runtime::post_call(Task task) {
  std::shared_lock lock(state_->gate);
  if (state_->stopped) return false;
  return state_->call->post(std::move(task));
}

bool Runtime::post_blocking(Task task) {
  std::shared_lock lock(state_->gate);
  if (state_->stopped) return false;
  return state_->blocking->post(std::move(task));
}

bool Runtime::post_query(Task task) {
  std::shared_lock lock(state_->gate);
  if (state_->stopped) return false;
  return state_->query->post(std::move(task));
}

bool Runtime::post_host(Task task) {
  std::shared_lock lock(state_->gate);
  if (state_->stopped) return false;
  return state_->host->post(std::move(task));
}

bool Runtime::post_host_in_order(Task task) {
  std::shared_lock lock(state_->gate);
  if (state_->stopped) return false;
  return state_->host_in_order->post(std::move(task));
}

std::optional<QueryTicket> Runtime::admit_query() { return state_->query_lane->admit(); }

std::string Runtime::query_lane_full_text() const { return state_->query_lane->full_text(); }

bool Runtime::shutdown(std::chrono::milliseconds deadline) {
  {
    std::unique_lock lock(state_->gate);
    if (state_->stopped) return true;
    state_->stopped = true;
    state_->stop.request();
    // Once a post is refused, neither pool starts another task.
    state_->blocking->stop();
    state_->query->stop();
    state_->host->stop();
    state_->host_in_order->stop();
    state_->call->stop();
  }
  // The pools are joined on a thread of their own so that the wait can end at the deadline.
  // Blocking work never waits for the other pools, so the blocking threads end first;
  // destroying that pool drops its queued tasks, which wakes bodies waiting in run_blocking()
  // with Cancelled; only then can the query lane and the call pool be joined.
  auto joined = std::make_shared<std::promise<void>>();
  std::future<void> done = joined->get_future();
  State* state = state_;
  std::thread joiner([state, joined] {
    state->blocking->join();
    state->blocking.reset();
    state->query->join();
    state->query.reset();
    state->host->join();
    state->host.reset();
    state->host_in_order->join();
    state->host_in_order.reset();
    state->call->join();
    state->call.reset();
    joined->set_value();
  });
  if (done.wait_for(deadline) == std::future_status::ready) {
    joiner.join();
    return true;
  }
  // Something ignores the stop signal. Leave its threads (and the state they use) for good.
  joiner.detach();
  leaked_ = true;
  return false;
}

const platform::StopSignal& Runtime::stop_signal() const noexcept { return state_->stop; }

namespace {

struct Slot {
  std::mutex mutex;
  std::shared_ptr<Runtime> runtime;
  size_t attached = 0;
};

Slot& slot() {
  static Slot* s = new Slot();  // never destroyed: detach may run during process exit
  return *s;
}

}  // namespace

std::shared_ptr<Runtime> attach_runtime() {
  Slot& s = slot();
  std::lock_guard lock(s.mutex);
  if (!s.runtime) s.runtime = std::make_shared<Runtime>(Runtime::default_sizes());
  ++s.attached;
  return s.runtime;
}

void detach_runtime() {
  std::shared_ptr<Runtime> last;
  {
    Slot& s = slot();
    std::lock_guard lock(s.mutex);
    if (s.attached == 0) return;
    if (--s.attached == 0) last = std::move(s.runtime);
  }
  // Outside the slot's lock: bodies that finish during the shutdown may look the slot up.
  if (last) last->shutdown();
}

std::shared_ptr<Runtime> current_runtime() {
  Slot& s = slot();
  std::lock_guard lock(s.mutex);
  return s.runtime;
}

// ---- blocking tasks -----------------------------------------------------------------------

namespace {

std::string blocking_text(BlockingTaskErrorKind kind, uint64_t id,
                          const std::optional<std::string>& message) {
  if (kind == BlockingTaskErrorKind::Cancelled) return fmt::format("task {} was cancelled", id);
  if (message) return fmt::format("task {} panicked with message {}", id, *message);
  return fmt::format("task {} panicked", id);
}

}  // namespace

BlockingTaskError::BlockingTaskError(BlockingTaskErrorKind kind, uint64_t task_id,
                                     std::optional<std::string> panic_message)
    : KindedError(kind, blocking_text(kind, task_id, panic_message)), task_id_(task_id) {}

uint64_t next_blocking_task_id() noexcept {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

void rethrow_blocking_failure(uint64_t id, std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const norva::Error&) {
    throw;
  } catch (const std::future_error& e) {
    if (e.code() == std::future_errc::broken_promise) {
      throw BlockingTaskError(BlockingTaskErrorKind::Cancelled, id);
    }
    throw BlockingTaskError(BlockingTaskErrorKind::Panicked, id, std::string(e.what()));
  } catch (const std::exception& e) {
    throw BlockingTaskError(BlockingTaskErrorKind::Panicked, id, std::string(e.what()));
  } catch (...) {
    throw BlockingTaskError(BlockingTaskErrorKind::Panicked, id);
  }
}

}  // namespace norva::dispatch
