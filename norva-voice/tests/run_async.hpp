// Runs one coroutine to its end on a run time of its own, on the test's thread: its result, or
// its exception rethrown.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <optional>
#include <type_traits>

namespace norva::voice::testing {

template <class T>
T run_async(boost::asio::awaitable<T> operation) {
  boost::asio::io_context io(1);
  std::exception_ptr failure;
  if constexpr (std::is_void_v<T>) {
    boost::asio::co_spawn(io, std::move(operation), [&](std::exception_ptr e) { failure = e; });
    io.run();
    if (failure) std::rethrow_exception(failure);
  } else {
    std::optional<T> result;
    boost::asio::co_spawn(io, std::move(operation), [&](std::exception_ptr e, T value) {
      if (e) {
        failure = e;
      } else {
        result = std::move(value);
      }
    });
    io.run();
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
  }
}

}  // namespace norva::voice::testing
