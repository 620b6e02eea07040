/*
 * Builds the records that replies carry from stored rows, and describes how records map to JSON.
 * The first part turns agent and recipe rows into the shape a caller sees; it reads the JSON text
 * inside a row leniently, so a text that does not parse costs one field or list and not the whole
 * answer. The second part holds one record_desc overload per record type, for replies first and
 * for parameters after them. The pointer argument of an overload only selects it by type and is
 * never read. A descriptor is built on the first call and kept for the life of the program.
 */
#include "norva-catalog/src/records.hpp"

#include "norva-chat/src/agent_profiles.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::catalog {

using json::default_none;
using json::defaulted;
using json::field;
using json::FieldOptions;
using json::flatten;
using json::optional;
using json::record;
using json::RecordDesc;

// ---- derived values --------------------------------------------------------------------------

std::string_view recipe_source_name(RecipeSource source) noexcept {
  // Any source other than Local is named "hq", so a further enum value would also show as "hq"
  // until it gets its own case. The views point at string literals and stay valid for the whole
  // run.
  return source == RecipeSource::Local ? "local" : "hq";
}

// Decides from the agent key alone; the label, prompt or active flag of the stored row has no
// influence.
bool agent_voice_capable(std::string_view agent_key) {
  // Voice calls run on the xAI realtime interface: an agent can take one when its built-in model
  // defaults name that provider.
  const std::optional<chat::AgentModelDefaults> defaults = chat::agent_model_defaults(agent_key);
  // A key without built-in defaults gives none, and the first test turns that into false before
  // the provider is read.
  return defaults && defaults->provider == inference::InferenceProviderId::Xai;
}

AgentListing agent_listing_from_row(CatalogAgent row) {
  // Must be worked out before the row is moved. Braced initializers run from left to right, so a
  // call placed inside the braces below would read agent_key from a row that has already been
  // moved away.
  const bool voice = agent_voice_capable(row.agent_key);
  return AgentListing{std::move(row), voice};
}

namespace {

// The bundle text as a JSON object, or none when it is not one.
std::optional<json::Value> bundle_object(std::string_view bundle_json) {
  // Text that does not parse comes back as a default Value, so broken text and valid JSON of
  // another kind leave by the same test: `{"class":"x"}` gives an object, while `[1]` and
  // `{"class"` both give none.
  json::Value value = json_text_value(bundle_json);
  if (!value.is_object()) return std::nullopt;
  return value;
}

// Finds no character outside the six ASCII whitespace characters. Empty text is therefore blank
// too: "" and " \t" are blank, " a " is not. Wider Unicode spaces count as text.
bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

}  // namespace

// Copies the row's plain columns and adds the source name. The bundle text itself is not part of a
// listing; only its "class" member is taken over. The initializers go by position and many of the
// members are strings, so a swapped pair would still compile: keep them in the order in which
// RecipeListing declares its members.
RecipeListing recipe_listing_from_row(const CatalogRecipe& row, RecipeSource source) {
  RecipeListing listing{row.recipe_id,   row.institution_id,
                        row.product_key, row.recipe_key,
                        row.name,        row.version,
                        row.sha256,      row.active,
                        row.updated_at,  std::string(recipe_source_name(source)),
                        std::nullopt};
  // The parsed bundle lives only inside this `if`, and `c` points into it, so the name is copied
  // out before the block ends.
  if (auto bundle = bundle_object(row.bundle_json)) {
    // The tests run in this order because each needs the one before: the member exists, it is a
    // string, the string has visible text. `{"class":7}` and `{"class":"  "}` both leave
    // class_name absent.
    if (const json::Value* c = bundle->find("class");
        c && c->is_string() && !blank(*c->as_string())) {
      // Stored as written: the blank test decides whether there is a name but trims nothing, so "
      // A " keeps its spaces.
      listing.class_name = *c->as_string();
    }
  }
  return listing;
}

// Builds the record from one recipe and the store it came from. It succeeds even when the bundle
// cannot be read: key, name, version, source and hash come from the columns, and only the script
// stays absent.
RecipeProgram recipe_program_from_entry(const RecipeEntry& entry) {
  const CatalogRecipe& row = entry.recipe;
  RecipeProgram program{row.recipe_key, row.name,
                        row.version,    std::string(recipe_source_name(entry.source)),
                        row.sha256,     std::nullopt};
  if (auto bundle = bundle_object(row.bundle_json)) {
    // Unlike the class name in a listing, a blank script is kept; only a missing member or one
    // that is not a string leaves the script absent.
    if (const json::Value* s = bundle->find("script"); s && s->is_string()) {
      program.script = *s->as_string();
    }
  }
  return program;
}

// Reads a stored JSON list into strings and drops no element: `["a", 7]` gives "a" and "7". Text
// that is not a list, such as `"a"` or broken JSON, gives an empty vector, so the caller cannot
// tell it from a stored `[]`.
std::vector<std::string> json_text_list(std::string_view text) {
  std::vector<std::string> out;
  json::Value value = json_text_value(text);
  // The pointer is null for a value that is not an array, which skips the loop and leaves the
  // result empty.
  if (json::Value::Array* items = value.as_array()) {
    out.reserve(items->size());
    for (json::Value& item : *items) {
      if (auto* s = item.as_string()) {
        // The array belongs to the local `value` and is not read again, so its strings can be
        // moved out instead of copied.
        out.push_back(std::move(*s));
      } else {
        // An element that is not a string is kept as its JSON text, so the output has as many
        // entries as the list.
        out.push_back(json::to_string(item));
      }
    }
  }
  return out;
}

// Turns a parse failure into an ordinary value, which lets the functions above test for the kind
// they want and need no error handling. Only json::Error is caught; another exception, such as a
// failed allocation, still reaches the caller.
json::Value json_text_value(std::string_view text) {
  try {
    return json::parse(text, json::Input::Bytes);
  } catch (const json::Error&) {
    // Broken text and a default Value look alike from here on, so a caller that must report bad
    // JSON has to parse the text itself.
    return json::Value();
  }
}

// ---- record tables ----------------------------------------------------------------------------

namespace {
// Members left out of the JSON when absent.
constexpr FieldOptions kOmitWhenAbsent{.presence = json::Presence::Optional, .omit_empty = true};
}  // namespace

// The pattern of the overloads below: `field` ties a C++ member to its JSON name, and the JSON
// name is what callers depend on. The language guarantees that a function-local static is
// initialized once even when threads race to the first call. NoDestructor keeps the descriptor
// from being destroyed at exit, so the returned reference never dangles.
const RecordDesc& record_desc(const CatalogSetting*) {
  static const NoDestructor<RecordDesc> d(
      record<CatalogSetting>("CatalogSetting", {
                                                   field<&CatalogSetting::key>("key"),
                                                   field<&CatalogSetting::value>("value"),
                                                   field<&CatalogSetting::updated_at>("updatedAt"),
                                                   field<&CatalogSetting::updated_by>("updatedBy"),
                                               }));
  return *d;
}

// These names also appear directly in an AgentListing, which flattens this record, so a change
// here shows in both forms.
const RecordDesc& record_desc(const CatalogAgent*) {
  static const NoDestructor<RecordDesc> d(
      record<CatalogAgent>("CatalogAgent", {
                                               field<&CatalogAgent::agent_id>("agentId"),
                                               field<&CatalogAgent::agent_key>("agentKey"),
                                               field<&CatalogAgent::label>("label"),
                                               field<&CatalogAgent::description>("description"),
                                               field<&CatalogAgent::system_prompt>("systemPrompt"),
                                               field<&CatalogAgent::version>("version"),
                                               field<&CatalogAgent::active>("active"),
                                               field<&CatalogAgent::updated_at>("updatedAt"),
                                           }));
  return *d;
}

// `flatten` puts the agent's own members beside the flag, as in `{"agentId":…, "label":…,
// "voiceCapable":true}`, with no "agent" object around them. A member of CatalogAgent must
// therefore never take the name "voiceCapable".
const RecordDesc& record_desc(const AgentListing*) {
  static const NoDestructor<RecordDesc> d(
      record<AgentListing>("AgentListing", {
                                               field<&AgentListing::agent>("agent", flatten),
                                               field<&AgentListing::voice_capable>("voiceCapable"),
                                           }));
  return *d;
}

// The two latest-bundle members may be absent. They use plain `optional` and not kOmitWhenAbsent,
// so they are not left out of the JSON as an absent recipe class is.
const RecordDesc& record_desc(const CatalogProduct*) {
  static const NoDestructor<RecordDesc> d(record<CatalogProduct>(
      "CatalogProduct",
      {
          field<&CatalogProduct::product_id>("productId"),
          field<&CatalogProduct::product_key>("productKey"),
          field<&CatalogProduct::label>("label"),
          field<&CatalogProduct::extraction_schema_ids>("extractionSchemaIds"),
          field<&CatalogProduct::report_template_ids>("reportTemplateIds"),
          field<&CatalogProduct::latest_bundle_version>("latestBundleVersion", optional),
          field<&CatalogProduct::latest_bundle_hash>("latestBundleHash", optional),
          field<&CatalogProduct::active>("active"),
      }));
  return *d;
}

// A workflow can be found by workflowId alone or by productId and workflowKey together, so all
// three belong in the reply.
const RecordDesc& record_desc(const Workflow*) {
  static const NoDestructor<RecordDesc> d(
      record<Workflow>("Workflow", {
                                       field<&Workflow::workflow_id>("workflowId"),
                                       field<&Workflow::workflow_key>("workflowKey"),
                                       field<&Workflow::product_id>("productId"),
                                       field<&Workflow::label>("label"),
                                       field<&Workflow::sort_order>("sortOrder"),
                                       field<&Workflow::active>("active"),
                                       field<&Workflow::version>("version"),
                                       field<&Workflow::config>("config"),
                                       field<&Workflow::output_contract>("outputContract"),
                                       field<&Workflow::updated_at>("updatedAt"),
                                   }));
  return *d;
}

namespace {

// Describes both forms of a term from one field list, so that they cannot drift apart: they differ
// only in the type of `aliases`. A member added to BasicTaxonomyTerm is listed once, here.
template <class Aliases>
const RecordDesc& taxonomy_term_desc() {
  using T = BasicTaxonomyTerm<Aliases>;
  // A static in a function template exists once per instantiation, so the two alias types get
  // separate descriptors although both carry the name "TaxonomyTerm".
  static const NoDestructor<RecordDesc> d(
      record<T>("TaxonomyTerm", {
                                    field<&T::id>("id"),
                                    field<&T::taxonomy_id>("taxonomyId"),
                                    field<&T::label>("label"),
                                    field<&T::aliases>("aliases"),
                                    field<&T::parent_id>("parentId", optional),
                                    field<&T::category>("category"),
                                    field<&T::description>("description"),
                                    field<&T::sort_order>("sortOrder"),
                                    field<&T::active>("active"),
                                }));
  return *d;
}

}  // namespace

// Here `aliases` is a single string, so a list stored as JSON text reaches the reader as text that
// has to be parsed again.
const RecordDesc& record_desc(const TaxonomyTerm*) { return taxonomy_term_desc<std::string>(); }
// Here `aliases` is a real JSON array of strings, the type that json_text_list returns.
const RecordDesc& record_desc(const TaxonomyTermWithAliases*) {
  return taxonomy_term_desc<std::vector<std::string>>();
}

const RecordDesc& record_desc(const Taxonomy*) {
  static const NoDestructor<RecordDesc> d(
      record<Taxonomy>("Taxonomy", {
                                       field<&Taxonomy::id>("id"),
                                       field<&Taxonomy::name>("name"),
                                       field<&Taxonomy::scope>("scope"),
                                       field<&Taxonomy::version>("version"),
                                       field<&Taxonomy::active>("active"),
                                       field<&Taxonomy::updated_at>("updatedAt"),
                                   }));
  return *d;
}

// Both parts stay nested, as in `{"taxonomy":{…},"terms":[…]}`. Flattening the taxonomy as an
// agent listing does would give this reply another shape.
const RecordDesc& record_desc(const TaxonomyWithTerms*) {
  static const NoDestructor<RecordDesc> d(record<TaxonomyWithTerms>(
      "TaxonomyWithTerms", {
                               field<&TaxonomyWithTerms::taxonomy>("taxonomy"),
                               field<&TaxonomyWithTerms::terms>("terms"),
                           }));
  return *d;
}

// The record has no id of its own: institutionId and productId together name a configuration, and
// the lookup by key takes both.
const RecordDesc& record_desc(const InstitutionProductConfig*) {
  static const NoDestructor<RecordDesc> d(record<InstitutionProductConfig>(
      "InstitutionProductConfig",
      {
          field<&InstitutionProductConfig::institution_id>("institutionId"),
          field<&InstitutionProductConfig::product_id>("productId"),
          field<&InstitutionProductConfig::institution_name>("institutionName"),
          field<&InstitutionProductConfig::config>("config"),
          field<&InstitutionProductConfig::config_version>("configVersion"),
          field<&InstitutionProductConfig::config_hash>("configHash"),
          field<&InstitutionProductConfig::active>("active"),
          field<&InstitutionProductConfig::updated_at>("updatedAt"),
      }));
  return *d;
}

const RecordDesc& record_desc(const ExtractionSchema*) {
  static const NoDestructor<RecordDesc> d(record<ExtractionSchema>(
      "ExtractionSchema", {
                              field<&ExtractionSchema::schema_id>("schemaId"),
                              field<&ExtractionSchema::category>("category"),
                              field<&ExtractionSchema::label>("label"),
                              field<&ExtractionSchema::description>("description"),
                              field<&ExtractionSchema::schema_json>("schemaJson"),
                              field<&ExtractionSchema::system_prompt>("systemPrompt"),
                              field<&ExtractionSchema::guidance>("guidance"),
                              field<&ExtractionSchema::version>("version"),
                              field<&ExtractionSchema::active>("active"),
                              field<&ExtractionSchema::updated_at>("updatedAt"),
                          }));
  return *d;
}

const RecordDesc& record_desc(const ReportTemplate*) {
  static const NoDestructor<RecordDesc> d(record<ReportTemplate>(
      "ReportTemplate", {
                            field<&ReportTemplate::template_id>("templateId"),
                            field<&ReportTemplate::label>("label"),
                            field<&ReportTemplate::description>("description"),
                            field<&ReportTemplate::content>("content"),
                            field<&ReportTemplate::version>("version"),
                            field<&ReportTemplate::active>("active"),
                            field<&ReportTemplate::updated_at>("updatedAt"),
                        }));
  return *d;
}

// Has no member for the bundle text, which keeps a list of recipes small. "class" is left out when
// absent, so a recipe without a class name has ten members in its JSON and one with a class name
// has eleven.
const RecordDesc& record_desc(const RecipeListing*) {
  static const NoDestructor<RecordDesc> d(record<RecipeListing>(
      "RecipeListing", {
                           field<&RecipeListing::recipe_id>("recipeId"),
                           field<&RecipeListing::institution_id>("institutionId"),
                           field<&RecipeListing::product_key>("productKey"),
                           field<&RecipeListing::recipe_key>("recipeKey"),
                           field<&RecipeListing::name>("name"),
                           field<&RecipeListing::version>("version"),
                           field<&RecipeListing::sha256>("sha256"),
                           field<&RecipeListing::active>("active"),
                           field<&RecipeListing::updated_at>("updatedAt"),
                           field<&RecipeListing::source>("source"),
                           field<&RecipeListing::class_name>("class", kOmitWhenAbsent),
                       }));
  return *d;
}

// `script` may be absent but is not marked for omission, in contrast to "class" in a listing. A
// reader should test its value and not whether the member is there.
const RecordDesc& record_desc(const RecipeProgram*) {
  static const NoDestructor<RecordDesc> d(
      record<RecipeProgram>("RecipeProgram", {
                                                 field<&RecipeProgram::recipe_key>("recipeKey"),
                                                 field<&RecipeProgram::name>("name"),
                                                 field<&RecipeProgram::version>("version"),
                                                 field<&RecipeProgram::source>("source"),
                                                 field<&RecipeProgram::sha256>("sha256"),
                                                 field<&RecipeProgram::script>("script", optional),
                                             }));
  return *d;
}

// Names the stored recipe and its hash without repeating the bundle text, which the publishing
// caller already holds.
const RecordDesc& record_desc(const PublishedRecipe*) {
  static const NoDestructor<RecordDesc> d(record<PublishedRecipe>(
      "PublishedRecipe", {
                             field<&PublishedRecipe::recipe_id>("recipeId"),
                             field<&PublishedRecipe::institution_id>("institutionId"),
                             field<&PublishedRecipe::product_key>("productKey"),
                             field<&PublishedRecipe::recipe_key>("recipeKey"),
                             field<&PublishedRecipe::name>("name"),
                             field<&PublishedRecipe::version>("version"),
                             field<&PublishedRecipe::sha256>("sha256"),
                         }));
  return *d;
}

// Ten counts are listed and one is not; the number given to `unlisted` at the end stands for that
// one. Leaving out another count, or adding the recipes to the reply, means changing the number
// along with the list.
const RecordDesc& record_desc(const CatalogInstallCounts*) {
  static const NoDestructor<RecordDesc> d(record<CatalogInstallCounts>(
      "CatalogInstallCounts",
      {
          field<&CatalogInstallCounts::settings>("settings"),
          field<&CatalogInstallCounts::taxonomies>("taxonomies"),
          field<&CatalogInstallCounts::taxonomy_terms>("taxonomyTerms"),
          field<&CatalogInstallCounts::products>("products"),
          field<&CatalogInstallCounts::workflows>("workflows"),
          field<&CatalogInstallCounts::institution_product_configs>("institutionProductConfigs"),
          field<&CatalogInstallCounts::extraction_schemas>("extractionSchemas"),
          field<&CatalogInstallCounts::report_templates>("reportTemplates"),
          field<&CatalogInstallCounts::agents>("agents"),
          field<&CatalogInstallCounts::institution_memory>("institutionMemory"),
      },
      json::unlisted<1>));  // recipes: counted, but not part of the reply
  return *d;
}

// ---- parameters -----------------------------------------------------------------------------

const RecordDesc& record_desc(const SettingKeyParams*) {
  static const NoDestructor<RecordDesc> d(
      record<SettingKeyParams>("SettingKeyParams", {field<&SettingKeyParams::key>("key")}));
  return *d;
}

// The four members are all texts, so a changed order here would still parse a call in array form
// and would file the recipe under the wrong keys.
const RecordDesc& record_desc(const PublishRecipeParams*) {
  static const NoDestructor<RecordDesc> d(record<PublishRecipeParams>(
      "PublishRecipeParams", {
                                 field<&PublishRecipeParams::bundle_json>("bundleJson"),
                                 field<&PublishRecipeParams::institution_id>("institutionId"),
                                 field<&PublishRecipeParams::product_key>("productKey"),
                                 field<&PublishRecipeParams::recipe_key>("recipeKey"),
                             }));
  return *d;
}

// Serves both catalog.getProductById and catalog.getProductKeyById.
const RecordDesc& record_desc(const ProductByIdParams*) {
  static const NoDestructor<RecordDesc> d(record<ProductByIdParams>(
      "ProductByIdParams", {field<&ProductByIdParams::product_id>("productId")}));
  return *d;
}

const RecordDesc& record_desc(const ProductByKeyParams*) {
  static const NoDestructor<RecordDesc> d(record<ProductByKeyParams>(
      "ProductByKeyParams", {field<&ProductByKeyParams::product_key>("productKey")}));
  return *d;
}

const RecordDesc& record_desc(const WorkflowByIdParams*) {
  static const NoDestructor<RecordDesc> d(record<WorkflowByIdParams>(
      "WorkflowByIdParams", {field<&WorkflowByIdParams::workflow_id>("workflowId")}));
  return *d;
}

// The product comes first, as in the service call that takes the two values; in array form a
// swapped pair would look up a workflow that does not exist.
const RecordDesc& record_desc(const WorkflowByKeyParams*) {
  static const NoDestructor<RecordDesc> d(record<WorkflowByKeyParams>(
      "WorkflowByKeyParams", {
                                 field<&WorkflowByKeyParams::product_id>("productId"),
                                 field<&WorkflowByKeyParams::workflow_key>("workflowKey"),
                             }));
  return *d;
}

// The member is plain "id" here, while the call that lists a taxonomy's terms names the same value
// "taxonomyId".
const RecordDesc& record_desc(const TaxonomyByIdParams*) {
  static const NoDestructor<RecordDesc> d(
      record<TaxonomyByIdParams>("TaxonomyByIdParams", {field<&TaxonomyByIdParams::id>("id")}));
  return *d;
}

const RecordDesc& record_desc(const TaxonomyByScopeParams*) {
  static const NoDestructor<RecordDesc> d(record<TaxonomyByScopeParams>(
      "TaxonomyByScopeParams", {field<&TaxonomyByScopeParams::scope>("scope")}));
  return *d;
}

// Takes the id of the taxonomy, not its scope; a caller that knows only the scope uses
// TaxonomyByScopeParams and its method.
const RecordDesc& record_desc(const TaxonomyTermsParams*) {
  static const NoDestructor<RecordDesc> d(record<TaxonomyTermsParams>(
      "TaxonomyTermsParams", {field<&TaxonomyTermsParams::taxonomy_id>("taxonomyId")}));
  return *d;
}

const RecordDesc& record_desc(const ReportTemplateByIdParams*) {
  static const NoDestructor<RecordDesc> d(record<ReportTemplateByIdParams>(
      "ReportTemplateByIdParams", {field<&ReportTemplateByIdParams::template_id>("templateId")}));
  return *d;
}

const RecordDesc& record_desc(const ExtractionSchemaByIdParams*) {
  static const NoDestructor<RecordDesc> d(record<ExtractionSchemaByIdParams>(
      "ExtractionSchemaByIdParams", {field<&ExtractionSchemaByIdParams::schema_id>("schemaId")}));
  return *d;
}

// `default_none` goes further than the `optional` used for a recipe's version: `{}` and `[]` are
// both accepted and both mean no category.
const RecordDesc& record_desc(const ListExtractionSchemasParams*) {
  // The category may be left out of the array form too.
  static const NoDestructor<RecordDesc> d(record<ListExtractionSchemasParams>(
      "ListExtractionSchemasParams",
      {field<&ListExtractionSchemasParams::category>("category", default_none)}));
  return *d;
}

// Both members are required. A caller that knows only the institution uses InstitutionIdParams and
// the method that accepts any product.
const RecordDesc& record_desc(const InstitutionProductConfigParams*) {
  static const NoDestructor<RecordDesc> d(record<InstitutionProductConfigParams>(
      "InstitutionProductConfigParams",
      {
          field<&InstitutionProductConfigParams::institution_id>("institutionId"),
          field<&InstitutionProductConfigParams::product_id>("productId"),
      }));
  return *d;
}

const RecordDesc& record_desc(const InstitutionIdParams*) {
  static const NoDestructor<RecordDesc> d(record<InstitutionIdParams>(
      "InstitutionIdParams", {field<&InstitutionIdParams::institution_id>("institutionId")}));
  return *d;
}

// `{"recipeKey":"r1"}` reads with no version, and the handler passes that on as none; `["r1"]` is
// refused for its missing second element.
const RecordDesc& record_desc(const RecipeProgramParams*) {
  // `version` may be left out of the object; the array form needs both elements.
  static const NoDestructor<RecordDesc> d(record<RecipeProgramParams>(
      "RecipeProgramParams", {
                                 field<&RecipeProgramParams::recipe_key>("recipeKey"),
                                 field<&RecipeProgramParams::version>("version", optional),
                             }));
  return *d;
}

// The path may be relative: open_replica in install.cpp makes it absolute against the working
// directory of the running process, not that of the caller.
const RecordDesc& record_desc(const ReplicaPathParams*) {
  static const NoDestructor<RecordDesc> d(record<ReplicaPathParams>(
      "ReplicaPathParams", {field<&ReplicaPathParams::replica_path>("replicaPath")}));
  return *d;
}

}  // namespace norva::catalog
