// The parts of the kit's host object: one object for each host interface that the host serves
// beside the engine's own operations, each implemented in its own file over what this header
// gives it (the host that serves it, with its kit, meter and scope).
//
// The table. Each interface has its declaration below (the function of its implementation file
// that makes its part and provides it to the host) and its entry in kHostParts, which the host's
// constructor runs in order. A new subsystem's interface is one implementation file and those two
// lines here; nothing in the chat engine.
#pragma once

#include <memory>

#include "norva-browser/src/page_host.hpp"
#include "norva-catalog/src/catalog_host.hpp"
#include "norva-chat-host/src/kit_chat_host.hpp"
#include "norva-connectors/src/connector_host.hpp"
#include "norva-context-data/src/context_host.hpp"
#include "norva-import-zones/src/zone_host.hpp"
#include "norva-loan-application/src/lending_host.hpp"
#include "norva-notebooks/src/document_host.hpp"
#include "norva-notebooks/src/folder_host.hpp"
#include "norva-notebooks/src/notebook_list_host.hpp"
#include "norva-recipe-check/src/run_host.hpp"

namespace norva::chat_host {

// What every part of the host shares: the host, and references to its kit, meter and scope
// (the part lives inside the host, which outlives it).
class HostPart {
 public:
  explicit HostPart(KitChatHost& host)
      : host_(host),
        kit_(host.kit()),
        meter_(host.usage_meter()),
        scope_(host.scope()),
        hold_(host.hold()) {}

 protected:
  platform::Env& host_env() const { return host_.host_env(); }

  KitChatHost& host_;
  const std::shared_ptr<sdk::NorvaKit>& kit_;
  const std::shared_ptr<inference::UsageMeter>& meter_;
  const std::shared_ptr<const chat::ConversationScope>& scope_;
  const std::shared_ptr<notebooks::NotebookCallHold>& hold_;
};

// One function per interface, in its implementation file: provides the part to `host`.
void serve_documents(KitChatHost& host);      // notebooks::DocumentHost, host_documents.cpp
void serve_notebook_list(KitChatHost& host);  // notebooks::NotebookListHost, host_notebook_list.cpp
void serve_folders(KitChatHost& host);        // notebooks::FolderHost, host_folders.cpp
void serve_context(KitChatHost& host);        // context_data::ContextHost, host_context.cpp
void serve_import_zones(KitChatHost& host);   // import_zones::ZoneHost, host_import_zones.cpp
void serve_catalog(KitChatHost& host);        // catalog::CatalogHost, host_catalog.cpp
void serve_recipe_store(KitChatHost& host);   // catalog::RecipeStoreHost, host_recipe_store.cpp
void serve_recipe_runs(KitChatHost& host);    // recipe_check::RecipeRunHost, host_recipe_runs.cpp
void serve_workstation(KitChatHost& host);    // recipe_check::WorkstationHost, host_workstation.cpp
void serve_connectors(KitChatHost& host);     // connectors::ConnectorHost, host_connectors.cpp
void serve_lending(KitChatHost& host);        // loan_application::LendingHost, host_lending.cpp
void serve_browser_pages(KitChatHost& host);  // browser::PageHost, host_browser.cpp

inline constexpr void (*kHostParts[])(KitChatHost&) = {
    serve_documents,    serve_notebook_list, serve_folders,      serve_context,
    serve_import_zones, serve_catalog,       serve_recipe_store, serve_recipe_runs,
    serve_workstation,  serve_connectors,    serve_lending,      serve_browser_pages,
};

}  // namespace norva::chat_host
