// The engine's run time: one Asio io_context served by one thread of its own, process-wide and
// never destroyed. Every wait, timer, accept loop and connection task of the engine runs on it
// as a C++20 coroutine (boost::asio::awaitable); nothing of it runs on the JavaScript thread or
// on the addon's pools. One thread is enough for the engine's work, which only moves bytes and
// waits, and it keeps the engine's I/O objects on one thread: they need no strands.
//
//   EngineRuntime& engine = EngineRuntime::get();
//   PolicyDecision d = engine.run(check_navigation_url(policy, url, kind));  // waits for it
//   engine.spawn(serve(...));                                                 // runs on its own
//
// Threads: get(), executor(), spawn() and stop() from any thread. run() blocks its caller until
// the coroutine ends, so it must never be called on the engine's own thread (it throws
// std::logic_error there instead of waiting for ever).
//
// Stopping: stop() (called when the addon's run time raises its stop signal) fails every run()
// still waiting with "the browser engine stopped", ends the thread and leaves unfinished
// coroutines suspended; the next use starts the thread again, and they carry on.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace norva::browser {

namespace asio = boost::asio;

class EngineRuntime {
 public:
  static EngineRuntime& get();

  // The executor of the engine's io_context; starts the thread when it is not running.
  asio::io_context::executor_type executor();

  // Runs `work` on the engine and waits for its result; what it throws is rethrown here.
  template <class T>
  T run(asio::awaitable<T> work);

  // Runs `work` on the engine without waiting; what it throws is dropped.
  void spawn(asio::awaitable<void> work);

  // Whether the calling thread is the engine's.
  bool on_engine_thread() const noexcept;

  void stop();

 private:
  struct Waiter {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::exception_ptr failure;
  };
  EngineRuntime();
  void start_locked();  // requires mutex_
  void enlist(const std::shared_ptr<Waiter>& waiter);
  void release(const std::shared_ptr<Waiter>& waiter);
  static void finish(Waiter& waiter, std::exception_ptr failure);
  static void wait(Waiter& waiter);

  struct State;
  State* state_;  // never destroyed
};

template <class T>
T EngineRuntime::run(asio::awaitable<T> work) {
  if (on_engine_thread()) throw std::logic_error("EngineRuntime::run on the engine's thread");
  auto waiter = std::make_shared<Waiter>();
  enlist(waiter);
  struct Released {
    EngineRuntime& runtime;
    const std::shared_ptr<Waiter>& waiter;
    ~Released() { runtime.release(waiter); }
  } released{*this, waiter};
  if constexpr (std::is_void_v<T>) {
    asio::co_spawn(executor(), std::move(work),
                   [waiter](std::exception_ptr failure) { finish(*waiter, failure); });
    wait(*waiter);
    if (waiter->failure) std::rethrow_exception(waiter->failure);
  } else {
    auto value = std::make_shared<std::optional<T>>();
    asio::co_spawn(executor(), std::move(work),
                   [waiter, value](std::exception_ptr failure, T result) {
                     if (!failure) {
                       std::lock_guard lock(waiter->mutex);
                       if (!waiter->finished) value->emplace(std::move(result));
                     }
                     finish(*waiter, failure);
                   });
    wait(*waiter);
    if (waiter->failure) std::rethrow_exception(waiter->failure);
    return std::move(**value);
  }
}

}  // namespace norva::browser
