// The host's local recipe publishing, notebook folders, products, recipes and recipe runs.
//
// Locking: each operation first looks at the kit's state lock (a poisoned lock is its failure;
// nothing waits) and then works on the stores, each of which serialises its own connection.
#include <fmt/format.h>

#include <utility>

#include "norva-catalog-store/src/error.hpp"
#include "norva-catalog/src/catalog.hpp"
#include "norva-chat-host/src/host_errors.hpp"
#include "norva-chat-host/src/host_internal.hpp"
#include "norva-chat-host/src/kit_chat_host.hpp"
#include "norva-chat-host/src/workspace_runs.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-notebook-index/src/db.hpp"
#include "norva-platform/src/mutex.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/util.hpp"

namespace norva::chat_host {

namespace {

using chat::HostError;

// Thrown by folder_index as the whole message when the kit has no notebook index.
constexpr std::string_view kNoNotebookIndex = "notebook index disabled on this host";

// No scope means that every notebook is allowed. Otherwise the id must be the conversation's own
// notebook or one of its others: with own notebook "a" and others {"b"}, "b" passes and "c" does
// not.
bool scope_allows(const chat::ConversationScope* scope, std::string_view notebook_id) {
  return scope == nullptr || notebook_id == scope->own_notebook ||
         scope->other_notebooks.contains(notebook_id);
}

// Takes the folder by value and moves its texts out, so callers hand over a folder they no longer
// need. The fields are filled by position and must keep the order of chat::NotebookFolder.
chat::NotebookFolder folder_record(notebook_index::NotebookFolder folder) {
  return chat::NotebookFolder{std::move(folder.id), std::move(folder.name),
                              std::move(folder.parent_id), folder.sort_order,
                              std::move(folder.created_at)};
}

// The five texts of a listed recipe that the chat tools use.
json::Value recipe_listing_value(const catalog::RecipeListing& listing) {
  // The bundle and its hash are left out of the listing; recipe_entry_value carries them for a
  // single recipe.
  return json::Value(json::Value::Object{
      {"recipeKey", json::Value(listing.recipe_key)},
      {"name", json::Value(listing.name)},
      {"version", json::Value(listing.version)},
      {"institutionId", json::Value(listing.institution_id)},
      {"productKey", json::Value(listing.product_key)},
  });
}

// Flattens two levels into one object: the stored recipe's fields, and the source that sits beside
// the recipe on the entry, written as its name.
json::Value recipe_entry_value(const catalog::RecipeEntry& entry) {
  const catalog::CatalogRecipe& r = entry.recipe;
  return json::Value(json::Value::Object{
      {"recipeId", json::Value(r.recipe_id)},
      {"institutionId", json::Value(r.institution_id)},
      {"productKey", json::Value(r.product_key)},
      {"recipeKey", json::Value(r.recipe_key)},
      {"name", json::Value(r.name)},
      {"version", json::Value(r.version)},
      {"bundleJson", json::Value(r.bundle_json)},
      {"sha256", json::Value(r.sha256)},
      {"active", json::Value(r.active)},
      {"updatedAt", json::Value(r.updated_at)},
      {"source", json::Value(catalog::recipe_source_name(entry.source))},
  });
}

// The kit's recipe runner, when one is installed.
struct RecipeRunnerSlot {
  Mutex mutex;
  // Read and written under the mutex, but called only through a copy, after the lock is released.
  RecipeRunner runner GUARDED_BY(mutex);
};

// Takes a copy of the runner under the lock, then runs that copy unlocked. Holding the mutex
// through the call would make other runs and install_recipe_runner wait for it, and a runner that
// itself started a run on this kit would block on the same mutex.
chat::RecipeRunOutcome run_recipe(const std::shared_ptr<sdk::NorvaKit>& kit,
                                  const std::shared_ptr<const chat::ConversationScope>& scope,
                                  RecipeRunRequest request, std::stop_token stop) {
  RecipeRunner runner;
  {
    RecipeRunnerSlot& slot = kit->slot<RecipeRunnerSlot>();
    const MutexLock lock(slot.mutex);
    runner = slot.runner;
  }
  // Checked before with_host_errors is entered, so the error for a kit without a runner is not put
  // through that wrapper.
  if (!runner) not_built("the recipe runner");
  // The request and stop token are moved out of the captures, so the callback can serve a single
  // call.
  return with_host_errors([&] { return runner(kit, scope, std::move(request), std::move(stop)); });
}

}  // namespace

// The new runner applies to runs that copy it from now on; a run already under way keeps its own
// copy.
void install_recipe_runner(const sdk::NorvaKit& kit, RecipeRunner runner) {
  RecipeRunnerSlot& slot = kit.slot<RecipeRunnerSlot>();
  const MutexLock lock(slot.mutex);
  slot.runner = std::move(runner);
}

// Gathers what a runner needs into a request that owns its notebook, recipe, institution and
// product texts. The string views are copied, so the request does not depend on the caller's
// buffers.
RecipeRunRequest make_recipe_run_request(const chat::ConversationScope* scope,
                                         std::string_view notebook_id, std::string_view recipe_key,
                                         std::optional<std::string_view> institution_id,
                                         std::optional<std::string_view> product_key,
                                         std::optional<json::Value> params, platform::Env& env) {
  // The result of this check is not read, so it can refuse only by throwing; it stands ahead of
  // new_uuid so that a refused call draws no id.
  chat::check_notebook_scope(scope, notebook_id);
  RecipeRunRequest request;
  // Drawn anew for each request, so running the same recipe twice on one notebook gives two run
  // ids.
  request.run_id = env.new_uuid();
  request.notebook_id = std::string(notebook_id);
  request.recipe_key = std::string(recipe_key);
  // Left unset when the caller named no institution; an empty text that was given is kept as an
  // empty text.
  if (institution_id) request.institution_id = std::string(*institution_id);
  if (product_key) request.product_key = std::string(*product_key);
  request.params = std::move(params);
  return request;
}

// ---- local recipes -----------------------------------------------------------------------------

void KitChatHost::host_publish_recipe(std::string_view bundle_json, std::string_view institution_id,
                                      std::string_view product_key, std::string_view recipe_key,
                                      std::stop_token) {
  // Refuses before the kit is touched. Publishing changes the catalog, which is not tied to the
  // notebooks that a scope lists.
  chat::refuse_in_scoped_conversation(scope_.get(), chat::scoped_label::kPublishRecipe);
  with_host_errors([&] {
    sdk::probe_sdk_state_lock(kit_->state);
    catalog::CatalogService::for_kit(*kit_).publish_local_recipe(
        bundle_json, institution_id, product_key, recipe_key, catalog::dalvo_script_reach);
  });
}

uint32_t KitChatHost::host_remove_recipe(std::string_view recipe_key,
                                         std::optional<std::string_view> product_key,
                                         std::optional<std::string_view> institution_id,
                                         bool delete_entry, std::stop_token) {
  chat::refuse_in_scoped_conversation(scope_.get(), chat::scoped_label::kRemoveRecipe);
  // Unlike publishing, removal passes StoreText::Own to the error wrapper, so the two calls cannot
  // share one wrapper as they stand.
  return with_host_errors(
      [&] {
        sdk::probe_sdk_state_lock(kit_->state);
        // Institution goes before product here, the reverse of this method's own parameters. Both
        // have the same type, so a mix-up would compile.
        const catalog::RetiredRecipe retired =
            catalog::CatalogService::for_kit(*kit_).retire_local_recipe(recipe_key, institution_id,
                                                                        product_key, delete_entry);
        return static_cast<uint32_t>(retired.changed);
      },
      StoreText::Own);
}

// ---- notebook folders --------------------------------------------------------------------------

namespace {

// The notebook index after a look at the state lock; a plain refusal when the kit has none.
notebook_index::NotebookIndex& folder_index(sdk::NorvaKit& kit) {
  with_host_errors([&] { sdk::probe_sdk_state_lock(kit.state); });
  // Thrown outside with_host_errors, so callers get this text unchanged. The check also protects
  // the dereference below from a null index.
  if (!kit.stores().notebook_index) throw HostError(std::string(kNoNotebookIndex));
  return *kit.stores().notebook_index;
}

}  // namespace

// Reads the folders, then the items of each folder in turn. Say the scope allows only "a", and the
// folders are X with "a" and "c", Y with "c", and Z empty: the answer is X with "a" alone. Without
// a scope all three are listed, Z with no ids.
std::vector<chat::FolderListing> KitChatHost::host_list_notebook_index(std::stop_token) {
  notebook_index::NotebookIndex& index = folder_index(*kit_);
  return with_host_errors([&] {
    std::vector<chat::FolderListing> listings;
    for (notebook_index::NotebookFolder& folder : index.select_folders()) {
      std::vector<std::string> ids;
      // Needs folder.id, so it must run before the folder is moved into its listing below.
      for (notebook_index::FolderItem& item : index.select_folder_items(folder.id)) {
        // Filters ids one by one, so a folder that is shown still does not reveal notebooks
        // outside the scope.
        if (scope_allows(scope_.get(), item.notebook_id))
          ids.push_back(std::move(item.notebook_id));
      }
      // In a scoped conversation a folder shows only when it holds a notebook the conversation
      // may see.
      if (scope_ && ids.empty()) continue;
      // Last use of the folder: its texts are moved out here, and so are the collected ids.
      listings.push_back(chat::FolderListing{folder_record(std::move(folder)), std::move(ids)});
    }
    return listings;
  });
}

chat::FolderListing KitChatHost::host_create_notebook_folder(std::string_view name,
                                                             std::stop_token) {
  // Comes before folder_index, so a scoped conversation gets this refusal even on a kit that has
  // no index.
  chat::refuse_in_scoped_conversation(scope_.get(), chat::scoped_label::kCreateNotebookFolder);
  notebook_index::NotebookIndex& index = folder_index(*kit_);
  return with_host_errors([&] {
    // The listing starts with no notebook ids; host_change_notebook_folders adds them in a
    // separate call.
    return chat::FolderListing{folder_record(index.insert_folder(name, std::nullopt)), {}};
  });
}

uint64_t KitChatHost::host_change_notebook_folders(std::string_view folder_id,
                                                   const std::vector<std::string>& notebook_ids,
                                                   std::stop_token) {
  chat::refuse_in_scoped_conversation(scope_.get(), chat::scoped_label::kChangeNotebookFolders);
  notebook_index::NotebookIndex& index = folder_index(*kit_);
  return with_host_errors([&] {
    // The index answers a signed count. Raising negatives to 0 matters because the cast would
    // otherwise turn -1 into 18446744073709551615; a count of 3 stays 3.
    return static_cast<uint64_t>(
        std::max<int64_t>(index.insert_folder_items(folder_id, notebook_ids), 0));
  });
}

uint64_t KitChatHost::host_remove_from_notebook_folder(std::string_view folder_id,
                                                       const std::vector<std::string>& notebook_ids,
                                                       std::stop_token) {
  // Uses the same label as adding, so both kinds of change are refused under one name.
  chat::refuse_in_scoped_conversation(scope_.get(), chat::scoped_label::kChangeNotebookFolders);
  notebook_index::NotebookIndex& index = folder_index(*kit_);
  return with_host_errors([&] {
    // Clamped before the unsigned cast, as when adding, so a negative count is reported as 0
    // removed.
    return static_cast<uint64_t>(
        std::max<int64_t>(index.delete_folder_items(folder_id, notebook_ids), 0));
  });
}

// ---- products, recipes and runs ----------------------------------------------------------------

std::vector<chat::ProductChoice> KitChatHost::host_list_products(std::stop_token) {
  return with_host_errors([&] {
    sdk::probe_sdk_state_lock(kit_->state);
    std::vector<chat::ProductChoice> choices;
    for (catalog::ProductWithWorkflows& product :
         catalog::CatalogService::for_kit(*kit_).list_products_with_workflows()) {
      // Inactive products are not offered as choices. When none is active the list is empty, which
      // is not an error.
      if (!product.active) continue;
      choices.push_back(
          chat::ProductChoice{std::move(product.product_key), std::move(product.label)});
    }
    return choices;
  });
}

// The conversation's scope plays no part: a scoped conversation gets the same listings as an
// unscoped one.
std::vector<chat::RecipeListing> KitChatHost::host_list_recipes(std::stop_token) {
  return with_host_errors([&] {
    sdk::probe_sdk_state_lock(kit_->state);
    std::vector<chat::RecipeListing> listings;
    for (const catalog::RecipeListing& listing :
         catalog::CatalogService::for_kit(*kit_).list_recipes()) {
      listings.push_back(recipe_listing_value(listing));
    }
    return listings;
  });
}

std::optional<chat::RecipeEntry> KitChatHost::host_get_recipe(
    std::string_view recipe_key, std::optional<std::string_view> version, std::stop_token) {
  // The return type is spelled out because the two returns differ in type, std::nullopt and a JSON
  // value, and the compiler could not deduce one from both. A recipe that is not found is an empty
  // answer, not an error.
  return with_host_errors([&]() -> std::optional<chat::RecipeEntry> {
    sdk::probe_sdk_state_lock(kit_->state);
    const std::optional<catalog::RecipeEntry> entry =
        catalog::CatalogService::for_kit(*kit_).find_recipe_entry(recipe_key, version);
    if (!entry) return std::nullopt;
    return recipe_entry_value(*entry);
  });
}

chat::RecipeRunOutcome KitChatHost::host_run_recipe(std::string_view notebook_id,
                                                    std::string_view recipe_key,
                                                    std::optional<std::string_view> institution_id,
                                                    std::optional<std::string_view> product_key,
                                                    const json::Value&, std::stop_token stop) {
  // The inputs argument is ignored, and params goes out as std::nullopt. Building the request
  // checks the scope, so a refused notebook never gets as far as the runner.
  return run_recipe(kit_, scope_,
                    make_recipe_run_request(scope_.get(), notebook_id, recipe_key, institution_id,
                                            product_key, std::nullopt, kit_->env()),
                    std::move(stop));
}

chat::RecipeRunOutcome KitChatHost::host_run_recipe_with_values(std::string_view notebook_id,
                                                                std::string_view recipe_key,
                                                                json::Value submitted,
                                                                std::stop_token stop) {
  // Counterpart of host_run_recipe: it fills params with the submitted values but names neither
  // institution nor product.
  return run_recipe(kit_, scope_,
                    make_recipe_run_request(scope_.get(), notebook_id, recipe_key, std::nullopt,
                                            std::nullopt, std::move(submitted), kit_->env()),
                    std::move(stop));
}

}  // namespace norva::chat_host
