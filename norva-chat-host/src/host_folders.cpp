// The host's notebook folders (notebooks::FolderHost) over the kit's notebook index.
//
// Locking: each operation first looks at the kit's state lock, without waiting for it (a
// poisoned lock is its failure), and then works on the notebook index, which serialises its own
// connection.
#include <algorithm>
#include <utility>

#include "norva-chat-host/src/host_errors.hpp"
#include "norva-chat-host/src/host_internal.hpp"
#include "norva-chat-host/src/host_parts.hpp"
#include "norva-notebook-index/src/db.hpp"
#include "norva-notebook-index/src/records.hpp"
#include "norva-notebooks/src/folder_host.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/util.hpp"

namespace norva::chat_host {

using dispatch::with_translated_errors;

namespace {

using chat::HostError;

// Becomes the text of the HostError that folder_index throws when the kit's stores hold no
// notebook index.
constexpr std::string_view kNoNotebookIndex = "notebook index disabled on this host";
// Names the refused operation for refuse_in_scoped_conversation; adding to and removing from a
// folder share the second name.
constexpr std::string_view kCreateNotebookFolder = "Creating a notebook folder";
constexpr std::string_view kChangeNotebookFolders = "Changing notebook folders";

// Treats a conversation scope in two ways: the listing filters by it, while the three changing
// operations refuse outright. No method looks at its stop token, so a stop request does not cut an
// index call short here.
class KitFolderHost final : public notebooks::FolderHost, HostPart {
 public:
  using HostPart::HostPart;

  std::vector<notebooks::FolderListing> host_list_notebook_index(std::stop_token stop) override;
  notebooks::FolderListing host_create_notebook_folder(std::string_view name,
                                                       std::stop_token stop) override;
  uint64_t host_change_notebook_folders(std::string_view folder_id,
                                        const std::vector<std::string>& notebook_ids,
                                        std::stop_token stop) override;
  uint64_t host_remove_from_notebook_folder(std::string_view folder_id,
                                            const std::vector<std::string>& notebook_ids,
                                            std::stop_token stop) override;
};

// The notebook index after a look at the state lock; a plain refusal when the kit has none.
notebook_index::NotebookIndex& folder_index(sdk::NorvaKit& kit) {
  // The probe comes first, so a poisoned lock is reported even on a kit without an index. The
  // returned reference points into the kit's stores, which keep ownership, so it must not be kept
  // beyond the operation.
  sdk::probe_sdk_state_lock(kit.state);
  if (!kit.stores().notebook_index) throw HostError(std::string(kNoNotebookIndex));
  return *kit.stores().notebook_index;
}

}  // namespace

std::vector<notebooks::FolderListing> KitFolderHost::host_list_notebook_index(std::stop_token) {
  return with_translated_errors(translate_host_errors, [&] {
    // Fetched inside the wrapped step, so that a failed probe and a missing index pass through
    // translate_host_errors like a failing query.
    notebook_index::NotebookIndex& index = folder_index(*kit_);
    std::vector<notebooks::FolderListing> listings;
    for (notebook_index::NotebookFolder& folder : index.select_folders()) {
      std::vector<std::string> ids;
      // Each folder's items take a query of their own, keyed by folder.id, which must be read
      // before the folder is moved into its listing below.
      for (notebook_index::FolderItem& item : index.select_folder_items(folder.id)) {
        // Ids outside the scope are dropped one by one: if the scope allows only A, a folder
        // holding A and B is listed with A alone, and a folder holding only B is skipped below.
        if (scope_allows(scope_.get(), item.notebook_id))
          ids.push_back(std::move(item.notebook_id));
      }
      // In a scoped conversation a folder shows only when it holds a notebook the conversation
      // may see.
      if (scope_ && ids.empty()) continue;
      // Without a scope, an empty folder gets here too and is listed with no ids.
      listings.push_back(notebooks::FolderListing{std::move(folder), std::move(ids)});
    }
    return listings;
  });
}

notebooks::FolderListing KitFolderHost::host_create_notebook_folder(std::string_view name,
                                                                    std::stop_token) {
  // Stands outside the error translation and ahead of the index lookup, so a scoped conversation
  // gets this refusal whether or not the kit has an index.
  chat::refuse_in_scoped_conversation(scope_.get(), kCreateNotebookFolder);
  return with_translated_errors(translate_host_errors, [&] {
    notebook_index::NotebookIndex& index = folder_index(*kit_);
    // A new folder holds no notebooks, so its listing is built with an empty id list instead of a
    // second query.
    return notebooks::FolderListing{index.insert_folder(name, std::nullopt), {}};
  });
}

uint64_t KitFolderHost::host_change_notebook_folders(std::string_view folder_id,
                                                     const std::vector<std::string>& notebook_ids,
                                                     std::stop_token) {
  chat::refuse_in_scoped_conversation(scope_.get(), kChangeNotebookFolders);
  return with_translated_errors(translate_host_errors, [&] {
    notebook_index::NotebookIndex& index = folder_index(*kit_);
    // The index answers with a signed count. It is raised to at least 0 before the cast, because
    // -1 cast directly to uint64_t would read as 18446744073709551615.
    return static_cast<uint64_t>(
        std::max<int64_t>(index.insert_folder_items(folder_id, notebook_ids), 0));
  });
}

uint64_t KitFolderHost::host_remove_from_notebook_folder(
    std::string_view folder_id, const std::vector<std::string>& notebook_ids, std::stop_token) {
  chat::refuse_in_scoped_conversation(scope_.get(), kChangeNotebookFolders);
  return with_translated_errors(translate_host_errors, [&] {
    notebook_index::NotebookIndex& index = folder_index(*kit_);
    // Clamped before the cast as in host_change_notebook_folders: 3 stays 3, a negative count
    // becomes 0.
    return static_cast<uint64_t>(
        std::max<int64_t>(index.delete_folder_items(folder_id, notebook_ids), 0));
  });
}

// KitFolderHost is local to this file, so the host can reach it only through this registration
// under its interface type.
void serve_folders(KitChatHost& host) {
  host.provide<notebooks::FolderHost>(std::make_shared<KitFolderHost>(host));
}

}  // namespace norva::chat_host
