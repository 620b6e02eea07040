// The catalog service: what the kit's callers read from the HQ catalog (`catalog.norvadb`) and
// the local recipe store (`local.norvadb`), recipe publishing and retiring, installation from a
// replica, intake product resolution and the catalog-driven settings.
//
// Which recipe wins: a local recipe shadows the HQ one with the same key. Inside a store, the
// narrower scope is preferred (2 points for an institution id that is not "*ALL", 1 for a
// product key that is not "*ALL"), and a tie keeps whichever row came first.
//
// Ownership: the service borrows the two stores (either may be absent: null) for its own
// lifetime; it keeps no state. Build one per call with for_kit().
//
// Threads: any thread. Each operation runs its statements under the store's own lock and holds
// it only while they run; an operation on both stores reads one, then the other. An
// installation holds the HQ catalog's lock for its whole transaction, so no reader sees a
// half-installed catalog.
//
// Errors: sdk::SdkError — CatalogDisabled when a needed store is absent (an absent local store
// counts as empty for listing and finding recipes), WorkflowRun for a bundle that does not
// prepare or an intake without a product, RecipeNotFound; a store's failure is its own
// CatalogStoreError, which the catalog family makes Catalog (translate_catalog_errors).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-catalog-store/src/db.hpp"
#include "norva-catalog/src/bundle.hpp"
#include "norva-catalog/src/records.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::catalog {

// The specificity of a recipe's scope, 0 to 3.
int recipe_scope_score(const CatalogRecipe& recipe) noexcept;
// One listing per recipe key from the HQ and local rows (each in their query order), sorted by
// name, then recipe key.
std::vector<RecipeListing> merge_recipe_sources(const std::vector<CatalogRecipe>& hq,
                                                const std::vector<CatalogRecipe>& local);

class CatalogService {
 public:
  CatalogService(CatalogStore* hq, CatalogStore* local) noexcept : hq_(hq), local_(local) {}
  static CatalogService for_kit(const sdk::NorvaKit& kit) noexcept;

  // ---- HQ reads ----
  std::vector<CatalogSetting> list_settings();
  std::optional<CatalogSetting> setting(std::string_view key);
  // Every setting's value by key.
  std::map<std::string, std::string> all_settings();
  std::vector<AgentListing> list_agents();
  std::vector<CatalogProduct> list_products();
  std::optional<CatalogProduct> product_by_id(std::string_view product_id);
  std::optional<CatalogProduct> product_by_key(std::string_view product_key);
  std::optional<std::string> product_key_by_id(std::string_view product_id);
  std::vector<Workflow> list_workflows();
  std::optional<Workflow> workflow_by_id(std::string_view workflow_id);
  std::optional<Workflow> workflow_by_key(std::string_view product_id,
                                          std::string_view workflow_key);
  std::vector<Taxonomy> list_taxonomies();
  std::optional<Taxonomy> taxonomy_by_id(std::string_view taxonomy_id);
  // The active taxonomy of the scope with the greatest updated_at (on a tie the later by
  // name), with all its terms.
  std::optional<TaxonomyWithTerms> taxonomy_by_scope(std::string_view scope);
  std::vector<TaxonomyTerm> taxonomy_terms(std::string_view taxonomy_id);
  std::vector<ReportTemplate> list_report_templates();
  std::optional<ReportTemplate> report_template(std::string_view template_id);
  std::vector<ExtractionSchema> list_extraction_schemas(std::optional<std::string_view> category);
  std::optional<ExtractionSchema> extraction_schema(std::string_view schema_id);
  std::vector<ParsedExtractionSchema> list_schema_records(std::optional<std::string_view> category);
  std::vector<InstitutionProductConfig> list_institution_product_configs();
  std::optional<InstitutionProductConfig> institution_product_config(
      std::string_view institution_id, std::string_view product_id);
  std::optional<InstitutionProductConfig> institution_config_any_product(
      std::string_view institution_id);
  // Active products by label, each with its active workflows' keys.
  std::vector<ProductWithWorkflows> list_products_with_workflows();
  // A product by key, inactive ones too.
  std::optional<ProductWithWorkflows> product_with_workflows_by_key(std::string_view product_key);

  // ---- recipes ----
  std::vector<RecipeListing> list_recipes();
  // Without a version: the recipe list_recipes() lists for the key. With one: every stored row
  // of that key and version counts, local before HQ, active first, then the more specific
  // scope, then institution id and product key.
  std::optional<RecipeEntry> find_recipe_entry(std::string_view recipe_key,
                                               std::optional<std::string_view> version);
  std::optional<RecipeProgram> read_recipe_program(std::string_view recipe_key,
                                                   std::optional<std::string_view> version);
  PublishedRecipe publish_local_recipe(std::string_view bundle_json,
                                       std::string_view institution_id,
                                       std::string_view product_key, std::string_view recipe_key,
                                       const ScriptReachCheck& check = {});
  // Deactivates (or, with `delete_rows`, deletes every version of) the one local slot of the
  // key that the filters select. RecipeNotFound when none does; WorkflowRun when several do.
  RetiredRecipe retire_local_recipe(std::string_view recipe_key,
                                    std::optional<std::string_view> institution_id,
                                    std::optional<std::string_view> product_key, bool delete_rows);

  // ---- installation ----
  CatalogInstallCounts replace_from_replica(const std::filesystem::path& replica);

  // ---- intake and settings ----
  // The product id given, else the id of the product with the key; WorkflowRun when neither
  // is given or no product has the key. Throws kit errors only: a failed read of the product is
  // Catalog, and one of the list of products the refusal names leaves "<catalog unavailable>".
  std::string resolve_intake_product(const std::optional<std::string>& product_id,
                                     const std::optional<std::string>& product_key);
  // True when the HQ catalog has a product "policy-details" (inactive too); false, with a line
  // to `operator_lines`, when the catalog cannot be read.
  bool policy_details_product(
      const sdk::OperatorLineWriter& operator_lines = sdk::operator_line_writer());
  // One setting's value.
  std::optional<std::string> catalog_setting(std::string_view key);
  // The active configuration of the institution and product, its config parsed.
  std::optional<ParsedInstitutionProductConfig> institution_config_for_inference(
      std::string_view institution_id, std::string_view product_id);

 private:
  template <class F>
  decltype(auto) on_hq(F&& f);
  template <class F>
  decltype(auto) on_local(F&& f);
  // The active rows of each store (the local store's none when it is absent).
  std::vector<CatalogRecipe> local_active_recipes();

  CatalogStore* hq_;
  CatalogStore* local_;
};

}  // namespace norva::catalog
