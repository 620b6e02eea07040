/*
 * Pairs eight tool names with the functions that make the tools, and registers decode_form_key for
 * the order form under the place-order tool's name. That name must be spelled the same in both
 * places.
 */
#include "norva-closing-tools/src/tools.hpp"

#include <array>

#include "norva-chat/src/tools/form_widget.hpp"
#include "norva-closing-tools/src/form_values.hpp"

namespace norva::closing_tools {

void register_order_form_keys() {
  chat::set_form_key_mapping("memberclose_place_order", decode_form_key);
}

chat::ToolList closing_tools() noexcept {
  // Static, so the returned list may refer to the table after the call.
  static constexpr std::array<chat::ToolEntry, 8> kTools = {{
      {"memberclose_download_document", make_download_document},
      {"memberclose_find_orders", make_find_orders},
      {"memberclose_get_order", make_get_order},
      {"memberclose_place_order", make_place_order},
      {"memberclose_products", make_products},
      {"memberclose_raise_dispute", make_raise_dispute},
      {"memberclose_send_message", make_send_message},
      {"memberclose_upload_documents", make_upload_documents},
  }};
  return kTools;
}

}  // namespace norva::closing_tools
