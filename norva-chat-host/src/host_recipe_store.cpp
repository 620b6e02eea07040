// The host's local recipe store (catalog::RecipeStoreHost): publishing and removing recipes.
//
// Locking: each operation first looks at the kit's state lock, without waiting for it (a
// poisoned lock is its failure), and then works on the catalog, whose store serialises its own
// connection.
#include <utility>

#include "norva-catalog/src/catalog.hpp"
#include "norva-catalog/src/catalog_host.hpp"
#include "norva-chat-host/src/host_errors.hpp"
#include "norva-chat-host/src/host_parts.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/util.hpp"

namespace norva::chat_host {

using dispatch::with_translated_errors;

namespace {

constexpr std::string_view kPublishRecipe = "Publishing a recipe";
constexpr std::string_view kRemoveRecipe = "Removing a recipe";

// Works on the catalog service of the host's kit and adds no state to HostPart's. Both operations
// ignore their stop token, so a change that has begun is not cut short by a stop request.
class KitRecipeStoreHost final : public catalog::RecipeStoreHost, HostPart {
 public:
  using HostPart::HostPart;

  void host_publish_recipe(std::string_view bundle_json, std::string_view institution_id,
                           std::string_view product_key, std::string_view recipe_key,
                           std::stop_token stop) override;
  uint32_t host_remove_recipe(std::string_view recipe_key,
                              std::optional<std::string_view> product_key,
                              std::optional<std::string_view> institution_id, bool delete_entry,
                              std::stop_token stop) override;
};

}  // namespace

void KitRecipeStoreHost::host_publish_recipe(std::string_view bundle_json,
                                             std::string_view institution_id,
                                             std::string_view product_key,
                                             std::string_view recipe_key, std::stop_token) {
  // The refusal comes before the state lock is probed or the catalog opened, and outside the
  // translation, so its error reaches the caller as it was raised.
  chat::refuse_in_scoped_conversation(scope_.get(), kPublishRecipe);
  with_translated_errors(translate_host_errors, [&] {
    // Must precede the catalog work: a poisoned state then fails the operation before anything is
    // written.
    sdk::probe_sdk_state_lock(kit_->state);
    catalog::CatalogService::for_kit(*kit_).publish_local_recipe(
        bundle_json, institution_id, product_key, recipe_key, catalog::dalvo_script_reach);
  });
}

uint32_t KitRecipeStoreHost::host_remove_recipe(std::string_view recipe_key,
                                                std::optional<std::string_view> product_key,
                                                std::optional<std::string_view> institution_id,
                                                bool delete_entry, std::stop_token) {
  chat::refuse_in_scoped_conversation(scope_.get(), kRemoveRecipe);
  // Removal translates its errors with the catalog-text variant, where publishing uses the plain
  // translate_host_errors; keep the two apart when sharing code.
  return with_translated_errors(translate_host_errors_catalog_text, [&] {
    sdk::probe_sdk_state_lock(kit_->state);
    // The argument order changes here: this operation takes the product before the institution,
    // the catalog takes the institution first. Both are optional string views, so the compiler
    // would accept a swap and the wrong recipe could be matched.
    const catalog::RetiredRecipe retired =
        catalog::CatalogService::for_kit(*kit_).retire_local_recipe(recipe_key, institution_id,
                                                                    product_key, delete_entry);
    // The caller gets the number from the catalog's changed field, not the retired recipe itself.
    return static_cast<uint32_t>(retired.changed);
  });
}

void serve_recipe_store(KitChatHost& host) {
  host.provide<catalog::RecipeStoreHost>(std::make_shared<KitRecipeStoreHost>(host));
}

}  // namespace norva::chat_host
