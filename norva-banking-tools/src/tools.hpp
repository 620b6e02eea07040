// The member and banking tools of this component, as the addon's tool table lists them.
#pragma once

#include <optional>
#include <string_view>

#include "norva-chat/src/records.hpp"
#include "norva-chat/src/tool_table.hpp"

namespace norva::banking_tools {

chat::ToolList banking_tools() noexcept;

// The card of a stored "loan-mod-request" artifact's text, for the chat's record views; none
// when the text is not a filed request.
std::optional<chat::ChatWidget> loan_mod_request_card(std::string_view content);

// Registers the form-key mapping of `loan_mod_submit`, so that a sent review form reaches it with
// its values under "fields" (again is harmless).
void register_loan_mod_forms();

}  // namespace norva::banking_tools
