/*
 * Turns stored texts into the settings that automatic processing runs with. Texts are fetched by
 * key from the runtime-state store and the catalog into one struct, which keeps the two sources
 * apart until a lookup picks between them; the segmentation settings are then parsed from those
 * texts, so a caller that has read them already need not go back to the stores. The profile and
 * taxonomy lookups are separate paths and treat a failed read in opposite ways: the profile
 * answers false with a warning line, the taxonomies throw. Nothing is cached here between calls.
 */
#include "norva-notebooks/src/processing/ingest_settings.hpp"

#include <fmt/format.h>

#include "norva-catalog-store/src/db.hpp"
#include "norva-catalog/src/catalog.hpp"
#include "norva-json/src/text.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-notebooks/src/processing/diagnostics.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/util.hpp"

namespace norva::notebooks {

namespace {

// The error text of the failure being handled.
std::string failure_text() {
  try {
    // Rethrows the current exception to find its type, so this may be called only from inside a
    // catch block; with no exception in flight a bare `throw` ends the process.
    throw;
  } catch (const norva::Error& error) {
    return error.message();
  } catch (const std::exception& error) {
    return error.what();
  }
}

}  // namespace

std::array<std::string_view, 13> pipeline_listing_keys() {
  std::array<std::string_view, 13> keys{};
  // Keys 1 to 12 move down to slots 0 to 11, which leaves slot 12 for "markdown_model".
  std::copy(kPipelineSettingKeys.begin() + 1, kPipelineSettingKeys.end(), keys.begin());
  keys.back() = kPipelineSettingKeys.front();
  return keys;
}

std::span<const std::string_view> processing_setting_keys() {
  // Picks by position, indexes 1 to 9 of the key array: inserting or reordering keys there shifts
  // this range. The span points into a constant with static storage, so it stays valid after the
  // return.
  return std::span(kPipelineSettingKeys).subspan(1, 9);
}

std::optional<std::string> PipelineSettingTexts::value(std::string_view key) const {
  // Presence alone decides: a local text that is blank is still returned and hides the catalog's.
  if (const auto found = local.find(key); found != local.end()) return found->second;
  if (const auto found = catalog.find(key); found != catalog.end()) return found->second;
  return std::nullopt;
}

PipelineSettingTexts read_pipeline_setting(sdk::NorvaKit& kit,
                                           std::span<const std::string_view> keys) {
  PipelineSettingTexts texts;
  // Both stores are read in full for the keys, even where the local value will win. The two loops
  // have separate handlers so that the error kind tells which store failed.
  if (runtime_state::RuntimeStateStore* store = kit.stores().runtime_state.get()) {
    try {
      for (std::string_view key : keys) {
        if (std::optional<std::string> value = store->get_runtime_state_value(key)) {
          texts.local.emplace(std::string(key), std::move(*value));
        }
      }
    } catch (const norva::Error&) {
      throw sdk::SdkError::wrap(sdk::SdkErrorKind::RuntimeState, std::current_exception());
    }
  }
  if (catalog::CatalogStore* store = kit.stores().catalog.get()) {
    try {
      for (std::string_view key : keys) {
        if (std::optional<catalog::CatalogSetting> setting = store->read_catalog_setting(key)) {
          texts.catalog.emplace(std::string(key), std::move(setting->value));
        }
      }
    } catch (const norva::Error&) {
      throw sdk::SdkError::wrap(sdk::SdkErrorKind::Catalog, std::current_exception());
    }
  }
  return texts;
}

processing::SegmentationSettings read_processing_settings(sdk::NorvaKit& kit) {
  return read_processing_settings(read_pipeline_setting(kit, processing_setting_keys()));
}

processing::SegmentationSettings read_processing_settings(const PipelineSettingTexts& texts) {
  // Blank texts count as absent.
  auto text = [&](std::string_view key) -> std::optional<std::string> {
    std::optional<std::string> value = texts.value(key);
    // Applied after the choice between the stores, so a blank local text gives none here, not the
    // catalog's value.
    if (value && json::is_blank(*value)) return std::nullopt;
    return value;
  };
  processing::RawSegmentationSettings raw;
  raw.segmentation_payload = text("segmentation_payload");
  raw.segmentation_ladder = text("segmentation_ladder");
  raw.segmentation_model = text("segmentation_model");
  raw.segmentation_seam_merge = text("segmentation_seam_merge");
  raw.segmentation_prewarm_page_images = text("segmentation_prewarm_page_images");
  raw.segmentation_cache_taxonomy = text("segmentation_cache_taxonomy");
  raw.segmentation_page_image_engine = text("segmentation_page_image_engine");
  raw.segmentation_boundaries = text("segmentation_boundaries");
  raw.classification_escalation_model = text("classification_escalation_model");
  return processing::read_segmentation_mode(raw);
}

bool resolve_ingest_profile_product(sdk::NorvaKit& kit, std::string_view notebook_id) {
  std::optional<std::string> product_id;
  try {
    // A failed lookup must not stop the pass, hence the catch of std::exception, wider than the
    // norva::Error caught in the setting reads.
    product_id = notebooks_registry(kit).lookup_notebook_product_id(notebook_id);
  } catch (const std::exception&) {
    processing_line(platform::LineLevel::Warn,
                    "[ingest-profile] product for {} unreadable ({}); using fidelity", notebook_id,
                    failure_text());
    return false;
  }
  // No product, an empty id or a kit without a catalog is an ordinary case: false, with no warning
  // line.
  if (!product_id || product_id->empty()) return false;
  catalog::CatalogStore* catalog = kit.stores().catalog.get();
  if (catalog == nullptr) return false;
  std::optional<std::string> key;
  try {
    key = catalog->get_product_key_by_id(*product_id);
  } catch (const std::exception&) {
    processing_line(platform::LineLevel::Warn,
                    "[ingest-profile] product key for {} unreadable ({}); using fidelity",
                    notebook_id, failure_text());
    return false;
  }
  // A product without a key leaves `key` empty, and an empty optional never equals the constant,
  // so that case is false too.
  return key == kReferenceProductKey;
}

DocumentTypeSettings load_document_type_settings(sdk::NorvaKit& kit) {
  sdk::probe_sdk_state_lock(kit.state);
  catalog::CatalogStore& store = kit.catalog();
  catalog::CatalogService catalog(&store, nullptr);
  auto terms_of = [&](std::string_view scope) {
    std::vector<processing::SegmentTaxonomyTerm> terms;
    std::optional<catalog::TaxonomyWithTerms> taxonomy;
    try {
      taxonomy = catalog.taxonomy_by_scope(scope);
    } catch (const sdk::SdkError&) {
      // Passed on unchanged and caught first, so that an SdkError keeps its own kind and is not
      // wrapped as a Catalog error.
      throw;
    } catch (const norva::Error&) {
      throw sdk::SdkError::wrap(sdk::SdkErrorKind::Catalog, std::current_exception());
    }
    if (!taxonomy) return terms;
    // The strings are moved out of the local `taxonomy`, which is not read again afterwards.
    for (catalog::TaxonomyTermWithAliases& term : taxonomy->terms) {
      terms.push_back({std::move(term.label), std::move(term.aliases), std::move(term.category),
                       std::move(term.description)});
    }
    return terms;
  };
  DocumentTypeSettings settings;
  settings.document_types = terms_of("document_type");
  settings.keywords = terms_of("keywords");
  return settings;
}

}  // namespace norva::notebooks
