// GuardedConnection: a store's connection together with the mutex that serialises its use.
//
// A store that hands its statements to other code (the catalog queries, the context views)
// keeps its connection in one of these; the only way to the connection is with(), which holds
// the mutex for the duration of the callback. Stores whose operations are their own methods may
// hold the mutex themselves instead.
//
// Threads: with() may be called from any thread; callbacks run one at a time. A callback must
// not call with() on the same object again (the mutex is not recursive).
#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "norva-sqlite/src/connection.hpp"

namespace norva::sqlite {

class GuardedConnection {
 public:
  explicit GuardedConnection(Connection connection)
      : mutex_(std::make_unique<std::mutex>()), connection_(std::move(connection)) {}

  // Runs `f(connection)` with the mutex held; answers what `f` answers and lets its exceptions
  // through.
  template <class F>
  decltype(auto) with(F&& f) {
    const std::lock_guard lock(*mutex_);
    return std::forward<F>(f)(connection_);
  }

 private:
  std::unique_ptr<std::mutex> mutex_;
  Connection connection_;
};

}  // namespace norva::sqlite
