// An unbounded many-senders, one-receiver queue over an Asio channel, for the events of a
// browser session and the copies its subscriber gets.
//
//   auto [sender, receiver] = make_queue<PageEvent>();
//   sender.send(event);                                  // any thread, never waits
//   std::optional<PageEvent> e = receiver.try_receive();  // what is queued now
//   auto got = co_await receiver.receive_for(250ms);      // waits on the engine's run time
//
// The queue closes for the receiver when the last sender is gone: everything sent before is
// still received, then ended() turns true. It closes for the senders when the receiver is gone:
// send() then answers false and drops the item.
//
// Threads: senders are copied, sent through and dropped on any thread; the receiver is used by
// one coroutine at a time on the engine's run time.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "norva-browser/src/runtime.hpp"

namespace norva::browser {

namespace detail {

template <class T>
struct QueueState {
  // An empty item marks the end: the last sender is gone.
  using Channel =
      asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<T>)>;
  explicit QueueState(const asio::any_io_executor& executor)
      : channel(executor, std::numeric_limits<size_t>::max()) {}
  Channel channel;
  std::atomic<size_t> senders{1};
};

}  // namespace detail

template <class T>
class QueueSender {
 public:
  explicit QueueSender(std::shared_ptr<detail::QueueState<T>> state) noexcept
      : state_(std::move(state)) {}
  QueueSender(const QueueSender& other) noexcept : state_(other.state_) {
    if (state_) state_->senders.fetch_add(1, std::memory_order_relaxed);
  }
  QueueSender(QueueSender&& other) noexcept = default;
  QueueSender& operator=(QueueSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~QueueSender() {
    if (state_ && state_->senders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      state_->channel.try_send(boost::system::error_code(), std::optional<T>());
    }
  }

  // Queues `item`; false (and `item` dropped) when the receiver is gone.
  bool send(T item) const {
    return state_ &&
           state_->channel.try_send(boost::system::error_code(), std::optional<T>(std::move(item)));
  }

 private:
  std::shared_ptr<detail::QueueState<T>> state_;
};

template <class T>
class QueueReceiver {
 public:
  explicit QueueReceiver(std::shared_ptr<detail::QueueState<T>> state) noexcept
      : state_(std::move(state)) {}
  QueueReceiver(QueueReceiver&& other) noexcept
      : state_(std::move(other.state_)), ended_(other.ended_) {}
  QueueReceiver& operator=(QueueReceiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
      ended_ = other.ended_;
    }
    return *this;
  }
  QueueReceiver(const QueueReceiver&) = delete;
  QueueReceiver& operator=(const QueueReceiver&) = delete;
  ~QueueReceiver() { close(); }

  // True once every sender is gone and everything they sent was received.
  bool ended() const noexcept { return ended_; }

  // An item queued now, or nothing. A wake-up left by an earlier wait's timer is skipped.
  std::optional<T> try_receive() {
    if (ended_ || !state_) return std::nullopt;
    for (;;) {
      std::optional<T> item;
      bool end = false;
      bool wake = false;
      const bool taken =
          state_->channel.try_receive([&](boost::system::error_code error, std::optional<T> got) {
            if (error) {
              wake = true;
            } else if (got) {
              item = std::move(got);
            } else {
              end = true;
            }
          });
      if (!taken) return std::nullopt;
      if (wake) continue;
      if (end) ended_ = true;
      return item;
    }
  }

  // The next item, waiting up to `wait` for it; nothing at the deadline or once the queue ended.
  //
  // The deadline wakes the receive with an item of its own (error timed_out) rather than by
  // cancelling it: this Asio's channel cancel leaves a buffered channel refusing every later
  // try_send until a receiver waits again, which would drop the events sent between pumps.
  asio::awaitable<std::optional<T>> receive_for(std::chrono::steady_clock::duration wait) {
    if (std::optional<T> ready = try_receive()) co_return ready;
    if (ended_ || !state_) co_return std::nullopt;
    asio::steady_timer timer(co_await asio::this_coro::executor, wait);
    timer.async_wait([state = state_](boost::system::error_code error) {
      if (!error) state->channel.try_send(asio::error::timed_out, std::optional<T>());
    });
    for (;;) {
      auto received = co_await state_->channel.async_receive(asio::as_tuple(asio::use_awaitable));
      const boost::system::error_code error = std::get<0>(received);
      std::optional<T>& got = std::get<1>(received);
      if (error == asio::error::timed_out) {
        if (timer.expiry() > std::chrono::steady_clock::now()) continue;  // an earlier wait's
        // At the deadline; an item that came meanwhile is still taken.
        co_return try_receive();
      }
      timer.cancel();
      if (error) co_return std::nullopt;
      if (!got) {
        ended_ = true;
        co_return std::nullopt;
      }
      co_return std::move(got);
    }
  }

 private:
  void close() noexcept {
    if (state_) state_->channel.close();
  }

  std::shared_ptr<detail::QueueState<T>> state_;
  bool ended_ = false;
};

// A new queue on the engine's run time, with its first sender and its receiver.
template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_queue() {
  auto state = std::make_shared<detail::QueueState<T>>(EngineRuntime::get().executor());
  return {QueueSender<T>(state), QueueReceiver<T>(state)};
}

}  // namespace norva::browser
