/*
 * Serves one io_context from a thread started on demand, and lets other threads block until work
 * on it ends. Asking for the executor starts the thread under the state mutex, so callers need no
 * separate start call. A blocked caller sleeps on its own Waiter until the completion handler or
 * stop() marks it finished; the set in State is how stop() finds those waiters.
 */
#include "norva-browser/src/runtime.hpp"

#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include <optional>
#include <set>
#include <thread>

#include "norva-browser/src/error.hpp"

namespace norva::browser {

struct EngineRuntime::State {
  asio::io_context io{1};
  std::mutex mutex;
  // While this guard is held, io.run() does not return for lack of work, so the thread stays up
  // between tasks.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::thread thread;
  bool running = false;
  std::set<std::shared_ptr<Waiter>> waiters;
};

EngineRuntime::EngineRuntime() : state_(new State()) {}

EngineRuntime& EngineRuntime::get() {
  static EngineRuntime* runtime = new EngineRuntime();  // never destroyed: process-wide
  return *runtime;
}

void EngineRuntime::start_locked() {
  if (state_->running) return;
  if (state_->thread.joinable()) state_->thread.join();
  state_->io.restart();
  state_->work.emplace(state_->io.get_executor());
  state_->running = true;
  State* state = state_;
  state_->thread = std::thread([state] { state->io.run(); });
}

asio::io_context::executor_type EngineRuntime::executor() {
  std::lock_guard lock(state_->mutex);
  start_locked();
  return state_->io.get_executor();
}

void EngineRuntime::spawn(asio::awaitable<void> work) {
  asio::co_spawn(executor(), std::move(work), asio::detached);
}

bool EngineRuntime::on_engine_thread() const noexcept {
  return state_->io.get_executor().running_in_this_thread();
}

void EngineRuntime::enlist(const std::shared_ptr<Waiter>& waiter) {
  std::lock_guard lock(state_->mutex);
  state_->waiters.insert(waiter);
}

void EngineRuntime::release(const std::shared_ptr<Waiter>& waiter) {
  std::lock_guard lock(state_->mutex);
  state_->waiters.erase(waiter);
}

// The first call wins. stop() and a completing coroutine may both get here, and the later one must
// not replace a failure the woken caller may be reading.
void EngineRuntime::finish(Waiter& waiter, std::exception_ptr failure) {
  {
    std::lock_guard lock(waiter.mutex);
    if (waiter.finished) return;
    waiter.finished = true;
    waiter.failure = std::move(failure);
  }
  waiter.done.notify_all();
}

void EngineRuntime::wait(Waiter& waiter) {
  std::unique_lock lock(waiter.mutex);
  waiter.done.wait(lock, [&waiter] { return waiter.finished; });
}

void EngineRuntime::stop() {
  std::set<std::shared_ptr<Waiter>> waiters;
  std::thread thread;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->running) return;
    state_->running = false;
    state_->work.reset();
    state_->io.stop();
    waiters.swap(state_->waiters);
    thread = std::move(state_->thread);
  }
  for (const std::shared_ptr<Waiter>& waiter : waiters) {
    finish(*waiter, std::make_exception_ptr(EngineError("the browser engine stopped")));
  }
  // Joined outside the state mutex, because a coroutine still running may need that mutex in
  // executor(). A thread cannot join itself, so a stop from the engine's own thread detaches
  // instead.
  if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) {
    thread.join();
  } else if (thread.joinable()) {
    thread.detach();
  }
}

}  // namespace norva::browser
