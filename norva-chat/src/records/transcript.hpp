// What a chat turn writes apart from transcript rows: the model exchange itself, a ledger entry
// for each tool call, and any widgets the tools attached; plus their readers and the two list
// readers of a record card's payload.
//
// All three travel as compact JSON objects whose keys are written in declared order
// (json::to_json); readers accept the keys in any order, skip keys they do not know, refuse a
// known key given twice, a value of the wrong type and a missing required key, and accept the
// array form (the values in declared order). Readers never repair a record: they throw
// json::Error, and the caller goes on without the record.
//
// Plain values and pure functions; any thread may use them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-inference/src/records.hpp"
#include "norva-json/src/record_fwd.hpp"
#include "norva-json/src/value.hpp"

namespace norva::chat {

// A card that a tool attaches to its result: the kind's name ("form", "id-check", "recipe-run",
// "record-card" or "option-comparison") and its data. Written on its own as
// {"primitive", "data"}, in that order; both are required.
struct ChatWidget {
  std::string primitive;
  json::Value data;
  bool operator==(const ChatWidget&) const = default;
};

// One tool call of a turn as the turn's records keep it: the tool's name, the call's input (with
// sensitive values masked) and its result, all as texts. Stored as {"name", "input", "result"},
// all required.
struct ToolLedgerEntry {
  std::string name;
  std::string input;
  std::string result;
  bool operator==(const ToolLedgerEntry&) const = default;
};

// What the model saw and said during one turn: the turn's input text, the ids of the transcript
// rows the exchange stands for (empty when left out), and the model messages in order (each
// with the two required keys "role", "user" or "assistant", and "content"). Stored as
// {"input", "rows", "messages"}.
struct TurnExchange {
  std::string input;
  std::vector<std::string> rows;
  std::vector<inference::InferenceMessage> messages;
};

const json::RecordDesc& record_desc(const ChatWidget*);
const json::RecordDesc& record_desc(const ToolLedgerEntry*);
const json::RecordDesc& record_desc(const TurnExchange*);

// Each reads one complete JSON text (white space only after the value).
TurnExchange read_turn_exchange(std::string_view text);
ToolLedgerEntry read_tool_ledger_entry(std::string_view text);
ChatWidget read_chat_widget(std::string_view text);

// The list readers of a record card's payload: every item must be an object, from which a new
// object is built holding only the named string members within their character limits.
// A card field keeps "label" (40) and "value" (120), both required. A section row keeps "label"
// (60) and "value" (40), both required, and "detail" (120), left out when it is missing, not a
// string or too long. One failing item (or a value that is not an array) gives no list at all.
std::optional<json::Value::Array> read_card_fields(const json::Value& items);
std::optional<json::Value::Array> read_section_rows(const json::Value& items);

}  // namespace norva::chat
