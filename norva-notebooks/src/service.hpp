// The notebooks service: the kit's operations on its notebook registry and notebook index, as
// the `notebooks` family (and every other caller in the kit) uses them.
//
// Ownership: a NotebooksService borrows the kit for its own lifetime and keeps no state; build
// one per call.
//
// Threads: any thread. Every operation first checks the kit's state lock (a poisoned kit fails
// each with PoisonedLock) without holding it. The operations that change which notebooks exist or
// where they lie (listing, migrating existing files, creating, importing, deleting, the product
// ids and the storage rows) hold the kit's notebook registry lock (registry_memory(kit) in
// listing_memory.hpp) for their whole file and index work, so they run one after the other; the
// folder and preference operations rest on the index's own lock.
//
// Other subsystems open a notebook that a call names through resolve_notebook_ref (handles.hpp),
// the kit's one notebook resolution: it opens only a file that exists, never making one, and
// finds a stored relative path in the notebooks folder, never in the working directory.
//
// Errors: the kit error NotebookIndexDisabled for the index operations of a kit without index
// (and PoisonedLock); otherwise the components' own errors, which the notebooks families make
// kit errors (errors.hpp): the index's NotebookIndexError (NotebookIndex) and the registry's
// NotebookLifecycleError (NotebookLifecycle). For the product ids a failure of the index inside
// the registry is the index's own error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-notebooks/src/handles.hpp"
#include "norva-notebooks/src/records.hpp"
#include "norva-notebooks/src/registry.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::notebooks {

// The notebooks registry of a kit while the kit's registry lock is held: for other subsystems
// that create or delete notebooks (and need the registry to stay still meanwhile).
class LockedRegistry {
 public:
  explicit LockedRegistry(sdk::NorvaKit& kit);
  NotebookRegistry& operator*() noexcept { return registry_; }
  NotebookRegistry* operator->() noexcept { return &registry_; }
  // The listing memory of the notebooks folder (for load_notebook_listing).
  NotebookListingMemory& listing_memory() noexcept;

 private:
  sdk::NorvaKit* kit_;
  std::unique_lock<std::mutex> lock_;
  NotebookRegistry registry_;
};

class NotebooksService {
 public:
  // Time and new ids come from the kit's Env.
  explicit NotebooksService(sdk::NorvaKit& kit) : kit_(&kit), env_(&kit.env()) {}

  // ---- registry ----
  // Every notebook of the notebooks folder, newest updatedAt first (the listing cache serves
  // unchanged files without opening them).
  std::vector<NotebookSummary> list();
  // The same listing as the JSON text that a reply of list() writes.
  std::string list_json();
  // How many notebook files of the notebooks folder a listing newly registered.
  int64_t migrate_existing();
  NotebookSummary create(std::string_view name, std::optional<std::string_view> product_id);
  // Imports a notebook file; a conversation of this workstation is refused (UnsafeNotebookId).
  NotebookSummary import_file(const std::filesystem::path& source, bool copy);
  // Deletes a notebook of the notebooks folder (only that folder is searched).
  void delete_notebook(std::string_view notebook_id);
  // Looks at the kit's state lock, without waiting for it; fails only with PoisonedLock.
  void close_all();

  // ---- folders ----
  std::vector<NotebookFolder> list_folders();
  NotebookFolder create_folder(std::string_view name, std::optional<std::string_view> parent_id);
  void rename_folder(std::string_view folder_id, std::string_view name);
  // Refused (NotebookIndex) when the new parent is the folder itself or lies below it.
  void move_folder(std::string_view folder_id, std::optional<std::string_view> parent_id);
  void reorder_folders(const std::vector<std::string>& folder_ids);
  // Deletes the folder, every folder below it and all their items.
  void delete_folder(std::string_view folder_id);
  void add_to_folder(std::string_view folder_id, std::string_view notebook_id);
  void remove_from_folder(std::string_view folder_id, std::string_view notebook_id);
  std::vector<FolderItem> list_folder_items(std::string_view folder_id);
  std::vector<std::string> folders_of_notebook(std::string_view notebook_id);

  // ---- preferences and trash ----
  void set_starred(std::string_view notebook_id, bool starred);
  std::optional<NotebookPreferences> preference(std::string_view notebook_id);
  std::vector<NotebookPreferences> list_preferences();
  std::vector<NotebookPreferences> list_starred();
  void update_preference(std::string_view notebook_id, const NotebookPreferenceUpdate& update);
  void trash(std::string_view notebook_id);
  void restore(std::string_view notebook_id);
  std::vector<NotebookPreferences> list_trashed();
  // The ids cleared, most recently trashed first.
  std::vector<std::string> empty_trash();

  // ---- index entries, paths, product ids ----
  void register_index_entry(const RegisterNotebookIndexEntryInput& input);
  void register_notebook_path(const RegisterNotebookPathInput& input);
  void remove_notebook_path(std::string_view notebook_id);
  std::optional<RegisterNotebookPathInput> notebook_path(std::string_view notebook_id);
  std::vector<RegisterNotebookPathInput> list_notebook_paths();
  std::optional<std::string> find_by_file_path(std::string_view file_path);
  std::optional<std::string> product_id(std::string_view notebook_id);
  void set_product_id(std::string_view notebook_id, std::string_view product_id);
  // True when the value was written (the notebook had none).
  bool set_product_id_if_null(std::string_view notebook_id, std::string_view product_id);
  std::vector<NotebookProductId> list_product_ids();

 private:
  template <class F>
  decltype(auto) with_index(F&& f);
  template <class F>
  decltype(auto) with_registry(F&& f);
  template <class F>
  decltype(auto) with_product_ids(F&& f);

  sdk::NorvaKit* kit_;
  platform::Env* env_;
};

}  // namespace norva::notebooks
