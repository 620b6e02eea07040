// Delivering chat turns: the typed message of chat.run and chat.send, the drain of a session's
// outbox into one turn, and deliver_turn, the wrapper every turn of the chat service runs
// through, which marks queued messages "failed" when their turn fails. Also the session view
// that the notebook-scope methods answer.
//
// A failed turn of queued messages (for any reason but a busy session, which never touched
// them) marks them "failed" and sends `chat:failed` with their ids and the error's text to the
// turn's sink, also when writing the mark failed (a warning is logged then); what the caller
// receives is the turn's own error.
//
// Threads: the caller's; each function blocks until its turn ends. Errors: deliver_turn reports
// and throws a turn's failure as the chat components' table makes it (chat_errors.hpp), so the
// `chat:failed` text is the one callers see; the session reads of drain_outbox and of the
// session view throw the resolution's kit errors and the notebook file's own errors, which the
// `chat` family maps.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat/src/cancel.hpp"
#include "norva-chat/src/event.hpp"
#include "norva-chat/src/records.hpp"
#include "norva-notebook-file/src/db.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::chat_service {

inline constexpr std::string_view kNothingToDeliver = "Nothing to deliver";

// What the user put into a turn: either typed text, or queued messages, given as their ids in
// order and their texts with blank lines between them.
struct TurnInput {
  std::string text;
  std::vector<std::string> queued_ids;
  bool queued = false;

  static TurnInput typed(std::string text) { return TurnInput{std::move(text), {}, false}; }
  static TurnInput from_queue(std::vector<std::string> ids, std::string text) {
    return TurnInput{std::move(text), std::move(ids), true};
  }
};

// Runs one turn of `agent_key` in the session with the input, handing its events to `sink`.
using TurnRunner = std::function<chat::ChatLoopOutcome(
    const TurnInput& input, sdk::NorvaKit& kit, std::string_view session_id,
    std::string_view agent_key, const chat::ChatEventSink& sink,
    const std::shared_ptr<chat::ChatCancel>& cancel)>;

// The turn runner (turn_runner.cpp): takes the session's reply guard, resolves the agent, its
// model, tools and system prompt, lets the transcript start a fresh episode when due, rebuilds
// the model messages, stores the user's side (a typed row, or the queued messages marked "read"
// with `chat:read` sent), runs the chat loop behind the tool-call recorder, files the
// interaction-log entry, and stores the assistant row with its widgets, tool ledger, exchange
// and provider. A failed loop stores the turn-log entry and fails with WorkflowRun "chat turn
// failed: {error with causes}" (or the notebook's token-ceiling error).
chat::ChatLoopOutcome run_chat_turn(const TurnInput& input, sdk::NorvaKit& kit,
                                    std::string_view session_id, std::string_view agent_key,
                                    const chat::ChatEventSink& sink,
                                    const std::shared_ptr<chat::ChatCancel>& cancel);

// Runs the turn through `runner`; a failed queued turn is marked as the header says.
chat::ChatLoopOutcome deliver_turn(const TurnInput& input, sdk::NorvaKit& kit,
                                   std::string_view session_id, std::string_view agent_key,
                                   const chat::ChatEventSink& sink,
                                   const std::shared_ptr<chat::ChatCancel>& cancel,
                                   const TurnRunner& runner = run_chat_turn);

// One typed message, as given (untrimmed).
chat::ChatLoopOutcome deliver_message(sdk::NorvaKit& kit, std::string_view session_id,
                                      std::string_view agent_key, std::string_view text,
                                      const chat::ChatEventSink& sink,
                                      const std::shared_ptr<chat::ChatCancel>& cancel,
                                      const TurnRunner& runner = run_chat_turn);

// The messages of `ids` that are still "queued" and not blank, in the given order, as one turn
// (texts joined untrimmed with "\n\n"). None left: WorkflowRun kNothingToDeliver, no turn.
chat::ChatLoopOutcome drain_outbox(const std::vector<std::string>& ids, sdk::NorvaKit& kit,
                                   std::string_view session_id, std::string_view agent_key,
                                   const chat::ChatEventSink& sink,
                                   const std::shared_ptr<chat::ChatCancel>& cancel,
                                   const TurnRunner& runner = run_chat_turn);

// The conversation `session_id`: its stored notebook scope (none when unset). An id that no
// notebook carries fails with NotebookScope "no chat session "{id}"".
std::optional<std::vector<std::string>> require_chat_session(sdk::NorvaKit& kit,
                                                             std::string_view session_id);

// What the notebook-scope methods answer about a conversation.
// (The selected source is read by cel_source_notebook, prompt/sources.hpp.)
struct SessionView {
  std::string session_id;
  std::optional<std::vector<std::string>> scope;
  std::optional<std::string> selected_source;  // left out when a scope does not hold it
};
SessionView open_chat_session(sdk::NorvaKit& kit, std::string_view session_id);

}  // namespace norva::chat_service
