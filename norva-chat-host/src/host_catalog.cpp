// The host's catalog reads (catalog::CatalogHost): taxonomies and document types, report
// templates, the institution memory, products and recipes.
//
// Every read looks at the kit's state lock first (a poisoned one is its failure; nothing waits)
// and then reads the stores, which serialise themselves. A kit error crosses as its text, a store
// error keeps its own.
#include <utility>

#include "norva-catalog-store/src/db.hpp"
#include "norva-catalog/src/catalog.hpp"
#include "norva-catalog/src/catalog_host.hpp"
#include "norva-chat-host/src/host_errors.hpp"
#include "norva-chat-host/src/host_internal.hpp"
#include "norva-chat-host/src/host_parts.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/util.hpp"

namespace norva::chat_host {

using dispatch::with_translated_errors;

namespace {

// The reads return values taken out of the kit's stores, and something not found comes back as an
// empty list or nullopt, not as an error. Failures leave through one of two wrappers:
// as_host_error for the taxonomy, template and memory reads, and with_translated_errors with
// translate_host_errors for products and recipes. No read looks at its stop token, so a read that
// has begun runs to its end.
class KitCatalogHost final : public catalog::CatalogHost, HostPart {
 public:
  using HostPart::HostPart;

  std::vector<catalog::TaxonomyTerm> host_document_types(std::stop_token stop) override;
  std::vector<catalog::TaxonomyTerm> host_taxonomy_terms(std::string_view scope,
                                                         std::stop_token stop) override;
  std::optional<std::string> host_report_template(std::string_view template_id,
                                                  std::stop_token stop) override;
  std::optional<catalog::InstitutionMemoryEntry> host_institution_memory(
      std::stop_token stop) override;
  std::vector<catalog::ProductChoice> host_list_products(std::stop_token stop) override;
  std::vector<json::Value> host_list_recipes(std::stop_token stop) override;
  std::optional<json::Value> host_get_recipe(std::string_view recipe_key,
                                             std::optional<std::string_view> version,
                                             std::stop_token stop) override;
};

// The five texts of a listed recipe that the chat tools use.
json::Value recipe_listing_value(const catalog::RecipeListing& listing) {
  // The keys are spelled out by hand, so a new field of RecipeListing reaches the tools only once
  // it is added here.
  return json::Value(json::Value::Object{
      {"recipeKey", json::Value(listing.recipe_key)},
      {"name", json::Value(listing.name)},
      {"version", json::Value(listing.version)},
      {"institutionId", json::Value(listing.institution_id)},
      {"productKey", json::Value(listing.product_key)},
  });
}

// The full record of one recipe, for host_get_recipe. The bundle is passed on as the stored field
// and is not parsed here, and the source goes out by its name from recipe_source_name.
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

}  // namespace

std::vector<catalog::TaxonomyTerm> KitCatalogHost::host_document_types(std::stop_token stop) {
  // The fixed scope makes this an ordinary taxonomy read, with the same lock check and the same
  // empty list when no such taxonomy exists.
  return host_taxonomy_terms("document_type", std::move(stop));
}

std::vector<catalog::TaxonomyTerm> KitCatalogHost::host_taxonomy_terms(std::string_view scope,
                                                                       std::stop_token) {
  return as_host_error([&] {
    // The check sits inside the wrapper so that its failure is turned into a host error like a
    // store's.
    sdk::probe_sdk_state_lock(kit_->state);
    catalog::CatalogService service(&kit_->catalog(), nullptr);
    // Terms are stored under a taxonomy's id, so the scope has to be resolved to a taxonomy first.
    std::optional<catalog::TaxonomyWithTerms> chosen = service.taxonomy_by_scope(scope);
    // An unknown scope gives an empty list, which a caller cannot tell from a taxonomy without
    // terms.
    if (!chosen) return std::vector<catalog::TaxonomyTerm>();
    // The stored terms (aliases as their stored text), in the catalog's term order.
    return service.taxonomy_terms(chosen->taxonomy.id);
  });
}

std::optional<std::string> KitCatalogHost::host_report_template(std::string_view template_id,
                                                                std::stop_token) {
  return as_host_error([&]() -> std::optional<std::string> {
    sdk::probe_sdk_state_lock(kit_->state);
    // Inactive templates too: a recipe may still name one.
    std::optional<catalog::ReportTemplate> row = kit_->catalog().get_report_template(template_id);
    // An id without a row is an answer, not a failure.
    if (!row) return std::nullopt;
    return std::move(row->content);
  });
}

std::optional<catalog::InstitutionMemoryEntry> KitCatalogHost::host_institution_memory(
    std::stop_token) {
  return as_host_error([&]() -> std::optional<catalog::InstitutionMemoryEntry> {
    sdk::probe_sdk_state_lock(kit_->state);
    std::optional<std::string> institution = enrolled_institution(*kit_, Deprovisioned::Ignored);
    // The memory is kept per institution, so without one there is nothing to look up. Once there
    // is one, an entry is returned whatever the store gave for the memory itself.
    if (!institution) return std::nullopt;
    catalog::InstitutionMemoryEntry entry;
    // The memory is read before the id is moved into the entry; the other way round, the look-up
    // would run with a moved-from string.
    entry.memory_json = kit_->catalog().get_institution_memory(*institution);
    entry.institution_id = std::move(*institution);
    return entry;
  });
}

std::vector<catalog::ProductChoice> KitCatalogHost::host_list_products(std::stop_token) {
  return with_translated_errors(translate_host_errors, [&] {
    sdk::probe_sdk_state_lock(kit_->state);
    std::vector<catalog::ProductChoice> choices;
    for (catalog::ProductWithWorkflows& product :
         catalog::CatalogService::for_kit(*kit_).list_products_with_workflows()) {
      // Only active products are on offer: of three products with one inactive, two choices come
      // back, in the service's order.
      if (!product.active) continue;
      // The loop variable is a non-const reference so that the key and label can be moved out; the
      // workflows are dropped with the rest of the product.
      choices.push_back(
          catalog::ProductChoice{std::move(product.product_key), std::move(product.label)});
    }
    return choices;
  });
}

std::vector<json::Value> KitCatalogHost::host_list_recipes(std::stop_token) {
  return with_translated_errors(translate_host_errors, [&] {
    sdk::probe_sdk_state_lock(kit_->state);
    std::vector<json::Value> listings;
    for (const catalog::RecipeListing& listing :
         catalog::CatalogService::for_kit(*kit_).list_recipes()) {
      listings.push_back(recipe_listing_value(listing));
    }
    return listings;
  });
}

std::optional<json::Value> KitCatalogHost::host_get_recipe(std::string_view recipe_key,
                                                           std::optional<std::string_view> version,
                                                           std::stop_token) {
  // The return type is spelled out because the body returns both nullopt and a json::Value, from
  // which none could be deduced.
  return with_translated_errors(translate_host_errors, [&]() -> std::optional<json::Value> {
    sdk::probe_sdk_state_lock(kit_->state);
    // The version is handed on as it came; when it is absent, find_recipe_entry settles which
    // version is meant.
    const std::optional<catalog::RecipeEntry> entry =
        catalog::CatalogService::for_kit(*kit_).find_recipe_entry(recipe_key, version);
    if (!entry) return std::nullopt;
    return recipe_entry_value(*entry);
  });
}

void serve_catalog(KitChatHost& host) {
  // The part is registered under its interface type, which is the key callers use to ask the host
  // for it.
  host.provide<catalog::CatalogHost>(std::make_shared<KitCatalogHost>(host));
}

}  // namespace norva::chat_host
