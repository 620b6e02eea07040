// The catalog's records: the rows its queries return, what its facade builds from them, the
// parameters of the `catalog` methods and the JSON forms of their replies.
//
// A record with a table (record_desc) is written by norva-json's record engine: compact,
// members camelCase in table order, absent optional members as null (or left out where the
// table says omit_empty). Columns that hold JSON text (aliases, id lists, configurations,
// schemas, bundles) stay text and are written as JSON strings, never embedded. Parameter
// records read by the engine's rules: unknown members are skipped, a missing required member
// fails with the reader's message.
//
// Plain values; any thread may build, read or write them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-catalog-store/src/rows.hpp"
#include "norva-json/src/record_fwd.hpp"
#include "norva-json/src/value.hpp"

namespace norva::catalog {

// ---- rows (norva-catalog-store/src/rows.hpp) ---------------------------------------------

using ParsedInstitutionProductConfig = BasicInstitutionProductConfig<json::Value>;

// ---- what the facade builds ------------------------------------------------------------------

// Which store a recipe came from.
enum class RecipeSource : uint8_t { Hq, Local };
// "hq" or "local".
std::string_view recipe_source_name(RecipeSource source) noexcept;

// A recipe row with the store it came from.
struct RecipeEntry {
  CatalogRecipe recipe;
  RecipeSource source = RecipeSource::Hq;
};

// One entry of the recipe listing: the row without its bundle, its source, and the bundle's
// "class" member when that is a string that is not blank (kept untrimmed).
struct RecipeListing {
  std::string recipe_id;
  std::string institution_id;
  std::string product_key;
  std::string recipe_key;
  std::string name;
  std::string version;
  std::string sha256;
  bool active = false;
  std::string updated_at;
  std::string source;
  std::optional<std::string> class_name;  // left out of the JSON when absent
};

// What a recipe runs: the "script" member of its bundle, when the bundle has a string there.
struct RecipeProgram {
  std::string recipe_key;
  std::string name;
  std::string version;
  std::string source;
  std::string sha256;
  std::optional<std::string> script;
};

// A recipe as published: its identity, without the bundle.
struct PublishedRecipe {
  std::string recipe_id;
  std::string institution_id;
  std::string product_key;
  std::string recipe_key;
  std::string name;
  std::string version;
  std::string sha256;
};

// What retiring a recipe did: the slot, the rows changed and whether they were deleted.
struct RetiredRecipe {
  RecipeScope slot;
  int64_t changed = 0;
  bool deleted = false;
};

// A product with its id lists parsed and the keys of its active workflows (ascending).
struct ProductWithWorkflows {
  std::string product_id;
  std::string product_key;
  std::string label;
  std::vector<std::string> extraction_schema_ids;
  std::vector<std::string> report_template_ids;
  std::optional<std::string> latest_bundle_version;
  std::optional<std::string> latest_bundle_hash;
  bool active = false;
  std::vector<std::string> workflow_keys;
};

struct TaxonomyWithTerms {
  Taxonomy taxonomy;
  std::vector<TaxonomyTermWithAliases> terms;
};

// An extraction schema with its schema parsed (null when the text does not parse).
struct ParsedExtractionSchema {
  std::string schema_id;
  std::string category;
  std::string label;
  std::string description;
  json::Value schema;
  std::string system_prompt;
  std::string guidance;
  std::string version;
};

// A catalog agent as listed: the row, and whether it can take voice calls.
struct AgentListing {
  CatalogAgent agent;
  bool voice_capable = false;
};

// ---- derived values --------------------------------------------------------------------------

// True for the agents whose built-in model defaults (chat::agent_model_defaults) name the
// provider "xai"; false for every other key.
bool agent_voice_capable(std::string_view agent_key);
AgentListing agent_listing_from_row(CatalogAgent row);
RecipeListing recipe_listing_from_row(const CatalogRecipe& row, RecipeSource source);
RecipeProgram recipe_program_from_entry(const RecipeEntry& entry);

// A JSON text column as a list of texts: one text per element of an array (a string's
// characters, any other element's compact JSON); empty when the text is no JSON array.
std::vector<std::string> json_text_list(std::string_view text);
// A JSON text column as one value; null when the text does not parse.
json::Value json_text_value(std::string_view text);

// ---- parameters of the `catalog` methods ------------------------------------------------------

struct SettingKeyParams {
  std::string key;
};
struct PublishRecipeParams {
  std::string bundle_json;
  std::string institution_id;
  std::string product_key;
  std::string recipe_key;
};
struct ProductByIdParams {
  std::string product_id;
};
struct ProductByKeyParams {
  std::string product_key;
};
struct WorkflowByIdParams {
  std::string workflow_id;
};
struct WorkflowByKeyParams {
  std::string product_id;
  std::string workflow_key;
};
struct TaxonomyByIdParams {
  std::string id;
};
struct TaxonomyByScopeParams {
  std::string scope;
};
struct TaxonomyTermsParams {
  std::string taxonomy_id;
};
struct ReportTemplateByIdParams {
  std::string template_id;
};
struct ExtractionSchemaByIdParams {
  std::string schema_id;
};
struct ListExtractionSchemasParams {
  std::optional<std::string> category;
};
struct InstitutionProductConfigParams {
  std::string institution_id;
  std::string product_id;
};
struct InstitutionIdParams {
  std::string institution_id;
};
struct RecipeProgramParams {
  std::string recipe_key;
  std::optional<std::string> version;
};
struct ReplicaPathParams {
  std::string replica_path;
};

// ---- record tables ----------------------------------------------------------------------------

const json::RecordDesc& record_desc(const CatalogSetting*);
const json::RecordDesc& record_desc(const CatalogAgent*);
const json::RecordDesc& record_desc(const AgentListing*);
const json::RecordDesc& record_desc(const CatalogProduct*);
const json::RecordDesc& record_desc(const Workflow*);
const json::RecordDesc& record_desc(const Taxonomy*);
// A term with its aliases as stored (JSON text) or as a list; the same table.
const json::RecordDesc& record_desc(const TaxonomyTerm*);
const json::RecordDesc& record_desc(const TaxonomyTermWithAliases*);
const json::RecordDesc& record_desc(const TaxonomyWithTerms*);
const json::RecordDesc& record_desc(const InstitutionProductConfig*);
const json::RecordDesc& record_desc(const ExtractionSchema*);
const json::RecordDesc& record_desc(const ReportTemplate*);
const json::RecordDesc& record_desc(const RecipeListing*);
const json::RecordDesc& record_desc(const RecipeProgram*);
const json::RecordDesc& record_desc(const PublishedRecipe*);
// The ten members of the catalog.replaceFromReplica reply (without `recipes`).
const json::RecordDesc& record_desc(const CatalogInstallCounts*);

const json::RecordDesc& record_desc(const SettingKeyParams*);
const json::RecordDesc& record_desc(const PublishRecipeParams*);
const json::RecordDesc& record_desc(const ProductByIdParams*);
const json::RecordDesc& record_desc(const ProductByKeyParams*);
const json::RecordDesc& record_desc(const WorkflowByIdParams*);
const json::RecordDesc& record_desc(const WorkflowByKeyParams*);
const json::RecordDesc& record_desc(const TaxonomyByIdParams*);
const json::RecordDesc& record_desc(const TaxonomyByScopeParams*);
const json::RecordDesc& record_desc(const TaxonomyTermsParams*);
const json::RecordDesc& record_desc(const ReportTemplateByIdParams*);
const json::RecordDesc& record_desc(const ExtractionSchemaByIdParams*);
const json::RecordDesc& record_desc(const ListExtractionSchemasParams*);
const json::RecordDesc& record_desc(const InstitutionProductConfigParams*);
const json::RecordDesc& record_desc(const InstitutionIdParams*);
const json::RecordDesc& record_desc(const RecipeProgramParams*);
const json::RecordDesc& record_desc(const ReplicaPathParams*);

}  // namespace norva::catalog
