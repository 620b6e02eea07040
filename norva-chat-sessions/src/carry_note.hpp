// Carry notes: the boundary row that closes an episode of a conversation, with the note (a
// model's summary or a clip of the last messages) that the next episode starts from.
//
// The writer blocks its caller until the boundary is written: it reads the closing episode, asks
// a model for the note through the lane "chat/carry-note" on a thread of its own named
// "chat-carry-note" (at most 60 s; every failure on the model path files the clip instead), then,
// in one write transaction (BEGIN IMMEDIATE) on the session file, reloads the transcript, yields
// to a boundary that another closer wrote meanwhile, appends the messages that arrived during the
// call as unsummarized text, and inserts the boundary artifact with all its refs. So two closers
// of one episode leave one boundary, and a boundary never stands without its refs. Old episodes
// are trimmed afterwards (trim.hpp). The note's memory sections are asked when the institution
// memory takes them (its observations for a session with memory, its recurring requests for a
// session with an agent while proposals are on), and the entries of a written boundary are then
// handed to the memory (tally_requests: capture and request tallies).
//
// Ownership: works on the session's open notebook file that the caller holds; the options borrow
// the kit, which must outlive the call. Threads: any but the JavaScript thread; the kit's state
// lock is taken only to read the model setting and to build the registry, never across the
// model call, and the note thread is joined before the writer goes on.
//
// Errors: sdk::SdkError from the transcript loads (Store); the notebook file's own error from the
// metadata read and the boundary insert (the `chat` family maps it to Store, and so does a turn
// that writes a carry note, chat_errors.hpp); the model path never fails the writer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "norva-chat-service/src/transcript.hpp"
#include "norva-chat-sessions/src/carry_texts.hpp"
#include "norva-chat/src/carry_note.hpp"
#include "norva-inference/src/registry.hpp"
#include "norva-notebook-file/src/db.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/environment.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::chat_sessions {

// Why an episode closes; stored on the boundary by name ("idle", "budget", "user", "vendor").
using CarryNoteReason = chat_service::FreshStartReason;

// Which stream of the transcript closes.
enum class CarryNoteMode : uint8_t { Chat, Voice, Both };

// The model of the default lane when the setting chatCarryNoteModel gives none.
inline constexpr std::string_view kDefaultCarryNoteModel = "claude-haiku-5-5";
inline constexpr std::string_view kCarryNoteModelKey = "chatCarryNoteModel";
// The longest a note's model call may take.
inline constexpr std::chrono::seconds kCarryNoteTimeLimit{60};
// A development switch: whole seconds that replace the 60 s limit (tests hold replies open).
inline constexpr std::string_view kCarryNoteLimitVariable = "NORVA_DEV_CARRY_NOTE_LIMIT_SECS";
inline constexpr std::string_view kCarryNoteThreadName = "chat-carry-note";

// The conversation's messages for a note asked as one more turn of it, and the extra system
// text that opens its episode (its carry note).
struct CarryNoteHistoryMessages {
  std::vector<inference::InferenceMessage> messages;
  std::optional<std::string> extra_system;
};

// The conversation's own request, for a note asked as one more turn of it (on xAI).
struct CarryNoteHistory {
  chat::ChatPrompt prompt;
  // Builds the conversation's turn messages; what it throws is logged and files the clip.
  std::function<CarryNoteHistoryMessages()> turn_messages;
};

// The model a note is asked of: none in CarryNoteOptions is the default lane.
struct CarryNoteModelChoice {
  explicit CarryNoteModelChoice(std::string model,
                                std::optional<CarryNoteHistory> history_request = std::nullopt)
      : model_id(std::move(model)), history(std::move(history_request)) {}

  std::string model_id;
  std::optional<CarryNoteHistory> history;  // present: the history-based request
};

// What the writer may use to ask a model; absent options file the clip.
struct CarryNoteOptions {
  std::string session_id;  // also the usage meter's source
  std::optional<CarryNoteModelChoice> model_choice;
  std::optional<std::string> agent_key;
  bool memory = false;
  sdk::NorvaKit* kit = nullptr;
};

// The options of a session's own closing from its metadata: norva.chat.vendor "default" gives
// the default lane, "xai" the model "grok-4.7"; any other value or none gives no options. The
// agent key is norva.chat.agentKey unless empty or "profile:group-recipe-v2"; memory is set.
std::optional<CarryNoteOptions> session_carry_note_options(
    sdk::NorvaKit& kit, std::string_view session_id, const notebook_file::NotebookMetadata& meta);

// The options of a turn's own fresh start from the turn's model binding: none without one; the
// default lane without a bound model; the bound model (on xAI) with the conversation's own
// request when the binding carries the turn's prompt and tools, its messages built from
// `session` with the turn's page-images decision. The agent key is the binding's; memory is set.
// The options borrow `session` for as long as they are used.
std::optional<CarryNoteOptions> turn_carry_note_options(sdk::NorvaKit& kit,
                                                        notebook_file::NotebookDb& session,
                                                        std::string_view session_id,
                                                        const chat_service::TurnNoteRequest& turn);

// Closes the current episode of `mode` with a boundary row carrying the note, trims old episodes
// (auto_trim_episodes with `episodes_kept`) and answers the boundary; answers the existing
// boundary when the stream already ends with one, or a newer one another closer wrote.
chat_service::ChatMessage write_carry_note(
    notebook_file::NotebookDb& session, std::string_view session_id, CarryNoteReason reason,
    CarryNoteMode mode, const std::optional<CarryNoteOptions>& options,
    std::optional<uint64_t> episodes_kept, platform::Env& env,
    const platform::Environment& environment = platform::process_environment());

// The note of a closing episode: the previous note unchanged (or an empty one) when the episode
// has no message; the model's note when one can be had; otherwise the clip joined to the previous
// note. Never fails.
CarryNote summarize_episode(
    const std::optional<CarryNoteOptions>& options, const std::optional<CarryNote>& previous,
    std::span<const chat_service::ChatMessage> rows,
    const platform::Environment& environment = platform::process_environment());

// chatCarryNoteModel trimmed, or kDefaultCarryNoteModel when it is absent, blank or unreadable,
// or when the runtime state is closed or the kit's state lock poisoned.
std::string carry_note_model(sdk::NorvaKit& kit);

// The model call of a note (and of other background lanes): the registry's gated completion with
// retries for `request` on `provider`, on a new thread named "chat-carry-note" that is joined
// before this returns, within `limit`. Answers the reply, or the error text: the call's own,
// "note thread: {}" when no thread could be started, "note thread panicked", or "no reply within
// {}s" when the limit passed first (the call is then cancelled, and reported to the registry's
// observer as failed with that text after the limit's milliseconds).
std::variant<inference::InferenceResponse, std::string> carry_note_thread(
    inference::CompleteRequest request, inference::InferenceProviderId provider,
    const inference::InferenceRegistry& registry, std::chrono::seconds limit);

// Installs for `kit` the writer behind the chat service's automatic fresh starts: the vendor
// change files the clip; a long pause or a full context asks the session's own lane.
void install_kit_carry_note_writer(const sdk::NorvaKit& kit);

}  // namespace norva::chat_sessions
