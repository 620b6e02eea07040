/*
 * Keeps, for the whole process, the approvals waiting to be used and the keys of the sends under
 * way. A review files an approval by token, and a send takes it out, so one filing serves one
 * send. begin_sending and begin_request_send enter a key in their set and hand back a SendGuard
 * whose destructor removes it; is_being_sent reads the first of those sets. Access goes through
 * holders that lock when made and unlock when destroyed, and each function here has one holder at
 * a time.
 */
#include "norva-loan-application/src/submission/state.hpp"

#include <utility>

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record_table.hpp"

namespace norva::loan_application {

namespace {

// One instance for each T, so two structures of the same type cannot both come from here.
template <class T>
PoisonableState<T>& state_of() {
  static NoDestructor<PoisonableState<T>> state;
  return *state;
}

template <class Map>
void prune(Map& approvals, Instant now) {
  std::erase_if(approvals, [&](const auto& entry) { return entry.second.expires_at <= now; });
}

template <class Map>
std::optional<typename Map::mapped_type> take(Map& approvals, std::string_view token, Instant now) {
  const auto found = approvals.find(token);
  if (found == approvals.end()) return std::nullopt;
  // Moved out before the erase, which destroys the entry. An expired approval is erased as well
  // and then refused: with an expiry of 1600 s, a take at 1599 s returns it, and one at 1600 s
  // drops it and returns none.
  typename Map::mapped_type approval = std::move(found->second);
  approvals.erase(found);
  if (approval.expires_at <= now) return std::nullopt;
  return approval;
}

// Inserts `key` into the set `lock` gives; the refusal (none when inserted) is thrown by the
// caller once the lock is let go, so that it does not count as a failure while holding it.
std::optional<LendingError> enter(SendSetHolder (*lock)(), std::string_view key,
                                  std::string_view busy) {
  SendSetHolder holder = lock();
  if (holder.poisoned()) {
    return LendingError("submission state poisoned", LendingErrorKind::Poisoned);
  }
  // emplace tests and inserts under one lock, so of two threads with the same key one gets in and
  // the other is told Busy.
  if (!holder.value().emplace(key).second) {
    return LendingError(std::string(busy), LendingErrorKind::Busy);
  }
  return std::nullopt;
}

}  // namespace

const json::RecordDesc& record_desc(const OpeningSummary*) {
  using T = OpeningSummary;
  static const NoDestructor<json::RecordDesc> d(json::record<T>(
      "OpeningSummary",
      {json::field<&T::membership>("membership"), json::field<&T::products>("products"),
       json::field<&T::fields>("fields"), json::field<&T::consents>("consents")}));
  return *d;
}

SubmissionApprovalsHolder lock_submission_approvals() {
  return SubmissionApprovalsHolder(state_of<SubmissionApprovals>());
}

OpeningApprovalsHolder lock_opening_approvals() {
  return OpeningApprovalsHolder(state_of<OpeningApprovals>());
}

SendSetHolder lock_sending_set() { return SendSetHolder(state_of<SendSet>()); }

// A set of its own, of the same shape as the sending set.
SendSetHolder lock_request_send_set() {
  // state_of<SendSet>() would give the sending set itself, and an equal notebook id and request
  // key would then block each other.
  static NoDestructor<PoisonableState<SendSet>> sends;
  return SendSetHolder(*sends);
}

Instant approval_expiry(const platform::Env& env) {
  // A monotonic reading, so that setting the system clock neither shortens nor extends an
  // approval. The `now` it is compared with must come from the same clock.
  return env.monotonic_now() + kApprovalLifetime;
}

void prune_submission_approvals(SubmissionApprovals& approvals, Instant now) {
  prune(approvals, now);
}

void prune_opening_approvals(OpeningApprovals& approvals, Instant now) { prune(approvals, now); }

void add_submission_approval(std::string token, SubmissionApproval approval, Instant now) {
  SubmissionApprovalsHolder holder = lock_submission_approvals();
  SubmissionApprovals& approvals = holder.usable();
  // Pruning at each filing keeps approvals that nobody took from piling up.
  prune_submission_approvals(approvals, now);
  approvals.insert_or_assign(std::move(token), std::move(approval));
}

void add_opening_approval(std::string token, OpeningApproval approval, Instant now) {
  OpeningApprovalsHolder holder = lock_opening_approvals();
  OpeningApprovals& approvals = holder.usable();
  prune_opening_approvals(approvals, now);
  approvals.insert_or_assign(std::move(token), std::move(approval));
}

std::optional<SubmissionApproval> take_submission_approval(std::string_view token, Instant now) {
  SubmissionApprovalsHolder holder = lock_submission_approvals();
  return take(holder.usable(), token, now);
}

std::optional<OpeningApproval> take_opening_approval(std::string_view token, Instant now) {
  OpeningApprovalsHolder holder = lock_opening_approvals();
  return take(holder.usable(), token, now);
}

std::optional<OpeningApproval> copy_opening_approval(const OpeningApproval* approval) {
  if (approval == nullptr) return std::nullopt;
  return *approval;
}

// Nulling other.lock_ leaves one guard in charge of the entry; otherwise the moved-from guard
// would also lock the set and erase whatever its key still holds.
SendGuard::SendGuard(SendGuard&& other) noexcept
    : lock_(std::exchange(other.lock_, nullptr)), key_(std::move(other.key_)) {}

SendGuard::~SendGuard() {
  if (lock_ == nullptr) return;
  // A guard destroyed while an exception unwinds does not poison the set: the holder notes a count
  // of 1 uncaught exception when made and still finds 1 when it goes.
  SendSetHolder holder = lock_();
  if (!holder.poisoned()) holder.value().erase(key_);
}

SendGuard begin_sending(std::string_view notebook_id) {
  std::string key(notebook_id);
  if (auto refused = enter(lock_sending_set, key, "This application is already being sent.")) {
    throw *refused;
  }
  // The guard's constructor is noexcept, so nothing can fail between the insertion and the guard
  // that undoes it.
  return SendGuard(lock_sending_set, std::move(key));
}

SendGuard begin_request_send(std::string_view request_key) {
  std::string key(request_key);
  if (auto refused = enter(lock_request_send_set, key, "This request is already being sent.")) {
    throw *refused;
  }
  return SendGuard(lock_request_send_set, std::move(key));
}

bool is_being_sent(std::string_view notebook_id) {
  SendSetHolder holder = lock_sending_set();
  return !holder.poisoned() && holder.value().contains(notebook_id);
}

}  // namespace norva::loan_application
