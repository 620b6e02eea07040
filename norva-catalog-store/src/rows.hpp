// The rows of the catalog schema as the store's statements answer them, and the recipe row the
// store publishes. Stored JSON texts (aliases, id lists, configurations, schemas, bundles) stay
// text here; the catalog's records (norva-catalog/src/records.hpp) parse and write them.
//
// Plain values; any thread may build, read or write them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace norva::catalog {

// ---- rows ------------------------------------------------------------------------------------

// A flag column reads true only when the stored integer is exactly 1.

struct CatalogSetting {
  std::string key;
  std::string value;
  std::string updated_at;
  std::string updated_by;
};

struct CatalogAgent {
  std::string agent_id;
  std::string agent_key;
  std::string label;
  std::string description;
  std::string system_prompt;
  std::string version;
  bool active = false;
  std::string updated_at;
};

struct CatalogProduct {
  std::string product_id;
  std::string product_key;
  std::string label;
  std::string extraction_schema_ids;  // JSON text: a list of schema ids
  std::string report_template_ids;    // JSON text: a list of template ids
  std::optional<std::string> latest_bundle_version;
  std::optional<std::string> latest_bundle_hash;
  bool active = false;
};

struct Workflow {
  std::string workflow_id;
  std::string workflow_key;
  std::string product_id;
  std::string label;
  int64_t sort_order = 0;
  bool active = false;
  std::string version;
  std::string config;           // JSON text
  std::string output_contract;  // JSON text or empty
  std::string updated_at;
};

struct Taxonomy {
  std::string id;
  std::string name;
  std::string scope;
  std::string version;
  bool active = false;
  std::string updated_at;
};

// A term; `Aliases` is the stored JSON text of its aliases (a list) or that list parsed.
template <class Aliases>
struct BasicTaxonomyTerm {
  std::string id;
  std::string taxonomy_id;
  std::string label;
  Aliases aliases;
  std::optional<std::string> parent_id;
  std::string category;
  std::string description;
  int64_t sort_order = 0;
  bool active = false;
};
using TaxonomyTerm = BasicTaxonomyTerm<std::string>;
// The term inside TaxonomyWithTerms: its aliases parsed into texts.
using TaxonomyTermWithAliases = BasicTaxonomyTerm<std::vector<std::string>>;

// An institution's configuration of a product; `Config` is the stored JSON text or its parsed
// value (null when the text does not parse).
template <class Config>
struct BasicInstitutionProductConfig {
  std::string institution_id;
  std::string product_id;
  std::string institution_name;
  Config config;
  std::string config_version;
  std::string config_hash;
  bool active = false;
  std::string updated_at;
};
using InstitutionProductConfig = BasicInstitutionProductConfig<std::string>;

struct ExtractionSchema {
  std::string schema_id;
  std::string category;
  std::string label;
  std::string description;
  std::string schema_json;  // JSON text
  std::string system_prompt;
  std::string guidance;
  std::string version;
  bool active = false;
  std::string updated_at;
};

struct ReportTemplate {
  std::string template_id;
  std::string label;
  std::string description;
  std::string content;
  std::string version;
  bool active = false;
  std::string updated_at;
};

struct CatalogRecipe {
  std::string recipe_id;
  std::string institution_id;
  std::string product_key;
  std::string recipe_key;
  std::string name;
  std::string version;
  std::string bundle_json;  // JSON text: the recipe bundle
  std::string sha256;
  bool active = false;
  std::string updated_at;
};

// One (institution, product, recipe key) slot that stores versions of a recipe.
struct RecipeScope {
  std::string institution_id;
  std::string product_key;
  std::string recipe_key;
  bool operator==(const RecipeScope&) const = default;
};

struct StoredFeedbackEvent {
  int64_t id = 0;
  std::string at;
  std::string kind;
  std::optional<std::string> assistant_id;
  std::optional<std::string> plugin_key;
  std::optional<std::string> skill;
  std::string detail_json;
};

// A recipe bundle made ready for the local recipe store: its identity and the sealed bundle
// text that is stored.
struct PreparedRecipe {
  std::string recipe_id;
  std::string institution_id;
  std::string product_key;
  std::string recipe_key;
  std::string name;
  std::string version;
  std::string bundle_json;
  std::string sha256;
};

// The rows an installation wrote into each HQ table.
struct CatalogInstallCounts {
  int64_t settings = 0;
  int64_t taxonomies = 0;
  int64_t taxonomy_terms = 0;
  int64_t products = 0;
  int64_t workflows = 0;
  int64_t institution_product_configs = 0;
  int64_t extraction_schemas = 0;
  int64_t report_templates = 0;
  int64_t agents = 0;
  int64_t institution_memory = 0;
  int64_t recipes = 0;  // not part of the catalog.replaceFromReplica reply
  bool operator==(const CatalogInstallCounts&) const = default;
};

// What retiring one recipe slot found and did: how many slots the filters selected, and when
// exactly one, that slot and the rows it changed.
struct RecipeRetirement {
  size_t slots = 0;
  std::optional<RecipeScope> slot;
  int64_t changed = 0;
};

}  // namespace norva::catalog
