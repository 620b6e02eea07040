// The chat tool `import_documents` sorts the documents of an approved import-zone folder into
// notebooks (a notebook for each account), over two calls. The first (without `confirm`) plans
// the folder, answers the preview, keeps the plan as a pending import record (an artifact
// "zone-import-pending" of the conversation) and draws the Import form; nothing is imported. The
// user picks the product for new notebooks and submits the form, which arrives as the user's
// message; the second call (`confirm` true, the form's id and product) imports only when the user's
// latest message is that very submission and the newest pending record is that form's and not used
// yet. The record is marked used before the import runs.
//
// Threads: any; a call blocks on the host. The form counter is process-wide (form_widget.hpp).
#pragma once

#include <optional>
#include <stop_token>
#include <string>

#include "norva-chat/src/agent_profiles.hpp"
#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/src/tool.hpp"
#include "norva-import-zones/src/zone_host.hpp"

namespace norva::document_tools {

chat::ToolHandle make_import_documents(chat::ToolVariant variant);

// The zone name (clipped) in quotes, and " › " with the quoted subfolder when there is one.
std::string import_source_label(const import_zones::ZoneImportPlan& plan);
// The plan as lines, in this order: notebooks to create, existing notebooks that receive
// documents, what was imported before, what is being imported now, entries with no documents,
// documents lacking an account number, then the closing sentence.
std::string summarize_import_plan(const import_zones::ZoneImportPlan& plan);

// The form id and product of an Import form submission in a message's text, or none.
struct ImportSubmission {
  std::string form;
  std::string product_key;
};
std::optional<ImportSubmission> parse_import_submission(std::string_view text);

// The confirming call: see the top.
chat::ToolOutput execute_chat_import(const std::optional<std::string>& form,
                                     const std::optional<std::string>& product_key,
                                     const chat::ChatContext& context, std::stop_token stop = {});

}  // namespace norva::document_tools
