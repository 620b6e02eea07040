// A lane for SQL written outside the program: each entry point that runs such SQL (the notebook
// queries of callJson, the chat tools, recipe scripts) has one of its own, so slow or endless
// queries of one entry point never hold the threads that other calls need.
//
// A lane has `running` places for queries that run and `waiting` places for queries admitted to
// wait for one; a query that finds every place taken is refused at once with "too many SQL
// queries at once: {running} are running and {waiting} are waiting; try again when one has
// finished" (QueryGuardError LaneFull). admit() only takes a place, for callers that run the
// query on a pool of `running` threads of their own (the addon's query lane); run() takes a
// place, waits on the caller's thread for one of the running places and runs the query there.
// Together with the guarded connection's time limit, a caller waits at most about
// (waiting / running + 1) time limits.
//
// Threads: any thread. A Place may be given back on any thread, also after its lane is gone.
// Process-wide lanes are NoDestructor objects.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "norva-sqlite/src/guarded.hpp"

namespace norva::sqlite {

class QueryLane {
 public:
  struct Sizes {
    unsigned running;
    unsigned waiting;
  };
  struct State;
  class Running;

  // A place in the lane, held until it is destroyed.
  class Place {
   public:
    Place(Place&& other) noexcept = default;
    Place& operator=(Place&& other) noexcept;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place();

   private:
    friend class QueryLane;
    friend class Running;
    explicit Place(std::shared_ptr<State> state) noexcept : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  explicit QueryLane(Sizes sizes);

  // A place, or none when running + waiting places are taken. Never waits.
  std::optional<Place> admit();

  // Takes a place (or throws QueryGuardError LaneFull), waits for a running place and runs
  // `body`; both places are given back when it ends, however it ends.
  template <class F>
  decltype(auto) run(F&& body) {
    const Running running(*this);
    return std::forward<F>(body)();
  }

  Sizes sizes() const noexcept;
  // The refusal's text.
  std::string full_text() const;

  // A place and a running place, held for one run().
  class Running {
   public:
    explicit Running(QueryLane& lane);
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    ~Running();

   private:
    Place place_;
  };

 private:
  std::shared_ptr<State> state_;
};

}  // namespace norva::sqlite
