// The closing-service chat tools of this component, as the addon's tool table lists them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "norva-chat/src/tool_table.hpp"
#include "norva-chat/src/tools/preview_gate.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::closing_tools {

chat::ToolList closing_tools() noexcept;

// Registers the order form's key mapping (decode_form_key) for memberclose_place_order in the
// form-tools table, so a drawn order form's fields read back as product keys.
void register_order_form_keys();

chat::ToolHandle make_find_orders(chat::ToolVariant variant);
chat::ToolHandle make_get_order(chat::ToolVariant variant);
chat::ToolHandle make_products(chat::ToolVariant variant);
chat::ToolHandle make_place_order(chat::ToolVariant variant);
chat::ToolHandle make_send_message(chat::ToolVariant variant);
chat::ToolHandle make_raise_dispute(chat::ToolVariant variant);
chat::ToolHandle make_download_document(chat::ToolVariant variant);
chat::ToolHandle make_upload_documents(chat::ToolVariant variant);
// The writing tools on a preview gate of the caller's instead of the process-wide one.
chat::ToolHandle make_place_order_on(chat::PreviewGate& gate);
chat::ToolHandle make_send_message_on(chat::PreviewGate& gate);
chat::ToolHandle make_raise_dispute_on(chat::PreviewGate& gate);
chat::ToolHandle make_upload_documents_on(chat::PreviewGate& gate);

// The flattened `values` keys (sorted) that no field object's `key` names exactly.
std::vector<std::string> unknown_value_keys(const json::Value& fields, const json::Value& values);
// The flattened `values` keys (sorted) whose text is longer than a form field holds.
std::vector<std::string> overlong_value_keys(const json::Value& values);

// Whether every word of the lower-cased search occurs in the order's address, reference, loan
// id and number and borrower and co-borrower names (lower-cased, joined with spaces).
bool order_matches_search(const json::Value& order, std::string_view lowered_search);
// The view of an order the model gets: nine members copied as they are, null when absent.
json::Value compact_order(const json::Value& order);

}  // namespace norva::closing_tools
