// A chat session's outbox: messages written while the assistant is busy, stored at once as
// user rows of the transcript and delivered later, together, as the user's side of one turn.
//
// A message's delivery state is the one "delivery" reference of its row's artifact: "queued"
// (waiting), "read" (a turn has taken it), "failed" (the turn failed; it may be queued again). Rows
// written directly (typed turns, assistant rows) have none. Every write replaces the key's
// references inside a single store transaction, so nobody can see a message half updated; the
// row itself stays as first written.
//
// Threads: any; the outbox has no lock of its own (one turn runs per session at a time).
// Errors: the notebook file's own errors (the `chat` family maps them, chat_errors.hpp); the
// session's resolution errors (no such notebook, open elsewhere, not writable) and sdk::SdkError
// WorkflowRun for a blank message pass through unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat-service/src/transcript.hpp"
#include "norva-notebook-file/src/db.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::chat_service {

inline constexpr std::string_view kDeliveryKey = "delivery";
inline constexpr std::string_view kDeliveryQueued = "queued";
inline constexpr std::string_view kDeliveryRead = "read";
inline constexpr std::string_view kDeliveryFailed = "failed";

inline constexpr std::string_view kMessageRequired = "A message is required";

// Trims `text` (Unicode white space) and appends it as a "queued" user row with the session's
// next turn number. A blank text fails with WorkflowRun kMessageRequired. `createdAt` is read
// back from the store (empty when the row cannot be found again; a failed read is Store, the
// row staying).
QueuedMessage queue_message(sdk::NorvaKit& kit, std::string_view session_id, std::string_view text,
                            platform::Env& env);

// Removes a message still "queued", along with everything under it, and returns true; in any
// other state, or with no state, it returns false and leaves everything alone.
bool unsend_message(sdk::NorvaKit& kit, std::string_view session_id, std::string_view message_id);

// Makes a "failed" message "queued" again and answers true; otherwise false.
bool requeue_message(sdk::NorvaKit& kit, std::string_view session_id, std::string_view message_id);

// The first "delivery" value of the message, or none.
std::optional<std::string> read_delivery_state(notebook_file::NotebookDb& session,
                                               std::string_view message_id);

// Sets the state of each message, in order; an id that names no artifact is skipped. A failure
// stops there (the ids before it keep their new state).
void set_message_ref(notebook_file::NotebookDb& session, const std::vector<std::string>& ids,
                     std::string_view state);

// Deletes the artifact and its descendants; every failure, resolution included, is dropped.
void delete_message_artifacts(sdk::NorvaKit& kit, std::string_view session_id,
                              std::string_view artifact_id) noexcept;

// The ids of the session's queued messages, in outbox order.
std::vector<std::string> queued_message_ids(sdk::NorvaKit& kit, std::string_view session_id);

}  // namespace norva::chat_service
