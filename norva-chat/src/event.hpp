// Chat events: what a running turn reports, one event at a time, to the turn's event sink, and
// their JSON form, the "chat:" stream events of the desktop application.
//
// Each event is written as one compact JSON object named by its "type"; members are stored, and
// printed, sorted by name byte by byte. Events are plain values that own their
// copies of tool inputs and widget data; any thread may build or write them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "norva-chat/src/records.hpp"
#include "norva-json/src/value.hpp"

namespace norva::chat {

// "chat:text-delta": the next piece of the reply.
struct TextDeltaEvent {
  std::string text;
};
// "chat:thinking-delta": the next piece of the model's thinking.
struct ThinkingDeltaEvent {
  std::string text;
};
// "chat:thinking-retry": the thinking since the current segment began is void.
struct ThinkingRetryEvent {};
// "chat:tool-use": a tool call the model asked for (sensitive inputs masked).
struct ToolUseEvent {
  std::string id;
  std::string name;
  json::Value input;
};
// "chat:tool-result": a tool call finished; "widget" only when the tool returned one.
struct ToolResultEvent {
  std::string tool_use_id;
  std::string summary;
  std::optional<ChatWidget> widget;
};
// "chat:usage": the usage of the model call that just answered.
struct UsageEvent {
  ChatUsage usage;
  std::optional<int64_t> context_window;  // null when unknown
  int64_t max_tokens = 0;
};
// "chat:done": the final reply of the turn.
struct DoneEvent {
  std::string reply;
};
// "chat:cancelled": the reply produced before the turn was cancelled.
struct CancelledEvent {
  std::string reply;
};
// "chat:error": the message of the failure that ended the turn.
struct ErrorEvent {
  std::string error;
};
// "chat:read": queued messages that a turn has taken up.
struct ReadEvent {
  std::vector<std::string> ids;
};
// "chat:failed": queued messages whose delivery failed.
struct FailedEvent {
  std::vector<std::string> ids;
  std::string error;
};

// The eleven variants, in this order (the index is the variant's number).
using ChatEvent = std::variant<TextDeltaEvent, ThinkingDeltaEvent, ThinkingRetryEvent, ToolUseEvent,
                               ToolResultEvent, UsageEvent, DoneEvent, CancelledEvent, ErrorEvent,
                               ReadEvent, FailedEvent>;

// Receives each event of a turn, in order, on the turn's thread; must not block for long.
using ChatEventSink = std::function<void(ChatEvent)>;

// The event's "type" text ("chat:text-delta", ...).
std::string_view chat_event_type(const ChatEvent& event) noexcept;
// The event as a JSON object (members sorted by name).
json::Value chat_event_to_json(const ChatEvent& event);
// Its compact JSON text: what reaches JavaScript.
std::string chat_event_to_string(const ChatEvent& event);
// A widget as the JSON object {"data", "primitive"}.
json::Value widget_value(const ChatWidget& widget);

}  // namespace norva::chat
