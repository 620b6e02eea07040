/*
 * Describes the records a chat turn leaves behind and reads them back, and filters the lists in a
 * record card's payload. The three record readers go through the descriptors and throw json::Error
 * on a misfit. The two list readers share one helper and report failure as an empty optional
 * instead, so callers must handle the two groups differently.
 */
#include "norva-chat/src/records/transcript.hpp"

#include "norva-chat/src/text_rules.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record_table.hpp"

namespace norva::chat {

namespace {

using json::RecordDesc;

std::optional<json::Value::Array> read_picked_list(const json::Value& items,
                                                   const std::vector<PickSpec>& spec,
                                                   const std::vector<std::string_view>& required,
                                                   UnfitOptional unfit) {
  const json::Value::Array* list = items.as_array();
  // An empty array is a valid list and gives an empty result list, which is not the same as no
  // result.
  if (!list) return std::nullopt;
  json::Value::Array out;
  for (const json::Value& item : *list) {
    auto picked = pick_json_strings(&item, spec, required, unfit);
    // One unfit item discards the items already picked, so a caller never gets a shortened list;
    // otherwise the order is kept.
    if (!picked) return std::nullopt;
    out.push_back(std::move(*picked));
  }
  return out;
}

}  // namespace

const RecordDesc& record_desc(const ChatWidget*) {
  using T = ChatWidget;
  static const NoDestructor<RecordDesc> d(
      json::record<T>("ChatWidget", {
                                        json::field<&T::primitive>("primitive"),
                                        json::field<&T::data>("data"),
                                    }));
  return *d;
}

const RecordDesc& record_desc(const ToolLedgerEntry*) {
  using T = ToolLedgerEntry;
  static const NoDestructor<RecordDesc> d(
      json::record<T>("ToolLedgerEntry", {
                                             json::field<&T::name>("name"),
                                             json::field<&T::input>("input"),
                                             json::field<&T::result>("result"),
                                         }));
  return *d;
}

const RecordDesc& record_desc(const TurnExchange*) {
  using T = TurnExchange;
  // Only rows may be missing, which leaves it empty; it is still written when empty.
  static const NoDestructor<RecordDesc> d(
      json::record<T>("TurnExchange", {
                                          json::field<&T::input>("input"),
                                          json::field<&T::rows>("rows", json::defaulted),
                                          json::field<&T::messages>("messages"),
                                      }));
  return *d;
}

TurnExchange read_turn_exchange(std::string_view text) {
  return json::parse_params<TurnExchange>(text);
}

ToolLedgerEntry read_tool_ledger_entry(std::string_view text) {
  return json::parse_params<ToolLedgerEntry>(text);
}

ChatWidget read_chat_widget(std::string_view text) { return json::parse_params<ChatWidget>(text); }

std::optional<json::Value::Array> read_card_fields(const json::Value& items) {
  // Both members are required, so a value of 121 characters refuses the whole list.
  return read_picked_list(items, {{"label", 40}, {"value", 120}}, {"label", "value"},
                          UnfitOptional::Refuse);
}

std::optional<json::Value::Array> read_section_rows(const json::Value& items) {
  // Here only detail is optional: at 121 characters it is dropped and its row stays, whereas a
  // value of 41 characters refuses the whole list.
  return read_picked_list(items, {{"label", 60}, {"value", 40}, {"detail", 120}},
                          {"label", "value"}, UnfitOptional::LeaveOut);
}

}  // namespace norva::chat
