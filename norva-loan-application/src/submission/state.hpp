// The process-wide state that guards sends: the approvals that a review files for a short while
// (loan applications and account openings, each by token), the set of notebooks whose
// application is being sent, and the set of account-opening requests being sent.
//
// Each structure is made on first use, never destroyed, and sits behind its own lock, held only
// for one look-up, insertion, removal or pruning: never across a wait, never together with
// another of them. A holder that fails (throws) while it holds a lock marks that structure
// poisoned, and the mark is never cleared: every later user that needs the structure gets
// "submission state poisoned", a release leaves it as it is, and a pending submission reads as
// unknown. Nothing here is written to disk; a new process starts with none of it.
//
// Any thread may call these.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "norva-json/src/record_fwd.hpp"
#include "norva-loan-application/src/application/inputs.hpp"
#include "norva-loan-application/src/application/records.hpp"
#include "norva-loan-application/src/error.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/mutex.hpp"

namespace norva::loan_application {

using Instant = std::chrono::steady_clock::time_point;

// How long a filed approval lasts.
inline constexpr std::chrono::seconds kApprovalLifetime{600};

// What an account opening is about to send, as its review showed it.
// Written with the members in this order.
struct OpeningSummary {
  MembershipKind membership = MembershipKind::Unknown;
  std::vector<ProductRow> products;    // the picked products the catalog offers, in pick order
  std::vector<LabeledValue> fields;    // the needed fields, sorted, each once, with their values
  std::vector<LabeledValue> consents;  // the asked consents: "Yes", "No" or "Not answered"
  bool operator==(const OpeningSummary&) const = default;
};
const json::RecordDesc& record_desc(const OpeningSummary*);

// A reviewed loan application waiting to be sent with its token.
struct SubmissionApproval {
  std::string notebook_id;
  std::vector<LabeledValue> review_lines;  // field key, label, stored value; schema order
  LosSetup setup;
  Instant expires_at;
  uint64_t revision = 0;
};

// A reviewed account opening waiting to be sent with its token.
struct OpeningApproval {
  std::string notebook_id;
  OpeningSummary summary;
  uint64_t revision = 0;
  Instant expires_at;
};

using SubmissionApprovals = std::map<std::string, SubmissionApproval, std::less<>>;
using OpeningApprovals = std::map<std::string, OpeningApproval, std::less<>>;
using SendSet = std::set<std::string, std::less<>>;

// One of the process-wide structures, with its lock and poisoned mark.
template <class T>
class PoisonableState {
 public:
  // Holds the structure's lock for its life. Destroyed while an exception that began after it
  // was made is propagating, it marks the structure poisoned.
  // (The holder is handed out by value, which the lock analysis cannot follow: its members
  // are the only code that touches the guarded members.)
  class Holder {
   public:
    explicit Holder(PoisonableState& state) NO_THREAD_SAFETY_ANALYSIS
        : state_(state),
          exceptions_(std::uncaught_exceptions()) {
      state_.mutex_.lock();
    }
    ~Holder() NO_THREAD_SAFETY_ANALYSIS {
      if (std::uncaught_exceptions() > exceptions_) state_.poisoned_ = true;
      state_.mutex_.unlock();
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    bool poisoned() const NO_THREAD_SAFETY_ANALYSIS { return state_.poisoned_; }
    T& value() NO_THREAD_SAFETY_ANALYSIS { return state_.value_; }
    // Fails with LendingError "submission state poisoned" when the structure is poisoned.
    T& usable() {
      if (poisoned()) throw LendingError("submission state poisoned", LendingErrorKind::Poisoned);
      return value();
    }

   private:
    PoisonableState& state_;
    int exceptions_;
  };

 private:
  Mutex mutex_;
  T value_ GUARDED_BY(mutex_);
  bool poisoned_ GUARDED_BY(mutex_) = false;
};

using SubmissionApprovalsHolder = PoisonableState<SubmissionApprovals>::Holder;
using OpeningApprovalsHolder = PoisonableState<OpeningApprovals>::Holder;
using SendSetHolder = PoisonableState<SendSet>::Holder;

// The process-wide structures, each made on first use; the caller holds the lock while the
// holder lives.
SubmissionApprovalsHolder lock_submission_approvals();
OpeningApprovalsHolder lock_opening_approvals();
SendSetHolder lock_sending_set();
SendSetHolder lock_request_send_set();

// The instant an approval made now expires: the caller's monotonic clock plus 600 seconds.
Instant approval_expiry(const platform::Env& env);

// Removes every approval whose expiry is at or before `now`.
void prune_submission_approvals(SubmissionApprovals& approvals, Instant now);
void prune_opening_approvals(OpeningApprovals& approvals, Instant now);

// Files an approval under `token`, after pruning the expired ones. Throws LendingError
// "submission state poisoned".
void add_submission_approval(std::string token, SubmissionApproval approval, Instant now);
void add_opening_approval(std::string token, OpeningApproval approval, Instant now);
// Takes the approval of `token` out of its map; none when there is none or it expired by `now`
// (an instant equal to the expiry counts as expired). Throws "submission state poisoned".
std::optional<SubmissionApproval> take_submission_approval(std::string_view token, Instant now);
std::optional<OpeningApproval> take_opening_approval(std::string_view token, Instant now);
// A copy of an opening approval, or none.
std::optional<OpeningApproval> copy_opening_approval(const OpeningApproval* approval);

// The entry of one send in a send set, removed when the guard goes (on every path: a return,
// an exception, a stop that ends the work). A poisoned set keeps the entry.
class SendGuard {
 public:
  SendGuard(SendGuard&& other) noexcept;
  SendGuard& operator=(SendGuard&&) = delete;
  SendGuard(const SendGuard&) = delete;
  SendGuard& operator=(const SendGuard&) = delete;
  ~SendGuard();

  const std::string& key() const noexcept { return key_; }

 private:
  friend SendGuard begin_sending(std::string_view notebook_id);
  friend SendGuard begin_request_send(std::string_view request_key);
  SendGuard(SendSetHolder (*lock)(), std::string key) noexcept
      : lock_(lock), key_(std::move(key)) {}

  SendSetHolder (*lock_)();  // null once moved from
  std::string key_;
};

// Enters the notebook in the sending set. Throws LendingError "submission state poisoned", or
// (Busy) "This application is already being sent." while another guard holds it.
SendGuard begin_sending(std::string_view notebook_id);
// Enters the request in the request-send set. Throws "submission state poisoned", or (Busy)
// "This request is already being sent.".
SendGuard begin_request_send(std::string_view request_key);

// Whether a send of the notebook's application is under way in this process; false when the
// sending set is poisoned.
bool is_being_sent(std::string_view notebook_id);

}  // namespace norva::loan_application
