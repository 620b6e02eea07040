// Test doubles of the host interfaces of the catalog that answer no operation: every one fails with
// HostError "{operation} is not scripted" (norva-chat/testing/unscripted_host.hpp). A test derives
// from one, scripts the operations it uses and provides it to its chat host
// (`host.provide<S>(...)`).
//
// Test code only, header only.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "norva-catalog/src/catalog_host.hpp"
#include "norva-chat/testing/unscripted_host.hpp"

namespace norva::catalog::testing {

class UnscriptedCatalogHost : public CatalogHost {
 public:
  std::vector<TaxonomyTerm> host_document_types(std::stop_token) override {
    chat::testing::unscripted("host_document_types");
  }
  std::vector<TaxonomyTerm> host_taxonomy_terms(std::string_view, std::stop_token) override {
    chat::testing::unscripted("host_taxonomy_terms");
  }
  std::optional<std::string> host_report_template(std::string_view, std::stop_token) override {
    chat::testing::unscripted("host_report_template");
  }
  std::optional<InstitutionMemoryEntry> host_institution_memory(std::stop_token) override {
    chat::testing::unscripted("host_institution_memory");
  }
  std::vector<ProductChoice> host_list_products(std::stop_token) override {
    chat::testing::unscripted("host_list_products");
  }
  std::vector<json::Value> host_list_recipes(std::stop_token) override {
    chat::testing::unscripted("host_list_recipes");
  }
  std::optional<json::Value> host_get_recipe(std::string_view, std::optional<std::string_view>,
                                             std::stop_token) override {
    chat::testing::unscripted("host_get_recipe");
  }
};

class UnscriptedRecipeStoreHost : public RecipeStoreHost {
 public:
  void host_publish_recipe(std::string_view, std::string_view, std::string_view, std::string_view,
                           std::stop_token) override {
    chat::testing::unscripted("host_publish_recipe");
  }
  uint32_t host_remove_recipe(std::string_view, std::optional<std::string_view>,
                              std::optional<std::string_view>, bool, std::stop_token) override {
    chat::testing::unscripted("host_remove_recipe");
  }
};

}  // namespace norva::catalog::testing
