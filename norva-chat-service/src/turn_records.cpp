/*
 * Gathers a turn's tool calls and widgets while its events stream past, and files them with the
 * model exchange as refs on the turn's row. ToolCallRecorder holds a started call in pending_
 * until a result, a cancel or an error moves it through complete() into the finished lists. After
 * the turn, the file_* functions turn widgets, ledger entries and the exchange into JSON and store
 * them through file_ref, which logs a failure and carries on.
 */
#include "norva-chat-service/src/turn_records.hpp"

#include <exception>
#include <utility>

#include "norva-chat/src/ledger.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/value.hpp"
#include "norva-sdk/src/log.hpp"

namespace norva::chat_service {

namespace {

constexpr std::string_view kLogTarget = "norva_chat_service::records";

// Joins several lambdas into one visitor by inheriting their call operators; the guide below lets
// the compiler deduce the types from the braces.
template <class... T>
struct Overload : T... {
  using T::operator()...;
};
template <class... T>
Overload(T...) -> Overload<T...>;

// Takes a function instead of finished text so that building the JSON happens inside the try: a
// record that fails to serialize is logged and skipped just like one that fails to store.
void file_ref(notebook_file::NotebookDb& session, std::string_view row_id, std::string_view key,
              std::string_view what, const std::function<std::string()>& text) {
  try {
    session.append_artifact_ref(row_id, key, text(), "string");
  } catch (const std::exception& e) {
    sdk::log_warn(kLogTarget, "{} turn={} err={}", what, row_id, e.what());
  }
}

constexpr size_t kKeptStringChars = 300;
constexpr size_t kKeptListItems = 256;

// The part of a call's input the recorder keeps (RecordedToolCall).
json::Value kept_input(const json::Value& input) {
  if (const json::String* text = input.as_string()) {
    if (text->size() <= kKeptStringChars) return input;
    return json::Value(std::string(json::first_chars(text->view(), kKeptStringChars)));
  }
  if (const json::Value::Array* items = input.as_array()) {
    json::Value out = json::Value::array();
    // The limits apply afresh at each nesting level: of a 1000-item list, items 0 to 255 stay, and
    // each is cut by the same rules.
    for (size_t i = 0; i < items->size() && i < kKeptListItems; ++i)
      out.as_array()->push_back(kept_input((*items)[i]));
    return out;
  }
  if (const json::Value::Object* members = input.as_object()) {
    json::Value out = json::Value::object();
    for (const auto& [key, value] : *members) out[key.view()] = kept_input(value);
    return out;
  }
  return input;
}

}  // namespace

ToolCallRecorder::ToolCallRecorder(chat::ChatEventSink inner, const platform::Env& env)
    : inner_(std::move(inner)), env_(&env) {}

chat::ChatEventSink ToolCallRecorder::sink() {
  // The closure holds a bare `this`, so the recorder must also stay at its address: moving or
  // copying it leaves the sink feeding the old object.
  return [this](chat::ChatEvent event) { emit(std::move(event)); };
}

void ToolCallRecorder::complete(Pending pending, std::string result) {
  const auto elapsed = env_->monotonic_now() - pending.started;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  // Pushed together with the call below, which keeps both lists at matching positions. The cast
  // drops fractions, so 1.9 ms is stored as 1, and a negative span becomes 0.
  durations_ms_.push_back(ms < 0 ? 0 : static_cast<uint64_t>(ms));
  calls_.push_back({std::move(pending.name), std::move(pending.input), std::move(result)});
}

void ToolCallRecorder::interrupt_pending() {
  // Calls are closed in the order they started. The clear() is needed because a moved-from deque
  // has no guaranteed content. A result that arrives later finds no pending call and so cannot
  // record the call twice.
  std::deque<Pending> pending = std::move(pending_);
  pending_.clear();
  for (Pending& call : pending) complete(std::move(call), std::string(kInterruptedNote));
}

void ToolCallRecorder::emit(chat::ChatEvent event) {
  std::visit(
      Overload{
          [this](const chat::ToolUseEvent& use) {
            // Braced initializers run left to right, so the clock is read after the input has been
            // cut and that work is not counted in the duration.
            pending_.push_back({use.id, use.name, kept_input(use.input), env_->monotonic_now()});
          },
          [this](const chat::ToolResultEvent& result) {
            for (auto it = pending_.begin(); it != pending_.end(); ++it) {
              if (it->id != result.tool_use_id) continue;
              Pending call = std::move(*it);
              // The erase invalidates `it`, so the loop must break before using it again. If two
              // pending calls share an id, the result closes the older one.
              pending_.erase(it);
              complete(std::move(call), result.summary);
              break;
            }
            // Copied, not moved, because the whole event still goes on to the inner sink.
            if (result.widget) widgets_.push_back(*result.widget);
          },
          [this](const chat::CancelledEvent&) { interrupt_pending(); },
          [this](const chat::ErrorEvent&) { interrupt_pending(); },
          [](const auto&) {},
      },
      event);
  // Last, because it gives the event away. By now the recorder already reflects this event, should
  // the inner sink look at it.
  if (inner_) inner_(std::move(event));
}

std::string serialize_tool_ledger_entry(const chat::ToolLedgerEntry& entry) {
  return json::to_json(entry);
}

json::Value ledger_entry_value(const chat::ToolLedgerEntry& entry) {
  json::Value value = json::Value::object();
  value["name"] = entry.name;
  value["input"] = entry.input;
  value["result"] = entry.result;
  return value;
}

void file_widgets(notebook_file::NotebookDb& session, std::string_view row_id,
                  const std::vector<chat::ChatWidget>& widgets) {
  for (const chat::ChatWidget& widget : widgets) {
    file_ref(session, row_id, kWidgetRef, kWidgetNotFiled,
             [&widget] { return json::to_json(widget); });
  }
}

void file_widget(notebook_file::NotebookDb& session, std::string_view row_id,
                 const std::optional<chat::ChatWidget>& widget) {
  if (widget) file_widgets(session, row_id, {*widget});
}

void file_tool_call(notebook_file::NotebookDb& session, std::string_view row_id,
                    const std::vector<chat::ToolLedgerEntry>& entries) {
  for (const chat::ToolLedgerEntry& entry : chat::cap_tool_ledger(entries)) {
    file_ref(session, row_id, kToolCallRef, kToolCallNotFiled,
             [&entry] { return serialize_tool_ledger_entry(entry); });
  }
}

void file_turn_exchange(notebook_file::NotebookDb& session, std::string_view row_id,
                        chat::TurnExchange exchange, chat::ToolNameMap& tool_names) {
  std::optional<std::string> text = chat::stored_transcript_json(std::move(exchange), tool_names);
  if (!text) return;
  // Moving the text out is sound because file_ref calls this function only once.
  file_ref(session, row_id, kExchangeRef, kExchangeNotFiled, [&text] { return std::move(*text); });
}

}  // namespace norva::chat_service
