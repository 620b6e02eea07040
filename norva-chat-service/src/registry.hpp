// The process-wide registries of the chat service's streamed turns: the running turns, whose
// cancel flags `chat.cancel` and `cancelChat` set by session, and the drains, which let one
// `chat.drain` at a time deliver a session's outbox.
//
// Both registries are keyed by the session id alone (byte for byte, case kept); they do not
// tell kits or workspaces apart. Each comes into being the first time it is needed and lives
// for the rest of the process. Each has a lock of its own that covers just the lookup or update;
// nothing takes both locks at once, and cancel flags are only set with no lock held.
//
// Registrations and claims are scoped objects: leaving their scope in any way removes them.
//
// Threads: every function may be called from any thread at once (cancelChat on the JavaScript
// thread, chat.cancel on the call pool, registrations on the threads of streaming calls).
// Nothing here throws except registration, which may fail to allocate (std::bad_alloc).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "norva-chat/src/cancel.hpp"

namespace norva::chat_service {

// A streamed turn's entry in the running-turn registry; destroying it unregisters the turn.
class TurnRegistration {
 public:
  TurnRegistration(TurnRegistration&& other) noexcept;
  TurnRegistration& operator=(TurnRegistration&&) = delete;
  TurnRegistration(const TurnRegistration&) = delete;
  TurnRegistration& operator=(const TurnRegistration&) = delete;
  ~TurnRegistration();

  const std::string& session_id() const noexcept { return session_id_; }
  uint64_t number() const noexcept { return number_; }

 private:
  friend TurnRegistration register_running_turn(std::string_view session_id,
                                                std::shared_ptr<chat::ChatCancel> cancel);
  TurnRegistration(std::string session_id, uint64_t number)
      : session_id_(std::move(session_id)), number_(number) {}

  std::string session_id_;
  uint64_t number_ = 0;
  bool active_ = true;  // false once moved from
};

// Adds (next registration number, cancel) at the end of the session's list.
TurnRegistration register_running_turn(std::string_view session_id,
                                       std::shared_ptr<chat::ChatCancel> cancel);

// Removes the registration's pair; the session's key goes with its last pair. Called by the
// registration's destructor.
void unregister_running_turn(const TurnRegistration& registration) noexcept;

// Raises the cancel flag of each turn registered for the session, once the lock is dropped;
// returns whether any turn was registered at all.
bool cancel_running_turn(std::string_view session_id) noexcept;

// A drain's hold on a session; destroying it (or release()) releases the session.
class DrainClaim {
 public:
  DrainClaim(DrainClaim&& other) noexcept;
  DrainClaim& operator=(DrainClaim&&) = delete;
  DrainClaim(const DrainClaim&) = delete;
  DrainClaim& operator=(const DrainClaim&) = delete;
  ~DrainClaim();

  const std::string& session_id() const noexcept { return session_id_; }

 private:
  friend std::optional<DrainClaim> claim_drain(std::string_view session_id);
  explicit DrainClaim(std::string session_id) : session_id_(std::move(session_id)) {}

  std::string session_id_;
  bool active_ = true;
};

// The claim, or none when another drain holds the session.
std::optional<DrainClaim> claim_drain(std::string_view session_id);
// Removes the session from the drain registry. Called by the claim's destructor.
void release_drain(const DrainClaim& claim) noexcept;
// Whether a drain holds the session now.
bool is_session_draining(std::string_view session_id) noexcept;

}  // namespace norva::chat_service
