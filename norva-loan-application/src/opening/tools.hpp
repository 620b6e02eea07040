// The four account-opening chat tools of the member guide: update_opening (set or clear field
// values), select_products (pick and unpick products, record membership), get_opening (the
// opening with everything still needed; called at the start of every turn) and set_consent
// (record a consent decision). Each changing call opens the stored opening at the revision the
// model names, applies one rule to a working copy and saves it as the next revision; nothing is
// saved when a step fails, and nothing fails after the save.
#pragma once

#include "norva-chat/src/tool.hpp"
#include "norva-chat/src/tool_table.hpp"
#include "norva-loan-application/src/opening/record.hpp"

namespace norva::loan_application {

chat::ToolHandle make_update_opening(chat::ToolVariant);
chat::ToolHandle make_select_products(chat::ToolVariant);
chat::ToolHandle make_get_opening(chat::ToolVariant);
chat::ToolHandle make_set_consent(chat::ToolVariant);

// The get_opening object (members in byte order) for a loaded catalog.
json::Value opening_view(const Opening& opening, const ProductCatalog& catalog,
                         const ValueMap& application_values);

}  // namespace norva::loan_application
