/*
 * Carries the service's operations to the notebook registry or the notebook index, through three
 * private wrappers that prepare access and hand a lambda the object to work on. with_index passes
 * the kit's index, with_registry builds a LockedRegistry that holds the registry lock until the
 * lambda has returned, and with_product_ids adds the demand for an index and its own error
 * handling. The writers of storage rows take the registry lock themselves and then go through
 * with_index. That lock is a plain std::mutex, so work done under it must not call an operation
 * that takes it again.
 */
#include "norva-notebooks/src/service.hpp"

#include "norva-json/src/text.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-notebooks/src/paths.hpp"
#include "norva-sdk/src/util.hpp"

namespace norva::notebooks {

namespace {

using sdk::SdkError;
using sdk::SdkErrorKind;

// Index into the registry memory's `folders`; listing_memory() is what uses it.
constexpr size_t kNotebooksFolder = 0;

}  // namespace

// Members are initialised in the order the class declares them, so the lock is held before
// registry_ is built and is released only after registry_ is destroyed. Moving lock_ below
// registry_ in the class would break both ends. The index is handed over as a raw pointer, so
// NotebookIndexDisabled is not raised by this line.
LockedRegistry::LockedRegistry(sdk::NorvaKit& kit)
    : kit_(&kit),
      lock_(registry_memory(kit).lock),
      registry_(kit.notebooks_dir(), kit.stores().notebook_index.get(), kit.env()) {}

// The reference points into memory that belongs to the kit and is shared by later LockedRegistry
// objects, so it may be used only while this object, and with it the lock, is alive.
NotebookListingMemory& LockedRegistry::listing_memory() noexcept {
  return registry_memory(*kit_).folders[kNotebooksFolder];
}

// The index operations: on the index (or NotebookIndexDisabled).
template <class F>
decltype(auto) NotebooksService::with_index(F&& f) {
  // The probe comes first, so a poisoned kit reports PoisonedLock even when it also has no index.
  sdk::probe_sdk_state_lock(kit_->state);
  return f(kit_->notebook_index());
}

// The registry operations: under the registry lock.
template <class F>
decltype(auto) NotebooksService::with_registry(F&& f) {
  sdk::probe_sdk_state_lock(kit_->state);
  // Lives until f's result has been made. A lambda must therefore return a value, not a reference
  // or view into the registry or the listing memory, since others may change those once the lock
  // is gone.
  LockedRegistry registry(*kit_);
  return f(registry);
}

// The product-id operations: the index is required; a failure of the index is the index's own
// error rather than the registry's around it.
template <class F>
decltype(auto) NotebooksService::with_product_ids(F&& f) {
  sdk::probe_sdk_state_lock(kit_->state);
  // Called only for its failure: a kit without an index stops here with NotebookIndexDisabled,
  // before waiting for the registry lock.
  kit_->notebook_index();
  LockedRegistry registry(*kit_);
  try {
    return f(*registry);
  } catch (const NotebookLifecycleError& error) {
    // Takes off one layer: an index error that on_index wrapped as Registry leaves as the original
    // NotebookIndexError. Store, Io and the other kinds go on unchanged through the bare throw,
    // which keeps the same exception object.
    if (error.kind() == NotebookLifecycleErrorKind::Registry) std::rethrow_exception(error.cause());
    throw;
  }
}

std::vector<NotebookSummary> NotebooksService::list() {
  return with_registry([](LockedRegistry& registry) {
    // The lambda's plain return type makes this a vector of its own, moved out of the temporary
    // listing before the lock is released.
    return registry->load_notebook_listing(registry.listing_memory(), false).notebooks;
  });
}

std::string NotebooksService::list_json() {
  return with_registry([](LockedRegistry& registry) {
    // Works with the same listing memory as list(), so what one call has cached serves the other.
    return registry->load_notebook_listing_json(registry.listing_memory());
  });
}

int64_t NotebooksService::migrate_existing() {
  return with_registry([](LockedRegistry& registry) {
    return registry->migrate_existing_notebooks(registry.listing_memory());
  });
}

NotebookSummary NotebooksService::create(std::string_view name,
                                         std::optional<std::string_view> product_id) {
  return with_registry(
      [&](LockedRegistry& registry) { return registry->create_notebook(name, product_id); });
}

NotebookSummary NotebooksService::import_file(const std::filesystem::path& source, bool copy) {
  // Peeking, the conversation check and the registration share one hold of the lock, so no other
  // registry operation can come between the check and the import.
  return with_registry([&](LockedRegistry& registry) {
    // The source is only read here; it is written to only once it is accepted.
    if (const std::optional<NotebookSummary> source_summary =
            peek_notebook_summary(source, *env_)) {
      // Reached only when the peek yields a summary. A source without one skips the conversation
      // check and is left to register_existing_notebook_file to judge.
      const std::string& id = source_summary->id;
      if (chat_sessions_registry(*kit_).open_notebook(id)) {
        // The id comes from the file being imported, so the message quotes at most its first 64
        // characters; an id of 500 characters does not fill the error text.
        throw NotebookLifecycleError::unsafe_notebook_id(
            json::debug_quoted(first_characters(id, 64)), "is a conversation on this engine");
      }
    }
    return registry->register_existing_notebook_file(source, copy);
  });
}

void NotebooksService::delete_notebook(std::string_view notebook_id) {
  with_registry([&](LockedRegistry& registry) { registry->delete_notebook(notebook_id); });
}

// The service holds no notebooks open between calls, so the probe is the whole operation.
void NotebooksService::close_all() { sdk::probe_sdk_state_lock(kit_->state); }

// ---- folders -----------------------------------------------------------------------------------

std::vector<NotebookFolder> NotebooksService::list_folders() {
  return with_index([](auto& index) { return index.select_folders(); });
}

NotebookFolder NotebooksService::create_folder(std::string_view name,
                                               std::optional<std::string_view> parent_id) {
  // An absent parent_id reaches the index as nullopt, apart from an empty string, which would be
  // passed on as an id.
  return with_index([&](auto& index) { return index.insert_folder(name, parent_id); });
}

void NotebooksService::rename_folder(std::string_view folder_id, std::string_view name) {
  with_index([&](auto& index) { index.update_folder_name(folder_id, name); });
}

void NotebooksService::move_folder(std::string_view folder_id,
                                   std::optional<std::string_view> parent_id) {
  with_index([&](auto& index) { index.update_folder_parent(folder_id, parent_id); });
}

void NotebooksService::reorder_folders(const std::vector<std::string>& folder_ids) {
  with_index([&](auto& index) { index.update_folder_sort_orders(folder_ids); });
}

void NotebooksService::delete_folder(std::string_view folder_id) {
  with_index([&](auto& index) { index.delete_folder_rows(folder_id); });
}

void NotebooksService::add_to_folder(std::string_view folder_id, std::string_view notebook_id) {
  with_index([&](auto& index) { index.insert_folder_item(folder_id, notebook_id); });
}

void NotebooksService::remove_from_folder(std::string_view folder_id,
                                          std::string_view notebook_id) {
  with_index([&](auto& index) { index.delete_folder_item(folder_id, notebook_id); });
}

std::vector<FolderItem> NotebooksService::list_folder_items(std::string_view folder_id) {
  return with_index([&](auto& index) { return index.select_folder_items(folder_id); });
}

std::vector<std::string> NotebooksService::folders_of_notebook(std::string_view notebook_id) {
  return with_index([&](auto& index) { return index.select_notebook_folder_ids(notebook_id); });
}

// ---- preferences and trash
// -----------------------------------------------------------------------

void NotebooksService::set_starred(std::string_view notebook_id, bool starred) {
  with_index([&](auto& index) { index.upsert_is_starred(notebook_id, starred); });
}

std::optional<NotebookPreferences> NotebooksService::preference(std::string_view notebook_id) {
  return with_index([&](auto& index) { return index.select_notebook_preferences(notebook_id); });
}

std::vector<NotebookPreferences> NotebooksService::list_preferences() {
  return with_index([](auto& index) { return index.select_all_preferences(); });
}

std::vector<NotebookPreferences> NotebooksService::list_starred() {
  return with_index([](auto& index) { return index.select_starred_preferences(); });
}

void NotebooksService::update_preference(std::string_view notebook_id,
                                         const NotebookPreferenceUpdate& update) {
  with_index([&](auto& index) { index.upsert_notebook_preferences(notebook_id, update); });
}

void NotebooksService::trash(std::string_view notebook_id) {
  // Goes to the index alone and without the registry lock; the notebook's file is not touched by
  // this call.
  with_index([&](auto& index) { index.upsert_trashed_at(notebook_id); });
}

void NotebooksService::restore(std::string_view notebook_id) {
  with_index([&](auto& index) { index.clear_trashed_at(notebook_id); });
}

std::vector<NotebookPreferences> NotebooksService::list_trashed() {
  return with_index([](auto& index) { return index.select_trashed_preferences(); });
}

std::vector<std::string> NotebooksService::empty_trash() {
  // Calls no registry deletion, so the returned ids are what a caller has for any further work on
  // those notebooks.
  return with_index(
      [](auto& index) { return index.delete_notebook_folder_items_and_preferences(); });
}

// ---- index entries, paths, product ids
// -------------------------------------------------------------

void NotebooksService::register_index_entry(const RegisterNotebookIndexEntryInput& input) {
  // Taken before with_index, so the row cannot change in the middle of a listing, import or
  // deletion. The state probe then runs after the wait for this lock. Using with_registry inside
  // would lock the same mutex twice.
  std::lock_guard registry(registry_memory(*kit_).lock);
  with_index([&](auto& index) {
    index.insert_notebook_with_product(input.notebook_id, input.product_id, input.title,
                                       input.file_path, input.is_external);
  });
}

void NotebooksService::register_notebook_path(const RegisterNotebookPathInput& input) {
  std::lock_guard registry(registry_memory(*kit_).lock);
  with_index([&](auto& index) {
    index.insert_notebook_without_product(input.notebook_id, input.db_path, input.is_external);
  });
}

void NotebooksService::remove_notebook_path(std::string_view notebook_id) {
  std::lock_guard registry(registry_memory(*kit_).lock);
  with_index([&](auto& index) { index.forget_notebook_storage(notebook_id); });
}

std::optional<RegisterNotebookPathInput> NotebooksService::notebook_path(
    std::string_view notebook_id) {
  return with_index([&](auto& index) {
    std::optional<RegisterNotebookPathInput> row = index.select_notebook_storage_of(notebook_id);
    // The id is set from the argument, so a row that is found carries exactly the id the caller
    // asked for; no row stays nullopt.
    if (row) row->notebook_id = std::string(notebook_id);
    return row;
  });
}

std::vector<RegisterNotebookPathInput> NotebooksService::list_notebook_paths() {
  return with_index([](auto& index) { return index.select_notebook_storage(); });
}

std::optional<std::string> NotebooksService::find_by_file_path(std::string_view file_path) {
  return with_index([&](auto& index) { return index.select_notebook_by_db_path(file_path); });
}

std::optional<std::string> NotebooksService::product_id(std::string_view notebook_id) {
  return with_product_ids(
      [&](NotebookRegistry& registry) { return registry.lookup_notebook_product_id(notebook_id); });
}

void NotebooksService::set_product_id(std::string_view notebook_id, std::string_view product_id) {
  with_product_ids([&](NotebookRegistry& registry) {
    // The last argument is all that separates this from set_product_id_if_null, which passes true
    // and returns the result that is dropped here.
    registry.store_notebook_product_id(notebook_id, product_id, false);
  });
}

bool NotebooksService::set_product_id_if_null(std::string_view notebook_id,
                                              std::string_view product_id) {
  return with_product_ids([&](NotebookRegistry& registry) {
    return registry.store_notebook_product_id(notebook_id, product_id, true);
  });
}

std::vector<NotebookProductId> NotebooksService::list_product_ids() {
  // Asks the index directly, without the registry lock. No registry stands between, so an index
  // failure is already the index's own error and needs no unwrapping.
  return with_index([](auto& index) { return index.select_registry_product_ids(); });
}

}  // namespace norva::notebooks
