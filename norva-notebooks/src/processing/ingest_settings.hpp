// The pipeline settings that automatic processing reads, the ingest profile of a notebook, and
// the catalog's classification settings.
//
// Pipeline settings are texts stored by key: the workstation's own value (the runtime-state
// store) wins over the catalog's setting of the same key. Enumerated values are read by the
// segmentation settings' parsers (norva-processing/src/segmentation_settings.hpp).
//
// Ingest profile: "fidelity" (every file goes through segment detection; the default) or
// "reference" (one document per file, no segmentation call), the latter exactly when the
// notebook's product key is "policy-details". Failing to read the product or its key gives
// "fidelity" with a warning line (norva-notebooks/src/processing/diagnostics.hpp):
//   "[ingest-profile] product for {notebook} unreadable ({error}); using fidelity"
//   "[ingest-profile] product key for {notebook} unreadable ({error}); using fidelity"
//
// Threads: any; the stores serialise their own reads.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "norva-processing/src/classify_document.hpp"
#include "norva-processing/src/segmentation_settings.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::notebooks {

// The pipeline setting keys.
inline constexpr std::array<std::string_view, 13> kPipelineSettingKeys = {
    "markdown_model",
    "segmentation_payload",
    "segmentation_ladder",
    "segmentation_model",
    "segmentation_seam_merge",
    "segmentation_prewarm_page_images",
    "segmentation_cache_taxonomy",
    "segmentation_page_image_engine",
    "segmentation_boundaries",
    "classification_escalation_model",
    "differential_corroboration",
    "corroboration_text",
    "chat_pdf_page_images",
};
// The order in which the listing of all settings reads them: every key but the first, then it.
std::array<std::string_view, 13> pipeline_listing_keys();
// The keys of the processing settings: "segmentation_payload" to "classification_escalation_model".
std::span<const std::string_view> processing_setting_keys();

inline constexpr std::string_view kReferenceProductKey = "policy-details";

// The values found for the asked keys: the workstation's (runtime state) and the catalog's. A
// store the kit was opened without contributes nothing.
struct PipelineSettingTexts {
  std::map<std::string, std::string, std::less<>> local;
  std::map<std::string, std::string, std::less<>> catalog;
  // The workstation's value, else the catalog's, else none.
  std::optional<std::string> value(std::string_view key) const;
};
// Throws SdkError RuntimeState or Catalog when a store cannot be read.
PipelineSettingTexts read_pipeline_setting(sdk::NorvaKit& kit,
                                           std::span<const std::string_view> keys);

// The segmentation mode of the nine processing settings.
processing::SegmentationSettings read_processing_settings(sdk::NorvaKit& kit);
// The same over texts already read (`texts` holds the nine keys, or more).
processing::SegmentationSettings read_processing_settings(const PipelineSettingTexts& texts);

// Whether the notebook's product makes it a "reference" notebook (see top).
bool resolve_ingest_profile_product(sdk::NorvaKit& kit, std::string_view notebook_id);

// The catalog's taxonomies that steer document classification: the terms of the active
// taxonomy of the scope "document_type" and of the scope "keywords" (none: no terms). Throws
// SdkError CatalogDisabled without a catalog, Catalog when it cannot be read.
using DocumentTypeSettings = processing::SegmentTaxonomy;
DocumentTypeSettings load_document_type_settings(sdk::NorvaKit& kit);

}  // namespace norva::notebooks
