/*
 * Turns a chat event into its JSON object and compact text. The variant's index picks the type
 * name, while a visitor fills in the members of the alternative held. The object is then printed
 * by the JSON writer.
 */
#include "norva-chat/src/event.hpp"

#include <array>

#include "norva-json/src/writer.hpp"

namespace norva::chat {

namespace {

// Indexed by the variant's position, so the order must match the alternatives of ChatEvent: index
// 0 is the text delta, index 10 the failure. Too many names would not compile, but a missing one
// would silently leave an empty type.
constexpr std::array<std::string_view, std::variant_size_v<ChatEvent>> kTypes = {
    "chat:text-delta",  "chat:thinking-delta", "chat:thinking-retry", "chat:tool-use",
    "chat:tool-result", "chat:usage",          "chat:done",           "chat:cancelled",
    "chat:error",       "chat:read",           "chat:failed",
};

json::Value ids_value(const std::vector<std::string>& ids) {
  json::Value::Array a;
  a.reserve(ids.size());
  for (const std::string& id : ids) a.emplace_back(id);
  return json::Value(std::move(a));
}

json::Value usage_value(const ChatUsage& u) {
  json::Value v = json::Value::object();
  v["cacheCreateTokens"] = u.cache_create_tokens;
  v["cacheReadTokens"] = u.cache_read_tokens;
  v["inputTokens"] = u.input_tokens;
  v["outputTokens"] = u.output_tokens;
  return v;
}

// The members of each variant besides "type".
struct Members {
  // Refers to the caller's object, which must outlive the visit. Each alternative needs an
  // overload here, or std::visit does not compile.
  json::Value& v;
  void operator()(const TextDeltaEvent& e) const { v["text"] = e.text; }
  void operator()(const ThinkingDeltaEvent& e) const { v["text"] = e.text; }
  void operator()(const ThinkingRetryEvent&) const {}
  void operator()(const ToolUseEvent& e) const {
    v["id"] = e.id;
    v["input"] = e.input;
    v["name"] = e.name;
  }
  void operator()(const ToolResultEvent& e) const {
    v["summary"] = e.summary;
    v["toolUseId"] = e.tool_use_id;
    // Without a widget the member is absent, not null.
    if (e.widget) v["widget"] = widget_value(*e.widget);
  }
  void operator()(const UsageEvent& e) const {
    // An unknown window is written as an explicit null, so this member is present in each usage
    // event.
    v["contextWindow"] = e.context_window ? json::Value(*e.context_window) : json::Value();
    v["maxTokens"] = e.max_tokens;
    v["usage"] = usage_value(e.usage);
  }
  void operator()(const DoneEvent& e) const { v["reply"] = e.reply; }
  void operator()(const CancelledEvent& e) const { v["reply"] = e.reply; }
  void operator()(const ErrorEvent& e) const { v["error"] = e.error; }
  void operator()(const ReadEvent& e) const { v["ids"] = ids_value(e.ids); }
  void operator()(const FailedEvent& e) const {
    v["error"] = e.error;
    v["ids"] = ids_value(e.ids);
  }
};

}  // namespace

std::string_view chat_event_type(const ChatEvent& event) noexcept { return kTypes[event.index()]; }

json::Value chat_event_to_json(const ChatEvent& event) {
  json::Value v = json::Value::object();
  std::visit(Members{v}, event);
  // Added after the visit, as no overload writes it; readers tell events apart by this member.
  v["type"] = chat_event_type(event);
  return v;
}

std::string chat_event_to_string(const ChatEvent& event) {
  return json::to_string(chat_event_to_json(event));
}

json::Value widget_value(const ChatWidget& widget) {
  json::Value v = json::Value::object();
  v["data"] = widget.data;
  v["primitive"] = widget.primitive;
  return v;
}

}  // namespace norva::chat
