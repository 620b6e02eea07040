// What a finished turn leaves on its assistant row besides text and usage: the widgets its tools
// produced ("widget" refs), the ledger of its tool calls ("toolCall" refs, at most twelve) and its
// exchange with the model ("exchange", at most one); plus the recorder that gathers calls and
// widgets during the turn.
//
// The recorder is the event sink a turn's loop writes to: it notes each "chat:tool-use" with the
// instant it started, closes it on the matching "chat:tool-result" (its duration in whole
// milliseconds), keeps every widget a result carries, and on "chat:cancelled" or "chat:error"
// closes every call still pending with kInterruptedNote. Every event then goes on, unchanged, to
// the sink it wraps. A result whose id matches no pending call records no call (its widget is
// still kept).
//
// Filing is best effort: a record that cannot be written or stored is logged as a warning (the
// messages below, with the fields `turn`, the row id, and `err`) and filing goes on with the next
// record. Nothing here fails its caller.
//
// Threads: a recorder belongs to one turn and is used on that turn's thread only (no lock). The
// filings run on the caller's thread against the session's open notebook file.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat/src/context/compaction.hpp"
#include "norva-chat/src/event.hpp"
#include "norva-chat/src/records/transcript.hpp"
#include "norva-json/src/value.hpp"
#include "norva-notebook-file/src/db.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::chat_service {

// The result of a call that never returned.
inline constexpr std::string_view kInterruptedNote =
    "interrupted before it returned a result \u2014 it may or may not have run";

inline constexpr std::string_view kWidgetRef = "widget";
inline constexpr std::string_view kToolCallRef = "toolCall";
inline constexpr std::string_view kExchangeRef = "exchange";

inline constexpr std::string_view kWidgetNotFiled = "chat: could not file a widget on the turn";
inline constexpr std::string_view kToolCallNotFiled =
    "chat: could not file a tool call on the turn";
inline constexpr std::string_view kExchangeNotFiled = "chat: could not file the turn's exchange";

// One completed tool call: the tool's name, its input as the model sent it (as the tool-use
// event carried it) and its result text. The recorder keeps of the input what a ledger entry and
// the turn log can show, masked or not: every key, but each string cut to its first 300
// characters and each list to its first 256 items (the first 240 characters of the compact text
// are those of the whole input), so that a large input is not held once more for the turn.
struct RecordedToolCall {
  std::string name;
  json::Value input;
  std::string result;
};

class ToolCallRecorder {
 public:
  // Wraps `inner` (copied); `env` gives the clock and must outlive the recorder.
  explicit ToolCallRecorder(chat::ChatEventSink inner, const platform::Env& env);

  // Records the event, then hands it on.
  void emit(chat::ChatEvent event);
  // A sink that emits into this recorder, which must outlive it.
  chat::ChatEventSink sink();

  // The completed calls in completion order, and their durations (same positions).
  const std::deque<RecordedToolCall>& calls() const noexcept { return calls_; }
  const std::vector<uint64_t>& durations_ms() const noexcept { return durations_ms_; }
  // The widgets tool results carried, in the order they came.
  const std::vector<chat::ChatWidget>& widgets() const noexcept { return widgets_; }
  // How many calls are still waiting for their result.
  size_t pending_count() const noexcept { return pending_.size(); }

 private:
  struct Pending {
    std::string id;
    std::string name;
    json::Value input;
    std::chrono::steady_clock::time_point started;
  };
  void complete(Pending pending, std::string result);
  void interrupt_pending();

  chat::ChatEventSink inner_;
  const platform::Env* env_;
  std::deque<Pending> pending_;
  // A deque: a call's input (which may be large) is never copied to make room.
  std::deque<RecordedToolCall> calls_;
  std::vector<uint64_t> durations_ms_;
  std::vector<chat::ChatWidget> widgets_;
};

// {"name", "input", "result"} as compact JSON text, and the same as an object value.
std::string serialize_tool_ledger_entry(const chat::ToolLedgerEntry& entry);
json::Value ledger_entry_value(const chat::ToolLedgerEntry& entry);

// Each widget as a "widget" ref of row `row_id`, in order.
void file_widgets(notebook_file::NotebookDb& session, std::string_view row_id,
                  const std::vector<chat::ChatWidget>& widgets);
// The one widget, when there is one.
void file_widget(notebook_file::NotebookDb& session, std::string_view row_id,
                 const std::optional<chat::ChatWidget>& widget);
// The entries capped to twelve (chat::cap_tool_ledger) as "toolCall" refs, in order.
void file_tool_call(notebook_file::NotebookDb& session, std::string_view row_id,
                    const std::vector<chat::ToolLedgerEntry>& entries);
// The exchange compacted (chat::parse_stored_transcript with `tool_names`) as the "exchange"
// ref; nothing, and no warning, when compaction gives nothing.
void file_turn_exchange(notebook_file::NotebookDb& session, std::string_view row_id,
                        chat::TurnExchange exchange, chat::ToolNameMap& tool_names);

}  // namespace norva::chat_service
