// The small operations that every chat turn shares: building a ChatLoop, timing the thinking
// text, keeping reply text and transcript messages, ending a turn as failed or cancelled, and
// preparing tool calls and their results.
//
// None of them fails on its input; all are plain functions over the values they are given.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat/src/cancel.hpp"
#include "norva-chat/src/event.hpp"
#include "norva-chat/src/records.hpp"
#include "norva-chat/src/repeats.hpp"
#include "norva-chat/src/tool.hpp"
#include "norva-inference/src/records.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::chat {

inline constexpr uint64_t kDefaultToolRoundBudget = 12;

// One configured turn loop.
struct ChatLoop {
  ToolRegistry tool_config;
  std::shared_ptr<ChatCancel> cancel;
  // Rounds with tool calls after which the model may no longer call tools.
  uint64_t tool_round_budget = kDefaultToolRoundBudget;
  // Agent steps: a prose answer while tools are available gets a nudge to keep working.
  bool step_mode = false;
  // Where the loop reads time (the kit's Env), and the repeated-call registry it uses (the
  // process's by default).
  platform::Env* env = nullptr;
  RepeatRegistry* repeats = &process_repeat_registry();
  // Receives the warnings of failures the turn passes over (a turn-start tool, the cache
  // warm-up); the kit forwards them to its log. Empty: dropped. Called on the turn's thread.
  std::function<void(std::string_view message)> warn;
};

// A loop over `tool_config` with a new ChatCancel, a budget of 12 rounds and no step mode, timed
// by `env` (the kit's).
ChatLoop new_chat_loop(ToolRegistry tool_config, platform::Env& env);
// The loop with `cancel` in place of its own (the one the chat service registered for the session).
ChatLoop with_cancel(ChatLoop loop, std::shared_ptr<ChatCancel> cancel);

// ---- thinking text
// -------------------------------------------------------------------------------

// A turn's thinking text and how long it took. Time is kept per segment: a segment opens with
// the first piece that follows a pause and closes when the stopwatch pauses or the segment is
// thrown away.
struct TimedText {
  std::string text;
  std::chrono::nanoseconds elapsed{0};  // the sum of the closed segments
  std::optional<std::chrono::steady_clock::time_point> running_since;
  size_t segment_start = 0;  // where the running segment (with its separator) begins in `text`
};

inline constexpr size_t kThinkingTextLimit = 65536;

// Starts a segment when none runs ("\n\n" before it when there is text), then appends the piece.
void append_timed_text(TimedText& timed, std::string_view piece, const platform::Env& env);
// Closes the running segment, adding its time.
void pause_stopwatch(TimedText& timed, const platform::Env& env);
// Drops the running segment: its time and its text (with its separator).
void discard_timed_segment(TimedText& timed);
// Closes a running segment and takes the text (at most 65536 bytes, cut at a character boundary)
// and its duration in milliseconds; nothing when the text is only white space.
std::optional<TurnReasoning> take_timed_text(TimedText timed, const platform::Env& env);

// ---- reply text and transcripts -----------------------------------------------------------------

// Before a new stretch of text (`next`) that follows tool work: makes the reply end with a blank
// line ("\n" or "\n\n" added) and sends exactly what was added as a "chat:text-delta". Nothing
// when `next` is empty, the reply is blank or already ends with "\n\n".
void ensure_paragraph_break(std::string& reply, std::string_view next, const ChatEventSink& sink);

// A tool output as plain text: the text itself, or all text blocks joined by "\n".
std::string join_lines(const ToolOutput& output);

// The texts of the reply's text blocks, concatenated.
std::string response_text(const std::vector<inference::InferenceContentBlock>& blocks);

// Everything an ending turn carries besides its reply.
struct TurnTotals {
  std::string model;
  ChatUsage usage;
  ChatUsage last_round_usage;
  std::optional<uint64_t> context_window;
  uint64_t max_tokens = 0;
  std::vector<ToolLedgerEntry> ledger;
};

// An outcome with the totals and nothing else set.
ChatLoopOutcome turn_outcome(TurnTotals totals);
// Sends "chat:error", then "chat:done" with the reply and the note "_[failed: {error}]_" (after a
// blank line when the reply has text), and returns the failed outcome.
ChatLoopOutcome finish_failed_turn(const ChatEventSink& sink, std::string_view reply,
                                   const std::string& error, TurnTotals totals);
// Sends "chat:cancelled" with the reply and returns the cancelled outcome.
ChatLoopOutcome finish_cancelled_turn(const ChatEventSink& sink, std::string reply,
                                      TurnTotals totals);

// A message whose content is one text.
inference::InferenceMessage text_message(inference::InferenceRole role, std::string text);
// Merges neighbouring messages of one role: the merged content is the blocks of both, a plain
// text turning into one text block (or into nothing when it is only white space).
std::vector<inference::InferenceMessage> coalesce_messages(
    std::vector<inference::InferenceMessage> messages);
// A reply's blocks as the transcript keeps them: no blank text blocks, no thinking without a
// signature.
std::vector<inference::InferenceContentBlock> transcript_blocks(
    const std::vector<inference::InferenceContentBlock>& blocks);
// {"role": …, "content": …}: a string for text content, an array of blocks otherwise.
std::string role_content_json(const inference::InferenceMessage& message);
// "user" or "assistant"; anything else fails with the JSON reader's unknown-variant error.
inference::InferenceRole read_message_role(std::string_view json_text);

// ---- tool calls
// ------------------------------------------------------------------------------------

// "length", "max_tokens" or "max_output_tokens", ASCII letters in any case.
bool stopped_at_output_limit(const std::optional<std::string>& stop_reason) noexcept;
// The ids of tool uses whose input carries "__norva_tool_input_truncated", plus the last block's
// id if that block is a tool use cut off because the reply hit its output limit.
std::set<std::string> mark_truncated_tool_input(
    const std::vector<inference::InferenceContentBlock>& blocks,
    const std::optional<std::string>& stop_reason);

// What the loop sends as "chat:tool-result" and puts into the tool-result block.
struct ToolResultRecord {
  std::string tool_use_id;
  std::string summary;
  inference::InferenceToolResultContent content;
  std::optional<ChatWidget> widget;
};
ToolResultRecord tool_result_record(std::string tool_use_id, ToolOutput output);

// The "submit_verdicts" definition whose input schema is `schema`.
ToolDefinition structured_final_prompt(const json::Value& schema);
// The thinking setting the loop sends for `model`.
std::optional<inference::InferenceThinkingConfig> forward_thinking_default(std::string_view model);

}  // namespace norva::chat
