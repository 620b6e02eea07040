/*
 * Limits how many queries one lane holds with two counters under one mutex. Admission raises held
 * or refuses at once; a Running then waits on the condition variable until running is below its
 * limit. Places and their lane share the State, so the counters live on whichever of them goes
 * first.
 */
#include "norva-sqlite/src/query_lane.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace norva::sqlite {

struct QueryLane::State {
  Sizes sizes;
  std::mutex mutex;
  std::condition_variable freed;
  unsigned held = 0;     // places taken, running and waiting
  unsigned running = 0;  // of those, the ones that run (through run())
};

QueryLane::Place& QueryLane::Place::operator=(Place&& other) noexcept {
  if (this != &other) {
    // The temporary takes the place held so far and gives it back when this block ends.
    Place old(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

QueryLane::Place::~Place() {
  if (!state_) return;
  const std::lock_guard lock(state_->mutex);
  --state_->held;
}

QueryLane::QueryLane(Sizes sizes) : state_(std::make_shared<State>()) {
  // With no running place, the wait in Running would never end.
  state_->sizes = {std::max(1u, sizes.running), sizes.waiting};
}

std::optional<QueryLane::Place> QueryLane::admit() {
  const std::lock_guard lock(state_->mutex);
  // With sizes {1, 1} the third place is refused.
  if (state_->held >= state_->sizes.running + state_->sizes.waiting) return std::nullopt;
  ++state_->held;
  return Place(state_);
}

QueryLane::Sizes QueryLane::sizes() const noexcept { return state_->sizes; }

std::string QueryLane::full_text() const {
  return fmt::format(
      "too many SQL queries at once: {} are running and {} are waiting; try again when one has "
      "finished",
      state_->sizes.running, state_->sizes.waiting);
}

namespace {

QueryLane::Place admitted(QueryLane& lane) {
  std::optional<QueryLane::Place> place = lane.admit();
  if (!place) throw QueryGuardError(QueryGuardErrorKind::LaneFull, lane.full_text());
  return std::move(*place);
}

}  // namespace

QueryLane::Running::Running(QueryLane& lane) : place_(admitted(lane)) {
  State& state = *place_.state_;
  std::unique_lock lock(state.mutex);
  state.freed.wait(lock, [&] { return state.running < state.sizes.running; });
  ++state.running;
}

QueryLane::Running::~Running() {
  State& state = *place_.state_;
  {
    const std::lock_guard lock(state.mutex);
    --state.running;
  }
  // place_ is destroyed after this body, so state is still alive here, and held drops after
  // running.
  state.freed.notify_one();
}

}  // namespace norva::sqlite
