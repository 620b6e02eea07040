// The chat tool `preview_import`: what a folder of an approved import zone holds before
// anything is imported (documents, accounts, subfolders, documents without an account number,
// and how the accounts compare with a list the user attached), or, without a zone, the approved
// zones. It writes nothing; its whole answer is one text for the model.
//
// Threads: any; a call blocks on the host.
#pragma once

#include "norva-chat/src/agent_profiles.hpp"
#include "norva-chat/src/tool.hpp"
#include "norva-import-zones/src/zone_host.hpp"

#include <optional>
#include <string>

namespace norva::document_tools {

chat::ToolHandle make_preview_import(chat::ToolVariant variant);

// The answer for a folder summary: `list` compares its accounts with the listed values.
struct AccountList;
std::string describe_zone_preview(const import_zones::ZoneFolderSummary& summary,
                                  const std::optional<std::string>& files, const AccountList* list);

}  // namespace norva::document_tools
