// How a voice session drives the assistant's tools: the ledger of a session's calls, one call
// run through the repeated-call check on a context of the conversation, and what a call's
// outcome becomes for the application (a summary) and for the voice model (a text bounded by
// the session's budget, its data escaped and wrapped in <tool-data> tags).
//
// Threads: run_voice_tool_call blocks and runs on a thread of its own; everything else runs on
// the session loop's thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "norva-chat/src/records/transcript.hpp"
#include "norva-chat/src/tool.hpp"
#include "norva-json/src/value.hpp"

namespace norva::chat {
class ChatHost;
}
namespace norva::platform {
class Env;
}

namespace norva::voice {

// What the model is told about a call that never returned.
inline constexpr std::string_view kInterruptedToolText =
    "interrupted before it returned a result \u2014 it may or may not have run";
// The line that ends a result cut to its room (71 bytes).
inline constexpr std::string_view kTruncationLine =
    "\n\n[result truncated \u2014 ask for a narrower lookup if you need the rest]";

// "tool '{}' is not available to this assistant".
std::string tool_not_available_text(std::string_view name);
// The compact JSON object {"error": message}.
std::string tool_error_json(std::string_view message);
// "&" → "&amp;", then "<" → "&lt;", then ">" → "&gt;"; quotes stay.
std::string escape_tool_text(std::string_view text);
// The arguments text as JSON; an empty object when it is not one whole JSON value.
json::Value parse_tool_arguments(std::string_view text);

struct ToolFailed {
  std::string error;
};

struct VoiceToolOutcome {
  std::string call_id;
  std::optional<std::string> note;  // from the repeated-call check
  std::variant<chat::ToolOutput, ToolFailed> body;
};

struct WrappedToolResult {
  std::string summary;
  std::string model_text;
};

// "The tool failed: {}" for a failure, else the body's text; the note instead of a blank text.
std::string voice_tool_summary(const VoiceToolOutcome& outcome);
// The byte budget of the next result after `used` bytes went to the model: 96,000 − used, at
// least 2,000 and at most 16,000.
uint64_t voice_tool_budget(uint64_t used);
WrappedToolResult wrap_voice_tool_result(const VoiceToolOutcome& outcome, uint64_t budget);

// Everything one call needs, moved onto the call's thread.
struct VoiceToolRun {
  chat::ToolHandle tool;
  json::Value arguments;
  std::string call_id;
  std::string session_id;
  std::string agent_key;
  std::optional<std::string> source_reference;
  std::optional<uint64_t> turn;
  // The host of the call, or the text of the error that kept it from being built.
  std::variant<std::shared_ptr<chat::ChatHost>, std::string> host;
  const platform::Env* env = nullptr;  // the kit's, for the repeated-call check's clock
};

// Runs the call through the repeated-call check on a spoken context; never throws.
VoiceToolOutcome run_voice_tool_call(VoiceToolRun run, std::stop_token stop);

// The calls of a session (recorded only when the session keeps a chat thread).
struct VoiceToolLedger {
  struct Pending {
    std::string name;
    json::Value arguments;
  };
  struct Finished {
    std::string name;
    json::Value arguments;
    std::string output;
  };
  // Tool name → its sensitive argument keys.
  std::unordered_map<std::string, std::vector<std::string>> sensitive;
  std::map<std::string, Pending, std::less<>> pending;
  std::vector<Finished> finished;
  bool recording = false;

  void record_pending(std::string_view call_id, std::string_view name,
                      const json::Value& arguments);
  void record_output(std::string_view call_id, std::string output);
  // Every pending call becomes a finished one with kInterruptedToolText.
  void finish_interrupted();
  // The finished calls as the chat's ledger entries: the name clipped to 80 characters, the
  // arguments with sensitive values masked and clipped to 240, the output clipped to 400.
  std::vector<chat::ToolLedgerEntry> entries() const;
};

VoiceToolLedger new_tool_ledger(const chat::ToolRegistry& registry, bool recording);

}  // namespace norva::voice
