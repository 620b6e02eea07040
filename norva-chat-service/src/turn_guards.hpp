// The two guards of a chat turn.
//
// Session holds: one process-wide table of who uses a conversation, behind its own mutex (never
// the kit's state lock), held only for a few map operations. An entry per session id holds an
// exclusive reason (the conversation is being deleted, replaced or otherwise in use; the text is
// the refusal others read), a call state (none, a call that leaves typing allowed, one that
// blocks it) and whether a typed reply is being written. An entry exists only while some hold
// does. A hold is a SessionHold guard: it gives its part back when destroyed, on every exit
// (finished, failed, cancelled, an exception), and giving back cannot fail. Holds on different
// sessions never block each other. Ids are compared exactly.
//
// Token ceilings: a failed model call is reported as the kit's NotebookTokenCeiling whenever the
// cause is that the notebook used up its permanent token allowance.
//
// Threads: any; every function may be called from any thread at once.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "norva-sdk/src/error.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::chat_service {

inline constexpr std::string_view kReplyBeingWritten =
    "A reply is already being written in this conversation.";
inline constexpr std::string_view kOnBlockingCall =
    "The assistant is on a call in this conversation; end the call to type.";
inline constexpr std::string_view kCallAlreadyRunning =
    "A call is already running in this conversation.";
inline constexpr std::string_view kReplyBeforeCall =
    "A reply is being written in this conversation; try the call again in a moment.";
inline constexpr std::string_view kConversationInUse = "This conversation is in use.";
inline constexpr std::string_view kBeingDeleted = "This conversation is being deleted.";
inline constexpr std::string_view kBeingReplaced =
    "This conversation is being replaced by an imported copy.";

enum class HoldKind : uint8_t { Reply, Call, Exclusive };
// A call that leaves typing allowed, or one that keeps typed turns out.
enum class CallKind : uint8_t { AllowsTyping = 0, BlocksTyping = 1 };

// The guard of one hold. Move-only; an empty (moved-from) guard gives nothing back.
class SessionHold {
 public:
  SessionHold(SessionHold&& other) noexcept;
  SessionHold& operator=(SessionHold&& other) noexcept;
  SessionHold(const SessionHold&) = delete;
  SessionHold& operator=(const SessionHold&) = delete;
  ~SessionHold();

  const std::string& session_id() const noexcept { return session_id_; }
  HoldKind kind() const noexcept { return kind_; }

 private:
  friend SessionHold claim_turn(std::string_view);
  friend SessionHold claim_call(std::string_view, CallKind);
  friend SessionHold hold_session(std::string_view, std::string_view);
  SessionHold(std::string session_id, HoldKind kind) noexcept;
  void release() noexcept;

  std::string session_id_;
  HoldKind kind_ = HoldKind::Reply;
  bool active_ = false;
};

// A typed reply. Refuses with SessionBusy: the exclusive reason when one is set, else
// kReplyBeingWritten when a reply is being written, else kOnBlockingCall during a call that
// blocks typing.
SessionHold claim_turn(std::string_view session_id);
// A voice call. Refuses with SessionBusy: the exclusive reason, else kCallAlreadyRunning, else
// kReplyBeforeCall for a blocking call while a reply is being written.
SessionHold claim_call(std::string_view session_id, CallKind kind);
// An exclusive hold with `reason` as the refusal others read. Refuses with SessionBusy
// kConversationInUse while any hold exists.
SessionHold hold_session(std::string_view session_id, std::string_view reason);

// Whether the table has an entry for the session (some hold exists).
bool session_has_holds(std::string_view session_id);

// The error to report for a failed model call of notebook `notebook_id`: `error` itself when it is
// NotebookTokenCeiling already; NotebookTokenCeiling from a token-ceiling error in its cause
// chain; else, when the notebook has now reached a ceiling, NotebookTokenCeiling with the
// warning "reclassified as token ceiling; original error: {}"; else `error` unchanged.
std::exception_ptr reclassify_token_ceiling(sdk::NorvaKit& kit, std::string_view notebook_id,
                                            std::exception_ptr error);

}  // namespace norva::chat_service
