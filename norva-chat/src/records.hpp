// The records of the chat engine: token usage of a turn, the outcome of a turn with its JSON
// form, and the example entries of a feature profile. The widget a tool attaches to its result and
// the entries of a turn's tool ledger are in records/transcript.hpp, with the turn's exchange.
//
// All records are plain values; any thread may read or write them. Readers throw json::Error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "norva-chat/src/records/transcript.hpp"
#include "norva-inference/src/records.hpp"
#include "norva-json/src/record_fwd.hpp"
#include "norva-json/src/value.hpp"

namespace norva::chat {

// Token counts of one model call or of a whole turn. Signed, as the chat events carry them.
struct ChatUsage {
  int64_t input_tokens = 0;
  int64_t output_tokens = 0;
  int64_t cache_read_tokens = 0;
  int64_t cache_create_tokens = 0;
  bool operator==(const ChatUsage&) const = default;
};

// The usage of a reply (counts above the largest signed value stay at it).
ChatUsage chat_usage(const inference::InferenceUsage& usage) noexcept;
// Adds `more` to `total`, each count saturating.
void add_usage(ChatUsage& total, const ChatUsage& more) noexcept;

// The thinking of a turn and the time spent on it.
struct TurnReasoning {
  std::string text;
  uint64_t duration_ms = 0;
};

// What a completed turn adds to the conversation: the user message as it was sent (with the
// output of the turn-start tools) and the messages the loop appended after it.
struct TurnTranscript {
  std::string user_message;
  std::vector<inference::InferenceMessage> added;
};

// The result of one agent turn. Its JSON form has the keys "reply", "value" (null when none),
// "model", "usage", "lastRoundUsage", "contextWindow" (only when known), "maxTokens",
// "cancelled", "error", "prose" and "reasoning" (each only when set). The transcript and the
// ledger are for the caller to store and are not part of the JSON form.
struct ChatLoopOutcome {
  std::string reply;
  std::optional<json::Value> value;
  std::string model;
  ChatUsage usage;
  ChatUsage last_round_usage;
  std::optional<uint64_t> context_window;
  uint64_t max_tokens = 0;
  bool cancelled = false;
  std::optional<std::string> error;
  std::optional<std::string> prose;
  std::optional<TurnReasoning> reasoning;
  // Only on a completed answer.
  std::optional<TurnTranscript> transcript;
  // One entry per tool call of the turn, in call order, inputs masked.
  std::vector<ToolLedgerEntry> ledger;
};

// One example entry of a feature profile.
struct ProfileExample {
  std::string label;
  std::string example;
  std::string icon;
  std::string tone;
  std::string description;
};

const json::RecordDesc& record_desc(const ChatUsage*);
const json::RecordDesc& record_desc(const TurnReasoning*);
const json::RecordDesc& record_desc(const ChatLoopOutcome*);

}  // namespace norva::chat
