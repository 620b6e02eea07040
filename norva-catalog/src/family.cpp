/*
 * Binds the method names of the catalog family to handlers of one shape: read the parameters into
 * a record where the method has any, make one call on the catalog service of the call's kit, and
 * write the result as reply text. The handlers keep no state between calls. Settings take one
 * extra step on the way out, where provider keys are masked. kJsonMethods pairs the names with the
 * handlers, and kCatalogFamily gives that table and the error translation to the dispatcher.
 */
#include "norva-catalog/src/family.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "norva-catalog/src/catalog.hpp"
#include "norva-catalog/src/records.hpp"
#include "norva-chat/src/tool.hpp"
#include "norva-dispatch/src/error_translation.hpp"
#include "norva-dispatch/src/replies.hpp"
#include "norva-inference/src/policy.hpp"
#include "norva-json/src/record.hpp"

namespace norva::catalog {

namespace {

using dispatch::Call;
using dispatch::reply;
using json::parse_params;

CatalogService service(Call& call) { return CatalogService::for_kit(call.kit); }

// The result points into the caller's string, so the argument must outlive it. The handlers pass a
// member of their local `p`, which lives until the service has answered; a temporary argument
// would leave the view dangling. Absent stays absent, so the service can still tell "not given"
// from a given text.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// ---- secret settings ---------------------------------------------------------------------------

// A provider's API key (a replica may carry one) leaves the kit only towards its provider: the
// settings replies show it masked as the chat masks sensitive values. The kit's own reads (the
// inference registry) take the stored value.
void mask_secret(std::string_view key, std::string& value) {
  // An empty value stays empty, so a reader of the reply can tell a key that is not set from one
  // that is hidden. Settings that the inference policy does not count as provider keys pass
  // unchanged.
  if (inference::is_provider_key_setting(key) && !value.empty()) {
    value = std::string(chat::kSensitiveMask);
  }
}

// Takes the setting by value and edits that copy. A key with no stored setting passes through as
// none, without a look at its value.
std::optional<CatalogSetting> masked(std::optional<CatalogSetting> setting) {
  if (setting) mask_secret(setting->key, setting->value);
  return setting;
}

// ---- handlers ----------------------------------------------------------------------------------

std::string list_agents(Call& call) { return reply(service(call).list_agents()); }

std::string get_setting(Call& call) {
  auto p = parse_params<SettingKeyParams>(call.params);
  // Masking has to come before reply(), which turns the record into the final text.
  return reply(masked(service(call).setting(p.key)));
}

std::string list_settings(Call& call) {
  std::vector<CatalogSetting> settings = service(call).list_settings();
  // The loop variable must be a reference: with a copy the mask would be lost and the stored key
  // would go out in the reply.
  for (CatalogSetting& s : settings) mask_secret(s.key, s.value);
  return reply(settings);
}

std::string get_all_settings(Call& call) {
  std::map<std::string, std::string> settings = service(call).all_settings();
  // Masking changes values only, so the map keeps its entries and their key order.
  for (auto& [key, value] : settings) mask_secret(key, value);
  return reply(settings);
}
std::string list_products(Call& call) { return reply(service(call).list_products()); }

std::string get_product_by_id(Call& call) {
  auto p = parse_params<ProductByIdParams>(call.params);
  return reply(service(call).product_by_id(p.product_id));
}

std::string get_product_by_key(Call& call) {
  auto p = parse_params<ProductByKeyParams>(call.params);
  return reply(service(call).product_by_key(p.product_key));
}

// Shares its parameter record with get_product_by_id, so a change to ProductByIdParams reaches
// both methods.
std::string get_product_key_by_id(Call& call) {
  auto p = parse_params<ProductByIdParams>(call.params);
  return reply(service(call).product_key_by_id(p.product_id));
}

std::string list_workflows(Call& call) { return reply(service(call).list_workflows()); }

std::string get_workflow_by_id(Call& call) {
  auto p = parse_params<WorkflowByIdParams>(call.params);
  return reply(service(call).workflow_by_id(p.workflow_id));
}

// Needs the product id as well as the key, because a workflow key is looked up within one product.
std::string get_workflow_by_key(Call& call) {
  auto p = parse_params<WorkflowByKeyParams>(call.params);
  return reply(service(call).workflow_by_key(p.product_id, p.workflow_key));
}

std::string list_taxonomies(Call& call) { return reply(service(call).list_taxonomies()); }

std::string get_taxonomy_by_id(Call& call) {
  auto p = parse_params<TaxonomyByIdParams>(call.params);
  return reply(service(call).taxonomy_by_id(p.id));
}

std::string get_taxonomy_by_scope(Call& call) {
  auto p = parse_params<TaxonomyByScopeParams>(call.params);
  return reply(service(call).taxonomy_by_scope(p.scope));
}

std::string list_taxonomy_terms(Call& call) {
  auto p = parse_params<TaxonomyTermsParams>(call.params);
  return reply(service(call).taxonomy_terms(p.taxonomy_id));
}

std::string list_report_templates(Call& call) {
  return reply(service(call).list_report_templates());
}

std::string get_report_template(Call& call) {
  auto p = parse_params<ReportTemplateByIdParams>(call.params);
  return reply(service(call).report_template(p.template_id));
}

// With no category the service receives none instead of an empty text, and the list is not
// narrowed to one category.
std::string list_extraction_schemas(Call& call) {
  auto p = parse_params<ListExtractionSchemasParams>(call.params);
  return reply(service(call).list_extraction_schemas(view(p.category)));
}

std::string get_extraction_schema(Call& call) {
  auto p = parse_params<ExtractionSchemaByIdParams>(call.params);
  return reply(service(call).extraction_schema(p.schema_id));
}

std::string list_institution_product_configs(Call& call) {
  return reply(service(call).list_institution_product_configs());
}

std::string get_institution_product_config(Call& call) {
  auto p = parse_params<InstitutionProductConfigParams>(call.params);
  return reply(service(call).institution_product_config(p.institution_id, p.product_id));
}

std::string get_institution_config_any_product(Call& call) {
  auto p = parse_params<InstitutionIdParams>(call.params);
  return reply(service(call).institution_config_any_product(p.institution_id));
}

std::string list_recipes(Call& call) { return reply(service(call).list_recipes()); }

// `p` owns both texts that the service call views, so it must stay a named local for the length of
// that call.
std::string read_recipe_program(Call& call) {
  auto p = parse_params<RecipeProgramParams>(call.params);
  return reply(service(call).read_recipe_program(p.recipe_key, view(p.version)));
}

// The parameters are read completely before the service is called, so a call whose parameters do
// not parse publishes nothing.
std::string publish_recipe(Call& call) {
  auto p = parse_params<PublishRecipeParams>(call.params);
  return json::to_json(service(call).publish_local_recipe(
      p.bundle_json, p.institution_id, p.product_key, p.recipe_key, dalvo_script_reach));
}

std::string replace_from_replica(Call& call) {
  auto p = parse_params<ReplicaPathParams>(call.params);
  return json::to_json(service(call).replace_from_replica(p.replica_path));
}

// The handlers are local to this file, so a new one can be called by name only once it has an
// entry here. The strings are what callers send: a C++ handler can be renamed freely, its string
// cannot.
constexpr dispatch::Method kJsonMethods[] = {
    {"catalog.listAgents", list_agents},
    {"catalog.getSetting", get_setting},
    {"catalog.listSettings", list_settings},
    {"catalog.getAllSettings", get_all_settings},
    {"catalog.listProducts", list_products},
    {"catalog.getProductById", get_product_by_id},
    {"catalog.getProductByKey", get_product_by_key},
    {"catalog.getProductKeyById", get_product_key_by_id},
    {"catalog.listWorkflows", list_workflows},
    {"catalog.getWorkflowById", get_workflow_by_id},
    {"catalog.getWorkflowByKey", get_workflow_by_key},
    {"catalog.listTaxonomies", list_taxonomies},
    {"catalog.getTaxonomyById", get_taxonomy_by_id},
    {"catalog.getTaxonomyByScope", get_taxonomy_by_scope},
    {"catalog.listTaxonomyTerms", list_taxonomy_terms},
    {"catalog.listReportTemplates", list_report_templates},
    {"catalog.getReportTemplate", get_report_template},
    {"catalog.listExtractionSchemas", list_extraction_schemas},
    {"catalog.getExtractionSchema", get_extraction_schema},
    {"catalog.listInstitutionProductConfigs", list_institution_product_configs},
    {"catalog.getInstitutionProductConfig", get_institution_product_config},
    {"catalog.getInstitutionConfigAnyProduct", get_institution_config_any_product},
    {"catalog.listRecipes", list_recipes},
    {"catalog.readRecipeProgram", read_recipe_program},
    {"catalog.publishRecipe", publish_recipe},
    {"catalog.replaceFromReplica", replace_from_replica},
};

}  // namespace

// Lists one error type, CatalogStoreError, which comes out as an SdkError of the Catalog kind.
std::optional<sdk::SdkError> translate_catalog_errors(const std::exception_ptr& error) {
  return dispatch::translate_errors<dispatch::Wraps<CatalogStoreError, sdk::SdkErrorKind::Catalog>>(
      error);
}

// A const object at namespace scope is normally local to its file; the extern declaration in
// family.hpp is what lets other files link to this one. The designated initializers must stay in
// the order of FamilyTable's members.
const dispatch::FamilyTable kCatalogFamily{
    .name = "catalog", .json = kJsonMethods, .translate = translate_catalog_errors};

}  // namespace norva::catalog
