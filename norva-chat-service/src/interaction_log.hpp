// The interaction log: an optional record, inside a notebook file, of each interaction with that
// notebook (typed chat turns, voice calls and turns, loan-origination submissions and form
// edits), one "interaction-log" artifact per entry with the entry as compact JSON content and
// the refs `kind` and `lane`.
//
// Logging is switched on for the whole workspace by the runtime-state key "interactionLog" holding
// exactly "on"; anything else (a closed store, a missing key, "On", "on ", a read error) is off
// and appending does nothing. Appending never fails its caller: a notebook that does not resolve
// or an insert that fails is logged as the warning kAppendFailed (with the notebook reference,
// the kind and the error) and the entry is dropped.
//
// Threads: any; the runtime state serialises the read of the switch. Reading fails with the session
// resolver's error, or with the notebook file's own error (the `chat` family maps it to Store,
// chat_errors.hpp).
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat-service/src/agents/tool_set.hpp"
#include "norva-chat-service/src/turn_records.hpp"
#include "norva-json/src/value_fwd.hpp"
#include "norva-notebook-file/src/db.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::chat_service {

inline constexpr std::string_view kInteractionLogType = "interaction-log";
inline constexpr std::string_view kInteractionLogSetting = "interactionLog";
inline constexpr std::string_view kAppendFailed = "interaction log: could not append";
inline constexpr size_t kLogTextChars = 8000;

inline constexpr std::string_view kTurnLogKind = "chat.turn";
inline constexpr std::string_view kTypedLane = "typed";

// What the log and the stored ledger show in place of the result of a "recall_memory" call.
inline constexpr std::string_view kRecallMemoryTool = "recall_memory";
extern const std::string_view kRecalledMemoryNotice;

// Files `entry` in notebook `notebook_ref` (an id or name; for a chat turn the session id) when
// the switch is on. An object entry gets (or has replaced) `schemaVersion` 1, `at` (now), `kind`
// and `lane`; any other value is stored unchanged.
void append_interaction_log(sdk::NorvaKit& kit, std::string_view notebook_ref,
                            std::string_view kind, std::string_view lane, json::Value entry);

// The same in two steps, for a caller that holds the notebook open and files the entry together
// with its own writes. prepare_interaction_log reads the switch and stamps the entry (none when
// logging is off); file_interaction_log writes it into `notebook`, the file of its notebook_ref
// (on a write scope, inside the scope's transaction), logging kAppendFailed and dropping the
// entry on failure, as log_append_failure does for a failure the caller met on the way (given
// as its display text).
struct PreparedLogEntry {
  std::string notebook_ref;
  std::string kind;
  std::string lane;
  std::string id;
  std::string at;
  std::string content;
};
std::optional<PreparedLogEntry> prepare_interaction_log(sdk::NorvaKit& kit,
                                                        std::string_view notebook_ref,
                                                        std::string_view kind,
                                                        std::string_view lane, json::Value entry);
void file_interaction_log(notebook_file::NotebookDb& notebook, const PreparedLogEntry& entry);
void log_append_failure(const PreparedLogEntry& entry, std::string_view error);

// More than 8000 characters (Unicode scalar values): the first 8000 and "…"; else unchanged.
std::string clip_log_text(std::string_view text);

// The recorder's completed calls as ledger entries, in completion order: the input masked by
// `index` (exact tool name), a "recall_memory" result replaced by kRecalledMemoryNotice. Not
// capped.
std::vector<chat::ToolLedgerEntry> tool_ledger_entries(const ToolCallRecorder& recorder,
                                                       const SensitiveInputIndex& index);

// The `tools` member of a turn-log entry: one object {input, ms, name, result} per entry of
// `entries` (what tool_ledger_entries gave for `recorder`), `input` through clip_log_text, `ms`
// the recorder's duration at that position (null when it has none).
json::Value log_tool_entries(const ToolCallRecorder& recorder,
                             const std::vector<chat::ToolLedgerEntry>& entries);

// The entries of session `session_id`, oldest first (created time, stable); content that is not
// JSON is left out.
std::vector<json::Value> read_interaction_log(sdk::NorvaKit& kit, std::string_view session_id);

// RFC 3339 text in UTC: fractional seconds only as long as
// needed (0, 3, 6 or 9 digits).
std::string log_timestamp(std::chrono::system_clock::time_point at);

}  // namespace norva::chat_service
