/*
 * Decides whether a reply, a call or an exclusive use may start in a conversation, and turns
 * failed model calls into token-ceiling errors where that was the cause. Each claim function runs
 * its rules as a lambda on the session's entry under the table's mutex; success marks the entry
 * and yields a SessionHold, whose release clears that same mark. Separately,
 * reclassify_token_ceiling searches the error's causes, then checks the notebook itself, and
 * returns the error to report.
 */
#include "norva-chat-service/src/turn_guards.hpp"

#include <map>
#include <optional>
#include <utility>

#include "norva-error/src/no_destructor.hpp"
#include "norva-inference-service/src/kit_errors.hpp"
#include "norva-inference/src/error.hpp"
#include "norva-notebooks/src/usage_meter.hpp"
#include "norva-platform/src/mutex.hpp"
#include "norva-sdk/src/log.hpp"

namespace norva::chat_service {

namespace {

constexpr std::string_view kLogTarget = "norva_chat_service::guards";

// The claim rules keep an exclusive reason from sharing an entry with a call or a reply. A reply
// and a call can stand together only when the call is AllowsTyping.
struct HoldEntry {
  std::optional<std::string> exclusive_reason;
  std::optional<CallKind> call;
  bool reply = false;

  bool empty() const noexcept { return !exclusive_reason && !call && !reply; }
};

// The table. Each operation is a few map operations under the mutex, each of which either
// completes or leaves the map as it was, so no failure can leave an entry half-changed: nothing
// here ever marks the table unusable.
class HoldTable {
 public:
  // Runs `decide` on the session's entry (created empty when missing). `decide` answers the
  // refusal text, or none after it took its part. An entry left empty is removed again.
  template <class Decide>
  void claim(std::string_view session_id, Decide decide) EXCLUDES(mutex_) {
    std::optional<std::string> refusal;
    {
      const MutexLock lock(mutex_);
      auto [at, inserted] = entries_.try_emplace(std::string(session_id));
      refusal = decide(at->second);
      if (at->second.empty()) entries_.erase(at);
    }
    // Thrown after the inner scope has ended, so the mutex is no longer held while the error is
    // built.
    if (refusal) {
      throw sdk::SdkError::with_text(sdk::SdkErrorKind::SessionBusy, std::move(*refusal));
    }
  }

  // Clears only the part named by `kind`, which works because the claims admit at most one holder
  // of each kind per session. With a reply and an AllowsTyping call held, releasing the reply
  // leaves the entry in place for the call.
  void release(const std::string& session_id, HoldKind kind) noexcept EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    const auto at = entries_.find(session_id);
    if (at == entries_.end()) return;
    switch (kind) {
      case HoldKind::Reply: at->second.reply = false; break;
      case HoldKind::Call: at->second.call.reset(); break;
      case HoldKind::Exclusive: at->second.exclusive_reason.reset(); break;
    }
    if (at->second.empty()) entries_.erase(at);
  }

  bool contains(std::string_view session_id) EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    return entries_.find(session_id) != entries_.end();
  }

 private:
  Mutex mutex_;
  std::map<std::string, HoldEntry, std::less<>> entries_ GUARDED_BY(mutex_);
};

HoldTable& hold_table() {
  static NoDestructor<HoldTable> table;
  return *table;
}

}  // namespace

SessionHold::SessionHold(std::string session_id, HoldKind kind) noexcept
    : session_id_(std::move(session_id)), kind_(kind), active_(true) {}

SessionHold::SessionHold(SessionHold&& other) noexcept
    : session_id_(std::move(other.session_id_)), kind_(other.kind_), active_(other.active_) {
  // A moved-from string may still hold text, so this flag alone says who owns the hold.
  other.active_ = false;
}

SessionHold& SessionHold::operator=(SessionHold&& other) noexcept {
  if (this != &other) {
    // The old hold goes back first, while session_id_ and kind_ still name it. Without the
    // self-check above, a self-move would give up a hold still in use.
    release();
    session_id_ = std::move(other.session_id_);
    kind_ = other.kind_;
    active_ = other.active_;
    other.active_ = false;
  }
  return *this;
}

SessionHold::~SessionHold() { release(); }

void SessionHold::release() noexcept {
  if (!active_) return;
  // Cleared before the table is touched, so a second call does nothing. Otherwise it could wipe
  // the mark of a later claimant of the same session and kind.
  active_ = false;
  hold_table().release(session_id_, kind_);
}

SessionHold claim_turn(std::string_view session_id) {
  std::string id(session_id);  // made before the claim, so that handing it over cannot fail
  hold_table().claim(session_id, [](HoldEntry& entry) -> std::optional<std::string> {
    if (entry.exclusive_reason) return *entry.exclusive_reason;
    if (entry.reply) return std::string(kReplyBeingWritten);
    // An empty optional compares unequal, so both no call and an AllowsTyping call pass here.
    if (entry.call == CallKind::BlocksTyping) return std::string(kOnBlockingCall);
    entry.reply = true;
    return std::nullopt;
  });
  return SessionHold(std::move(id), HoldKind::Reply);
}

SessionHold claim_call(std::string_view session_id, CallKind kind) {
  std::string id(session_id);
  hold_table().claim(session_id, [kind](HoldEntry& entry) -> std::optional<std::string> {
    if (entry.exclusive_reason) return *entry.exclusive_reason;
    if (entry.call) return std::string(kCallAlreadyRunning);
    // Only the blocking kind has to wait for a reply; an AllowsTyping call may start beside one.
    if (kind == CallKind::BlocksTyping && entry.reply) return std::string(kReplyBeforeCall);
    entry.call = kind;
    return std::nullopt;
  });
  return SessionHold(std::move(id), HoldKind::Call);
}

SessionHold hold_session(std::string_view session_id, std::string_view reason) {
  std::string id(session_id);
  std::string text(reason);
  hold_table().claim(session_id, [&text](HoldEntry& entry) -> std::optional<std::string> {
    // Unlike the other two claims, this one does not pass on a stored exclusive reason: a second
    // exclusive claim also reads kConversationInUse.
    if (!entry.empty()) return std::string(kConversationInUse);
    entry.exclusive_reason = std::move(text);
    return std::nullopt;
  });
  return SessionHold(std::move(id), HoldKind::Exclusive);
}

bool session_has_holds(std::string_view session_id) { return hold_table().contains(session_id); }

namespace {

// The ceiling that a cause of the error's chain reports, if any.
std::optional<inference::SpendCeilingExceeded> ceiling_in_chain(const std::exception& error) {
  // Starts at the error itself and follows its causes; the first ceiling found wins. An
  // InferenceError without a ceiling does not end the search.
  for (const std::exception* at = &error; at != nullptr; at = norva::next_cause(*at)) {
    if (const auto* reached = dynamic_cast<const inference::SpendCeilingReached*>(at)) {
      return reached->record();
    }
    if (const auto* inference_error = dynamic_cast<const inference::InferenceError*>(at)) {
      if (inference_error->spend_ceiling()) return inference_error->spend_ceiling();
    }
  }
  return std::nullopt;
}

std::exception_ptr ceiling_error(const inference::SpendCeilingExceeded& ceiling) {
  return std::make_exception_ptr(inference_service::notebook_token_ceiling(
      ceiling.scope_id, ceiling.dimension, ceiling.used_tokens, ceiling.ceiling_tokens));
}

}  // namespace

// `error` must not be null, since it is rethrown here to learn its type. The answer is returned as
// a pointer, and the caller does the throwing.
std::exception_ptr reclassify_token_ceiling(sdk::NorvaKit& kit, std::string_view notebook_id,
                                            std::exception_ptr error) {
  std::string display;
  try {
    std::rethrow_exception(error);
  } catch (const sdk::SdkError& kit_error) {
    if (kit_error.kind() == sdk::SdkErrorKind::NotebookTokenCeiling) return error;
    if (auto ceiling = ceiling_in_chain(kit_error)) return ceiling_error(*ceiling);
    // Copied out because the caught error is out of reach after the handler, and the warning below
    // needs its text.
    display = kit_error.what();
  } catch (const std::exception& other) {
    if (auto ceiling = ceiling_in_chain(other)) return ceiling_error(*ceiling);
    display = other.what();
  } catch (...) {
    display = "unknown error";
  }
  // Reached when the causes named no ceiling. The turn runner's fail_turn passes a new error built
  // from text, having first tried to file the turn's usage, so there this check is what can reveal
  // a ceiling.
  const std::optional<inference::SpendCeilingExceeded> reached =
      notebooks::token_ceiling_check(kit, notebook_id);
  if (!reached) return error;
  sdk::log_warn(kLogTarget, "reclassified as token ceiling; original error: {}", display);
  return ceiling_error(*reached);
}

}  // namespace norva::chat_service
