// The two identity-check chat tools of the guides: create_id_check (start a check for the member,
// or show the open or passed one) and get_id_check (where the notebook's check stands). Both
// refresh the current check first; a failed question to the service never fails them. And the
// "id-check" widget that shows a check to the member.
#pragma once

#include <optional>

#include "norva-chat/src/tool.hpp"
#include "norva-chat/src/tool_table.hpp"
#include "norva-chat/src/widgets.hpp"
#include "norva-loan-application/src/id_check/record.hpp"

namespace norva::loan_application {

chat::ToolHandle make_create_id_check(chat::ToolVariant);
chat::ToolHandle make_get_id_check(chat::ToolVariant);

// The "id-check" widget of a check: data {link, note (the reason, only with one), reference,
// status}; none when the widget check refuses it.
std::optional<chat::ChatWidget> id_check_widget(const IdCheck& check);

}  // namespace norva::loan_application
