// The chat tool `lookup_rates`: the posted rates of one collateral type for a term and a credit
// score, for the lending and member guides. It answers "No rates are posted." (a success, so the
// model can say so) when no sheet applies or the one that applies cannot be read.
#pragma once

#include "norva-chat/src/tool.hpp"
#include "norva-chat/src/tool_table.hpp"

namespace norva::loan_application {

chat::ToolHandle make_lookup_rates(chat::ToolVariant variant);

}  // namespace norva::loan_application
