// The host interfaces of the catalog as the chat tools and the script vocabulary reach it, with
// the records they exchange. `CatalogHost` reads: the taxonomies (document types among them),
// report templates, the institution memory, products and recipes. `RecipeStoreHost` changes the
// local recipe store: publishing and removing recipes. The kit's host object serves both
// (norva-chat-host/src/host_catalog.cpp and host_recipe_store.cpp); reach them with
// `host.service<CatalogHost>()` and `host.service<RecipeStoreHost>()`.
//
// Calls and errors follow the chat host interface (norva-chat/src/context/chat_host.hpp); the
// recipe store's operations refuse in a conversation with a notebook scope. Records are plain
// values; any thread may build, read or copy them.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "norva-catalog-store/src/rows.hpp"
#include "norva-json/src/value.hpp"

namespace norva::catalog {

// The institution this workstation belongs to, and its stored institution memory document.
struct InstitutionMemoryEntry {
  std::string institution_id;
  std::optional<std::string> memory_json;
};

struct ProductChoice {
  std::string key;
  std::string label;
};

class CatalogHost {
 public:
  static constexpr std::string_view kServiceName = "The catalog";

  virtual ~CatalogHost() = default;

  // The terms of the "document_type" taxonomy.
  virtual std::vector<TaxonomyTerm> host_document_types(std::stop_token stop) = 0;
  virtual std::vector<TaxonomyTerm> host_taxonomy_terms(std::string_view scope,
                                                        std::stop_token stop) = 0;
  virtual std::optional<std::string> host_report_template(std::string_view template_id,
                                                          std::stop_token stop) = 0;
  virtual std::optional<InstitutionMemoryEntry> host_institution_memory(std::stop_token stop) = 0;
  virtual std::vector<ProductChoice> host_list_products(std::stop_token stop) = 0;
  // Each recipe as {"recipeKey", "name", "version", "institutionId", "productKey"}.
  virtual std::vector<json::Value> host_list_recipes(std::stop_token stop) = 0;
  // The recipe as {"recipeId", "institutionId", "productKey", "recipeKey", "name", "version",
  // "bundleJson", "sha256", "active", "updatedAt", "source"}.
  virtual std::optional<json::Value> host_get_recipe(std::string_view recipe_key,
                                                     std::optional<std::string_view> version,
                                                     std::stop_token stop) = 0;
};

class RecipeStoreHost {
 public:
  static constexpr std::string_view kServiceName = "The local recipe store";

  virtual ~RecipeStoreHost() = default;

  virtual void host_publish_recipe(std::string_view bundle_json, std::string_view institution_id,
                                   std::string_view product_key, std::string_view recipe_key,
                                   std::stop_token stop) = 0;
  // The number of rows changed.
  virtual uint32_t host_remove_recipe(std::string_view recipe_key,
                                      std::optional<std::string_view> product_key,
                                      std::optional<std::string_view> institution_id,
                                      bool delete_entry, std::stop_token stop) = 0;
};

}  // namespace norva::catalog
