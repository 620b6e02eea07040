// One agent turn, run from the user's new message through to the final answer.
//
// `run_chat_loop` gives the transcript to the model via the context's host and turns the streamed
// answer into chat events. Tool calls the model asks for run in order, each past the repeated-call
// check, and their results go back to the model for another round; this goes on until a round ends
// without tool calls, something fails, or the user cancels. It serves the chat service's turns and
// the host's agent steps (which set `step_mode`).
//
// The loop blocks its calling thread until the turn ends; run it on a worker, never on the
// JavaScript thread. Only one operation is awaited at any moment, and tools run strictly one by
// one; the
// event sink and the thinking text are used on the calling thread only. The turn's ChatCancel
// may be set from any thread: the loop looks at it at the start of every round and races every
// streamed call, tool call and turn-start tool against it (the operations watch its stop token,
// and a set cancellation wins over whatever they return).
//
// Every turn ends with exactly one of: "chat:done"; "chat:error" then "chat:done" (a failed turn,
// returned as an outcome); "chat:cancelled"; or "chat:error" alone, when a model call failed and
// its error is thrown to the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "norva-chat/src/agent_profiles.hpp"
#include "norva-chat/src/chat_loop/turn_text.hpp"
#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/src/event.hpp"
#include "norva-chat/src/records.hpp"
#include "norva-inference/src/records.hpp"

namespace norva::chat {

struct ChatTurnInput {
  // The model's context window in tokens, when known; only passed on.
  std::optional<uint64_t> context_window;
  // System prompt sent with each of the turn's model calls.
  std::string system_prompt;
  // The model of every call; also chooses the thinking setting.
  std::string model;
  // The turn's new user message; the output of turn-start tools is appended to it.
  std::string user_message;
  // The transcript before the new message.
  std::vector<inference::InferenceMessage> history;
  // A JSON schema for a structured final answer.
  std::optional<json::Value> response_schema;
  // Caps the output tokens of each streamed round, and of the closing structured call too.
  uint64_t max_tokens = 0;
  // With a schema: collect the structured answer through the "submit_verdicts" tool.
  bool schema_via_tool = false;
  bool skip_cache_warm = false;
  bool cache_warm = false;
  std::optional<inference::EffortLevel> effort;
  std::optional<inference::InferenceProviderId> provider;
};

// Runs one turn. Returns the outcome of a completed, structured, failed or cancelled turn; throws
// the error of a failed streamed or structured-final call (after "chat:error").
ChatLoopOutcome run_chat_loop(const ChatLoop& loop, const ChatContext& context, ChatTurnInput input,
                              const ChatEventSink& sink, TimedText& thinking);

// The standard tool configuration: agent_tools with skill_toolsets applied.
ToolRegistry default_turn_config(const ToolMaker& make,
                                 FormSchemaReader form_reader = form_schema_reader());

}  // namespace norva::chat
