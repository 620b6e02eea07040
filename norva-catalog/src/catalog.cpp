/*
 * Serves catalog reads by passing a small lambda to on_hq or on_local, which checks that the store
 * is there and hands it over; the rows that come back are moved into the result types, with lists
 * and values stored as JSON text decoded on the way. Recipes are the one kind of record combined
 * from both stores: merge_recipe_sources settles the winner per key for listings and for lookups
 * without a version, while a lookup with a version ranks the stored rows itself. Store failures
 * mostly pass through as CatalogStoreError; the intake and policy-details calls translate them.
 */
#include "norva-catalog/src/catalog.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "norva-catalog/src/install.hpp"
#include "norva-sdk/src/error.hpp"

namespace norva::catalog {

using sdk::SdkError;
using sdk::SdkErrorKind;

namespace {

// The scope value that means "not tied to one institution" or "not tied to one product". It is
// compared as an exact string, so "*all" would count as a specific scope.
constexpr std::string_view kWildcard = "*ALL";

// Takes the rows by value so that callers can move a fresh query result in. The remaining rows
// keep their query order, which merge_recipe_sources relies on to settle ties.
std::vector<CatalogRecipe> with_key(std::vector<CatalogRecipe> rows, std::string_view key) {
  std::erase_if(rows, [&](const CatalogRecipe& r) { return r.recipe_key != key; });
  return rows;
}

// Consumes both arguments. The workflow keys are sorted here, so their order in the result does
// not depend on the order in which the store listed the workflows.
ProductWithWorkflows product_with_workflows(CatalogProduct product,
                                            std::vector<std::string> workflow_keys) {
  std::sort(workflow_keys.begin(), workflow_keys.end());
  return ProductWithWorkflows{std::move(product.product_id),
                              std::move(product.product_key),
                              std::move(product.label),
                              json_text_list(product.extraction_schema_ids),
                              json_text_list(product.report_template_ids),
                              std::move(product.latest_bundle_version),
                              std::move(product.latest_bundle_hash),
                              product.active,
                              std::move(workflow_keys)};
}

}  // namespace

// The institution weighs more than the product, so the two never tie: "acme" with "*ALL" scores 2
// and beats "*ALL" with "loan", which scores 1. Both specific gives 3, both wildcards 0.
int recipe_scope_score(const CatalogRecipe& recipe) noexcept {
  return (recipe.institution_id != kWildcard ? 2 : 0) + (recipe.product_key != kWildcard ? 1 : 0);
}

// Offers the rows one at a time to a map that holds the best row so far for each recipe key, then
// builds listings from the survivors. For HQ rows of one key scoring 1, 3 and 3 the second is
// kept; a local row scoring 0 then still replaces it, because the source counts before the score.
std::vector<RecipeListing> merge_recipe_sources(const std::vector<CatalogRecipe>& hq,
                                                const std::vector<CatalogRecipe>& local) {
  struct Kept {
    const CatalogRecipe* row;
    RecipeSource source;
  };
  // Neither keys nor rows are copied: the views and pointers refer into `hq` and `local`, so both
  // vectors must stay unchanged until the listings are built.
  std::map<std::string_view, Kept> kept;
  auto offer = [&](const CatalogRecipe& row, RecipeSource source) {
    auto [it, inserted] = kept.try_emplace(row.recipe_key, Kept{&row, source});
    if (inserted) return;
    Kept& entry = it->second;
    // Keeps the local row in place whichever source is offered first, so the rule does not rest on
    // the order of the two loops below.
    if (entry.source == RecipeSource::Local && source == RecipeSource::Hq) return;
    // A differing source can only mean local over HQ here, as the opposite case has already
    // returned. Within one source the score must be strictly greater, which is why a tie leaves
    // the earlier row in place.
    if (entry.source != source || recipe_scope_score(row) > recipe_scope_score(*entry.row)) {
      entry = Kept{&row, source};
    }
  };
  for (const CatalogRecipe& row : hq) offer(row, RecipeSource::Hq);
  for (const CatalogRecipe& row : local) offer(row, RecipeSource::Local);

  std::vector<RecipeListing> listings;
  listings.reserve(kept.size());
  for (const auto& [key, entry] : kept)
    listings.push_back(recipe_listing_from_row(*entry.row, entry.source));
  std::stable_sort(listings.begin(), listings.end(),
                   [](const RecipeListing& a, const RecipeListing& b) {
                     // Names may repeat but recipe keys are unique after the merge, so the key
                     // makes the order fully determined.
                     return std::tie(a.name, a.recipe_key) < std::tie(b.name, b.recipe_key);
                   });
  return listings;
}

CatalogService CatalogService::for_kit(const sdk::NorvaKit& kit) noexcept {
  // Passes on raw pointers without a share in ownership, so the kit's stores must outlive the
  // returned service. A null pointer is accepted here and shows up only when an operation needs
  // that store.
  return CatalogService(kit.stores().catalog.get(), kit.stores().local_recipe_store.get());
}

// Runs `f` on the HQ store and returns what it returns. The null check comes first, so a callback
// can take its store by reference without a test of its own.
template <class F>
decltype(auto) CatalogService::on_hq(F&& f) {
  if (hq_ == nullptr) throw SdkError::plain(SdkErrorKind::CatalogDisabled);
  return std::forward<F>(f)(*hq_);
}

// The same gate for the local store. Reads for which a missing local store simply means no rows
// must not go through it, since it throws.
template <class F>
decltype(auto) CatalogService::on_local(F&& f) {
  if (local_ == nullptr) throw SdkError::plain(SdkErrorKind::CatalogDisabled);
  return std::forward<F>(f)(*local_);
}

// ---- HQ reads --------------------------------------------------------------------------------

std::vector<CatalogSetting> CatalogService::list_settings() {
  return on_hq([](CatalogStore& store) { return store.list_catalog_settings(); });
}

std::optional<CatalogSetting> CatalogService::setting(std::string_view key) {
  return on_hq([&](CatalogStore& store) { return store.read_catalog_setting(key); });
}

std::map<std::string, std::string> CatalogService::all_settings() {
  std::map<std::string, std::string> values;
  // Should a key come up twice, the value of the later row stands.
  for (CatalogSetting& s : list_settings())
    values.insert_or_assign(std::move(s.key), std::move(s.value));
  return values;
}

std::vector<AgentListing> CatalogService::list_agents() {
  std::vector<CatalogAgent> rows =
      on_hq([](CatalogStore& store) { return store.list_active_agents(); });
  std::vector<AgentListing> listings;
  listings.reserve(rows.size());
  for (CatalogAgent& row : rows) listings.push_back(agent_listing_from_row(std::move(row)));
  return listings;
}

std::vector<CatalogProduct> CatalogService::list_products() {
  return on_hq([](CatalogStore& store) { return store.list_active_products(); });
}

std::optional<CatalogProduct> CatalogService::product_by_id(std::string_view product_id) {
  return on_hq([&](CatalogStore& store) { return store.get_product_by_id(product_id); });
}

std::optional<CatalogProduct> CatalogService::product_by_key(std::string_view product_key) {
  return on_hq([&](CatalogStore& store) { return store.find_product_by_key(product_key); });
}

std::optional<std::string> CatalogService::product_key_by_id(std::string_view product_id) {
  return on_hq([&](CatalogStore& store) { return store.get_product_key_by_id(product_id); });
}

std::vector<Workflow> CatalogService::list_workflows() {
  return on_hq([](CatalogStore& store) { return store.list_active_workflows(); });
}

std::optional<Workflow> CatalogService::workflow_by_id(std::string_view workflow_id) {
  return on_hq([&](CatalogStore& store) { return store.get_workflow_by_id(workflow_id); });
}

std::optional<Workflow> CatalogService::workflow_by_key(std::string_view product_id,
                                                        std::string_view workflow_key) {
  return on_hq(
      [&](CatalogStore& store) { return store.get_workflow_by_key(product_id, workflow_key); });
}

std::vector<Taxonomy> CatalogService::list_taxonomies() {
  return on_hq([](CatalogStore& store) { return store.list_active_taxonomies(); });
}

std::optional<Taxonomy> CatalogService::taxonomy_by_id(std::string_view taxonomy_id) {
  return on_hq([&](CatalogStore& store) { return store.get_taxonomy_by_id(taxonomy_id); });
}

std::optional<TaxonomyWithTerms> CatalogService::taxonomy_by_scope(std::string_view scope) {
  // The taxonomy is picked by scanning the active ones, and its terms are then loaded by id from
  // the same store. The return type is spelled out because the lambda returns both std::nullopt
  // and a plain TaxonomyWithTerms.
  return on_hq([&](CatalogStore& store) -> std::optional<TaxonomyWithTerms> {
    std::optional<Taxonomy> chosen;
    for (Taxonomy& t : store.list_active_taxonomies()) {
      if (t.scope != scope) continue;
      // The latest update wins; on a tie, the later one in name order.
      if (!chosen || t.updated_at >= chosen->updated_at) chosen = std::move(t);
    }
    if (!chosen) return std::nullopt;
    TaxonomyWithTerms result{std::move(*chosen), {}};
    // The id is read from `result` because `chosen` has been moved from by now.
    for (TaxonomyTerm& term : store.list_taxonomy_terms(result.taxonomy.id)) {
      result.terms.push_back(TaxonomyTermWithAliases{
          std::move(term.id), std::move(term.taxonomy_id), std::move(term.label),
          json_text_list(term.aliases), std::move(term.parent_id), std::move(term.category),
          std::move(term.description), term.sort_order, term.active});
    }
    return result;
  });
}

std::vector<TaxonomyTerm> CatalogService::taxonomy_terms(std::string_view taxonomy_id) {
  return on_hq([&](CatalogStore& store) { return store.list_taxonomy_terms(taxonomy_id); });
}

std::vector<ReportTemplate> CatalogService::list_report_templates() {
  return on_hq([](CatalogStore& store) { return store.list_active_report_templates(); });
}

std::optional<ReportTemplate> CatalogService::report_template(std::string_view template_id) {
  return on_hq([&](CatalogStore& store) { return store.get_report_template(template_id); });
}

std::vector<ExtractionSchema> CatalogService::list_extraction_schemas(
    std::optional<std::string_view> category) {
  return on_hq([&](CatalogStore& store) { return store.list_extraction_schemas(category); });
}

std::optional<ExtractionSchema> CatalogService::extraction_schema(std::string_view schema_id) {
  return on_hq([&](CatalogStore& store) { return store.get_extraction_schema(schema_id); });
}

// Gives the same rows as list_extraction_schemas, but with the schema's JSON text parsed into a
// value, so callers need not parse it themselves.
std::vector<ParsedExtractionSchema> CatalogService::list_schema_records(
    std::optional<std::string_view> category) {
  std::vector<ParsedExtractionSchema> records;
  for (ExtractionSchema& s : list_extraction_schemas(category)) {
    records.push_back(ParsedExtractionSchema{
        std::move(s.schema_id), std::move(s.category), std::move(s.label), std::move(s.description),
        json_text_value(s.schema_json), std::move(s.system_prompt), std::move(s.guidance),
        std::move(s.version)});
  }
  return records;
}

std::vector<InstitutionProductConfig> CatalogService::list_institution_product_configs() {
  return on_hq([](CatalogStore& store) { return store.list_active_institution_product_configs(); });
}

std::optional<InstitutionProductConfig> CatalogService::institution_product_config(
    std::string_view institution_id, std::string_view product_id) {
  return on_hq([&](CatalogStore& store) {
    return store.get_institution_product_config(institution_id, product_id);
  });
}

std::optional<InstitutionProductConfig> CatalogService::institution_config_any_product(
    std::string_view institution_id) {
  return on_hq([&](CatalogStore& store) {
    return store.get_institution_config_any_product(institution_id);
  });
}

std::vector<ProductWithWorkflows> CatalogService::list_products_with_workflows() {
  return on_hq([](CatalogStore& store) {
    // Grouping the keys first keeps this to two queries however many products there are. Workflows
    // whose product is not in the active list are collected but never picked up.
    std::map<std::string, std::vector<std::string>, std::less<>> keys_by_product;
    for (Workflow& w : store.list_active_workflows()) {
      keys_by_product[w.product_id].push_back(std::move(w.workflow_key));
    }
    std::vector<ProductWithWorkflows> products;
    for (CatalogProduct& p : store.list_active_products()) {
      auto keys = keys_by_product.find(p.product_id);
      std::vector<std::string> workflow_keys;
      // A product without active workflows is still listed, with an empty key list.
      if (keys != keys_by_product.end()) workflow_keys = std::move(keys->second);
      products.push_back(product_with_workflows(std::move(p), std::move(workflow_keys)));
    }
    return products;
  });
}

std::optional<ProductWithWorkflows> CatalogService::product_with_workflows_by_key(
    std::string_view product_key) {
  return on_hq([&](CatalogStore& store) -> std::optional<ProductWithWorkflows> {
    std::optional<CatalogProduct> product = store.find_product_by_key(product_key);
    if (!product) return std::nullopt;
    std::vector<std::string> workflow_keys;
    for (Workflow& w : store.list_active_workflows()) {
      if (w.product_id == product->product_id) workflow_keys.push_back(std::move(w.workflow_key));
    }
    return product_with_workflows(std::move(*product), std::move(workflow_keys));
  });
}

// ---- recipes ---------------------------------------------------------------------------------

std::vector<CatalogRecipe> CatalogService::local_active_recipes() {
  // A missing local store counts as an empty one, so HQ recipes can still be listed and found
  // without it.
  if (local_ == nullptr) return {};
  return local_->list_active_recipes();
}

std::vector<RecipeListing> CatalogService::list_recipes() {
  std::vector<CatalogRecipe> local = local_active_recipes();
  // Unlike the local store, a missing HQ store throws CatalogDisabled here, even when local
  // recipes were found.
  std::vector<CatalogRecipe> hq =
      on_hq([](CatalogStore& store) { return store.list_active_recipes(); });
  return merge_recipe_sources(hq, local);
}

std::optional<RecipeEntry> CatalogService::find_recipe_entry(
    std::string_view recipe_key, std::optional<std::string_view> version) {
  // Filters both stores to the one key and runs the same merge as list_recipes, so that the two
  // agree on which recipe wins.
  if (!version) {
    std::vector<CatalogRecipe> local = with_key(local_active_recipes(), recipe_key);
    std::vector<CatalogRecipe> hq = with_key(
        on_hq([](CatalogStore& store) { return store.list_active_recipes(); }), recipe_key);
    std::vector<RecipeListing> merged = merge_recipe_sources(hq, local);
    if (merged.empty()) return std::nullopt;
    // The rows were filtered to a single key and the merge yields one listing per key, so the
    // front entry is the whole result.
    const RecipeListing& winner = merged.front();
    // A listing carries its source as a name, so it is compared with the name of Local to get back
    // to the enum.
    const bool from_local = winner.source == recipe_source_name(RecipeSource::Local);
    std::vector<CatalogRecipe>& rows = from_local ? local : hq;
    // The listing is turned back into its full row by recipe id. Only the winning store's rows are
    // searched: the same id may occur in both stores, and searching the wrong one would return the
    // shadowed row.
    for (CatalogRecipe& row : rows) {
      if (row.recipe_id == winner.recipe_id) {
        return RecipeEntry{std::move(row), from_local ? RecipeSource::Local : RecipeSource::Hq};
      }
    }
    return std::nullopt;
  }

  // An explicit version takes its own path because inactive rows count as well, which the active
  // lists used above would not show.
  auto rows_of = [&](CatalogStore& store) { return store.get_recipe_by_key(recipe_key, *version); };
  std::vector<RecipeEntry> candidates;
  if (local_ != nullptr) {
    for (CatalogRecipe& row : rows_of(*local_)) {
      candidates.push_back(RecipeEntry{std::move(row), RecipeSource::Local});
    }
  }
  // HQ is read even when the local store has already given a match, so a missing HQ store makes
  // this lookup throw too.
  for (CatalogRecipe& row : on_hq(rows_of)) {
    candidates.push_back(RecipeEntry{std::move(row), RecipeSource::Hq});
  }
  // Holds the result to an exact match of key and version, whatever the store's query returned.
  std::erase_if(candidates, [&](const RecipeEntry& e) {
    return e.recipe.recipe_key != recipe_key || e.recipe.version != *version;
  });
  if (candidates.empty()) return std::nullopt;
  // Tuples compare from left to right and smaller comes first, hence 0 for the preferred case and
  // the negated score. An inactive local row therefore beats an active HQ row of scope 3, since
  // the source is compared before anything else. The string views point into the candidate, so a
  // rank is good only while that candidate stays put.
  auto rank = [](const RecipeEntry& e) {
    return std::make_tuple(e.source == RecipeSource::Local ? 0 : 1, e.recipe.active ? 0 : 1,
                           -recipe_scope_score(e.recipe), std::string_view(e.recipe.institution_id),
                           std::string_view(e.recipe.product_key));
  };
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&](const RecipeEntry& a, const RecipeEntry& b) { return rank(a) < rank(b); });
  return std::move(candidates.front());
}

// Selection is left entirely to find_recipe_entry, so the program belongs to the same recipe that
// a lookup with these arguments returns.
std::optional<RecipeProgram> CatalogService::read_recipe_program(
    std::string_view recipe_key, std::optional<std::string_view> version) {
  std::optional<RecipeEntry> entry = find_recipe_entry(recipe_key, version);
  if (!entry) return std::nullopt;
  return recipe_program_from_entry(*entry);
}

PublishedRecipe CatalogService::publish_local_recipe(std::string_view bundle_json,
                                                     std::string_view institution_id,
                                                     std::string_view product_key,
                                                     std::string_view recipe_key,
                                                     const ScriptReachCheck& check) {
  // Checked before the bundle is parsed, so without a local store the caller gets CatalogDisabled
  // even for a malformed bundle.
  if (local_ == nullptr) throw SdkError::plain(SdkErrorKind::CatalogDisabled);
  return publish_recipe_bundle(*local_, bundle_json, institution_id, product_key, recipe_key,
                               check);
}

RetiredRecipe CatalogService::retire_local_recipe(std::string_view recipe_key,
                                                  std::optional<std::string_view> institution_id,
                                                  std::optional<std::string_view> product_key,
                                                  bool delete_rows) {
  // The store reports its outcome in one value, which is sorted out below: a filled `slot` is
  // success, `slots` equal to 0 means nothing matched, and anything else means the filters left
  // several slots. `changed` is passed on as the store gave it.
  RecipeRetirement outcome = on_local([&](CatalogStore& store) {
    return store.retire_recipe(recipe_key, institution_id, product_key, delete_rows);
  });
  if (outcome.slot) return RetiredRecipe{std::move(*outcome.slot), outcome.changed, delete_rows};
  if (outcome.slots == 0) {
    throw SdkError::with_text(SdkErrorKind::RecipeNotFound, std::string(recipe_key));
  }
  throw SdkError::with_text(SdkErrorKind::WorkflowRun,
                            fmt::format("recipe key \"{}\" is ambiguous across slots \u2014 pass "
                                        "institution_id/product_key",
                                        recipe_key));
}

// ---- installation ----------------------------------------------------------------------------

CatalogInstallCounts CatalogService::replace_from_replica(const std::filesystem::path& replica) {
  // Only the HQ store is handed to the installation; recipes published locally are not part of it.
  if (hq_ == nullptr) throw SdkError::plain(SdkErrorKind::CatalogDisabled);
  return install_catalog(*hq_, replica);
}

// ---- intake and settings ---------------------------------------------------------------------

std::string CatalogService::resolve_intake_product(const std::optional<std::string>& product_id,
                                                   const std::optional<std::string>& product_key) {
  // A given id is returned as it is, without a look in the catalog, and it wins over a key given
  // alongside. An unknown id is therefore not noticed here.
  if (product_id) return *product_id;
  if (!product_key) {
    throw SdkError::with_text(
        SdkErrorKind::WorkflowRun,
        "intake needs a product: pass productKey (e.g. `consumer-qc`) or productId. A notebook "
        "without a product binds no taxonomy and can run no recipe.");
  }
  std::optional<CatalogProduct> product;
  // Only the store's own error is translated. A CatalogDisabled from product_by_key is already a
  // kit error and passes through unchanged.
  try {
    product = product_by_key(*product_key);
  } catch (const CatalogStoreError&) {
    // Intake callers take kit errors: a failed read is the kit's catalog error.
    throw SdkError::wrap(SdkErrorKind::Catalog, std::current_exception());
  }
  if (product) return std::move(product->product_id);
  std::string have;
  // This second read only fills in the error text. Its failures are swallowed so that the caller
  // still learns about the unknown product rather than about the listing. With no active products
  // the list is simply empty.
  try {
    std::vector<std::string> keys;
    for (ProductWithWorkflows& p : list_products_with_workflows())
      keys.push_back(std::move(p.product_key));
    have = fmt::format("{}", fmt::join(keys, ", "));
  } catch (const SdkError&) {
    have = "<catalog unavailable>";
  } catch (const CatalogStoreError&) {
    have = "<catalog unavailable>";
  }
  throw SdkError::with_text(
      SdkErrorKind::WorkflowRun,
      fmt::format("no product `{}` in this install's catalog (have: {}). Sync the catalog from "
                  "HQ, or pass a product that exists here.",
                  *product_key, have));
}

bool CatalogService::policy_details_product(const sdk::OperatorLineWriter& operator_lines) {
  try {
    // The nesting is needed: an exception thrown in a handler is not caught by the other handlers
    // of the same try. The inner one turns a store failure into an SdkError, and the outer one
    // then reports it just like a missing HQ store.
    try {
      return product_by_key("policy-details").has_value();
    } catch (const CatalogStoreError&) {
      throw SdkError::wrap(SdkErrorKind::Catalog, std::current_exception());
    }
  } catch (const SdkError& error) {
    operator_lines(fmt::format(
        "[ingest-profile] catalog unreadable ({}); no policy-details product\n", error.what()));
    // The caller sees the same false as for a readable catalog without the product; only the
    // operator line tells the two apart.
    return false;
  }
}

std::optional<std::string> CatalogService::catalog_setting(std::string_view key) {
  // A missing row gives no value, while a setting stored as empty text gives an empty string, so
  // callers can tell unset from blank.
  std::optional<CatalogSetting> row = setting(key);
  if (!row) return std::nullopt;
  return std::move(row->value);
}

std::optional<ParsedInstitutionProductConfig> CatalogService::institution_config_for_inference(
    std::string_view institution_id, std::string_view product_id) {
  // Goes through the plain read and then changes just the config, from JSON text to a parsed
  // value; the other fields are moved over as stored.
  std::optional<InstitutionProductConfig> row =
      institution_product_config(institution_id, product_id);
  if (!row) return std::nullopt;
  return ParsedInstitutionProductConfig{std::move(row->institution_id),
                                        std::move(row->product_id),
                                        std::move(row->institution_name),
                                        json_text_value(row->config),
                                        std::move(row->config_version),
                                        std::move(row->config_hash),
                                        row->active,
                                        std::move(row->updated_at)};
}

}  // namespace norva::catalog
