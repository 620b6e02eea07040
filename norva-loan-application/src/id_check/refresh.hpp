// Bringing a notebook's current identity check up to date with the service. The process keeps one
// table of the checks it started (IdCheckSessions, by reference): each entry's session token, its
// settled outcome once known, and the instants of its start, of the last question to the service
// and of the start of the current run of failed questions. The table is made on first use and stays
// in memory only. A single lock guards it, taken just to read or write an entry and released before
// the service is asked or any notebook is touched; a holder that fails while it holds the lock
// marks the table poisoned for good ("ID check state poisoned").
//
// Limits on the host's monotonic clock: a check still open 1,800 s after it began expires; any
// one check is asked about no more than once every 3 s; failures that go on without a break for
// 120 s expire it; entries older than 3,600 s go when a new check starts. A single failed question
// never reaches the caller.
//
// Any thread; poll_id_check blocks on the context's calls and the service.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-loan-application/src/id_check/record.hpp"
#include "norva-loan-application/src/submission/state.hpp"

namespace norva::loan_application {

inline constexpr std::chrono::seconds kIdCheckTimeToFinish{1800};
inline constexpr std::chrono::seconds kIdCheckPollSpacing{3};
inline constexpr std::chrono::seconds kIdCheckOutageTolerance{120};
inline constexpr std::chrono::seconds kIdCheckEntryLifetime{3600};

inline constexpr std::string_view kIdCheckNotFinished = "The check was not finished in time.";
inline constexpr std::string_view kIdCheckUnreachable =
    "The ID service could not be reached; start the check again.";

struct IdCheckOutcome {
  IdCheckStatus status = IdCheckStatus::Pending;
  std::optional<std::string> reason;
};

struct IdCheckSession {
  std::optional<std::string> token;  // none for a development check
  std::optional<IdCheckOutcome> cached_outcome;
  Instant made_at;
  std::optional<Instant> last_poll_at;
  std::optional<Instant> first_failure_at;
};

using IdCheckSessions = std::map<std::string, IdCheckSession, std::less<>>;
using IdCheckSessionsHolder = PoisonableState<IdCheckSessions>::Holder;

// Holds the table's lock while the holder lives.
IdCheckSessionsHolder lock_id_check_state();
// The table of a holder; throws LendingError "ID check state poisoned" for a poisoned one.
IdCheckSessions& usable_id_check_state(IdCheckSessionsHolder& holder);

// Whether `reference` is 1 to 64 ASCII letters, digits, "-" or "_".
bool is_id_check_reference(std::string_view reference) noexcept;

// The notebook's current check, refreshed (and saved when its status changed); none when the
// notebook holds none. Failures to find the check, read the settings or save it pass on.
std::optional<IdCheck> poll_id_check(const chat::ChatContext& context, std::stop_token stop = {});

}  // namespace norva::loan_application
