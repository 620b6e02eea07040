#include "norva-chat-service/src/registry.hpp"

#include <atomic>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "norva-error/src/no_destructor.hpp"
#include "norva-platform/src/mutex.hpp"

namespace norva::chat_service {

namespace {

struct RunningTurns {
  Mutex mutex;
  // Session id -> its registrations, in the order they were made; never an empty list.
  std::map<std::string, std::vector<std::pair<uint64_t, std::shared_ptr<chat::ChatCancel>>>,
           std::less<>>
      sessions GUARDED_BY(mutex);
};

RunningTurns& running_turns() {
  static NoDestructor<RunningTurns> registry;
  return *registry;
}

// Registration numbers: unique in the process, taken before the lock.
std::atomic<uint64_t> next_registration{0};

struct Drains {
  Mutex mutex;
  std::set<std::string, std::less<>> sessions GUARDED_BY(mutex);
};

Drains& drains() {
  static NoDestructor<Drains> registry;
  return *registry;
}

}  // namespace

TurnRegistration::TurnRegistration(TurnRegistration&& other) noexcept
    : session_id_(std::move(other.session_id_)), number_(other.number_), active_(other.active_) {
  other.active_ = false;
}

TurnRegistration::~TurnRegistration() {
  if (active_) unregister_running_turn(*this);
}

TurnRegistration register_running_turn(std::string_view session_id,
                                       std::shared_ptr<chat::ChatCancel> cancel) {
  const uint64_t number = next_registration.fetch_add(1, std::memory_order_relaxed);
  TurnRegistration registration{std::string(session_id), number};
  RunningTurns& registry = running_turns();
  const MutexLock lock(registry.mutex);
  auto it = registry.sessions.find(session_id);
  if (it == registry.sessions.end()) {
    it = registry.sessions.emplace(std::string(session_id), decltype(it->second){}).first;
  }
  try {
    it->second.emplace_back(number, std::move(cancel));
  } catch (...) {
    if (it->second.empty()) registry.sessions.erase(it);
    registration.active_ = false;
    throw;
  }
  return registration;
}

void unregister_running_turn(const TurnRegistration& registration) noexcept {
  std::shared_ptr<chat::ChatCancel> dropped;  // released after the lock
  RunningTurns& registry = running_turns();
  const MutexLock lock(registry.mutex);
  auto it = registry.sessions.find(registration.session_id());
  if (it == registry.sessions.end()) return;
  auto& list = it->second;
  for (auto pair = list.begin(); pair != list.end(); ++pair) {
    if (pair->first == registration.number()) {
      dropped = std::move(pair->second);
      list.erase(pair);
      break;
    }
  }
  if (list.empty()) registry.sessions.erase(it);
}

bool cancel_running_turn(std::string_view session_id) noexcept {
  std::vector<std::shared_ptr<chat::ChatCancel>> flags;
  try {
    RunningTurns& registry = running_turns();
    const MutexLock lock(registry.mutex);
    auto it = registry.sessions.find(session_id);
    if (it == registry.sessions.end()) return false;
    flags.reserve(it->second.size());
    for (const auto& pair : it->second) flags.push_back(pair.second);
  } catch (...) {
    return false;  // no room to copy the flags: nothing was signalled
  }
  for (const auto& flag : flags) flag->cancel();
  return !flags.empty();
}

DrainClaim::DrainClaim(DrainClaim&& other) noexcept
    : session_id_(std::move(other.session_id_)), active_(other.active_) {
  other.active_ = false;
}

DrainClaim::~DrainClaim() {
  if (active_) release_drain(*this);
}

std::optional<DrainClaim> claim_drain(std::string_view session_id) {
  Drains& registry = drains();
  const MutexLock lock(registry.mutex);
  if (!registry.sessions.emplace(session_id).second) return std::nullopt;
  return DrainClaim(std::string(session_id));
}

void release_drain(const DrainClaim& claim) noexcept {
  Drains& registry = drains();
  const MutexLock lock(registry.mutex);
  auto it = registry.sessions.find(claim.session_id());
  if (it != registry.sessions.end()) registry.sessions.erase(it);
}

bool is_session_draining(std::string_view session_id) noexcept {
  Drains& registry = drains();
  const MutexLock lock(registry.mutex);
  return registry.sessions.find(session_id) != registry.sessions.end();
}

}  // namespace norva::chat_service
