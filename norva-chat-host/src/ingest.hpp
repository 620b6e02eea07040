// The pipeline settings the host reads, the transcription model, the ingest profile of a
// notebook, and the set-up of an automatic processing run of a notebook.
//
// Pipeline settings are texts stored by key: the workstation's own value (the runtime-state
// store) wins over the catalog's setting of the same key. Enumerated values are read by the
// segmentation settings' parsers (norva-processing/src/segmentation_settings.hpp).
//
// Ingest profile: "fidelity" (every file goes through segment detection; the default) or
// "reference" (one document per file, no segmentation call), the latter exactly when the
// notebook's product key is "policy-details". Failing to read the product or its key gives
// "fidelity" with a line on standard error:
//   "[ingest-profile] product for {notebook} unreadable ({error}); using fidelity"
//   "[ingest-profile] product key for {notebook} unreadable ({error}); using fidelity"
//
// Threads: any. The functions marked "kit state locked" expect the caller to hold the kit's
// state lock (they read stores, never take it themselves).
#pragma once

#include <array>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "norva-chat/src/context/host_records.hpp"
#include "norva-platform/src/environment.hpp"
#include "norva-processing/src/segmentation_settings.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::chat_host {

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

inline constexpr std::string_view kDefaultTranscriptionModel = "claude-haiku-5-5";
inline constexpr std::string_view kReferenceProductKey = "policy-details";

// The values found for the asked keys: the workstation's (runtime state) and the catalog's. A
// store the kit was opened without contributes nothing.
struct PipelineSettingTexts {
  std::map<std::string, std::string, std::less<>> local;
  std::map<std::string, std::string, std::less<>> catalog;
  // The workstation's value, else the catalog's, else none.
  std::optional<std::string> value(std::string_view key) const;
};
// Kit state locked. Throws SdkError RuntimeState or Catalog when a store cannot be read.
PipelineSettingTexts read_pipeline_setting(sdk::NorvaKit& kit,
                                           std::span<const std::string_view> keys);

// The transcription model: NORVA_OCR_MODEL trimmed when that is not empty, else the setting
// trimmed when that is not empty, else kDefaultTranscriptionModel.
std::string read_ocr_model(std::optional<std::string_view> setting,
                           const platform::Environment& env);
// Kit state locked. read_ocr_model over the "markdown_model" setting; a setting that cannot be
// read counts as unset. Never fails.
std::string read_markdown_model(sdk::NorvaKit& kit,
                                const platform::Environment& env = platform::process_environment());

// Kit state locked. The segmentation mode of the nine processing settings.
processing::SegmentationSettings read_processing_settings(sdk::NorvaKit& kit);

// Kit state locked. Whether the notebook's product makes it a "reference" notebook (see top).
bool resolve_ingest_profile_product(sdk::NorvaKit& kit, std::string_view notebook_id);

// The catalog's settings that steer document classification. Takes the kit state lock; throws
// SdkError CatalogDisabled without a catalog, Catalog when it cannot be read.
struct DocumentTypeSettings {
  std::optional<std::string> document_type;
  std::optional<std::string> keywords;
};
DocumentTypeSettings load_document_type_settings(sdk::NorvaKit& kit);

// The process-wide set of notebooks with an ingest in flight. begin_ingesting answers false when
// the notebook is already in it.
bool begin_ingesting(std::string_view notebook_id);
void clear_ingesting(std::string_view notebook_id);
bool ingest_in_flight(std::string_view notebook_id);

// Sets up an automatic processing run of the notebook and hands it to the processing step:
// builds the run's inference registry, reads the document-type settings, then under the kit
// state lock the segmentation mode and the ingest profile; refuses the contradictory mode
// (text payload without a ladder: SdkError WorkflowRun "workflow run failed: segmentation mode
// not available: segmentation_payload=text reads only the page-text ladder, and
// segmentation_ladder=none turns it off"); prints
//   "[auto-process] segmentation mode payload={} ladder={} model={} boundaries={} escalation={}"
// and, for a reference notebook,
//   "[auto-process] ingest profile reference: one document per file, no segmentation call".
// The processing step itself is not part of this addon yet: the run then ends with SdkError
// WorkflowRun "workflow run failed: automatic processing is not built into this addon yet".
// Whatever happens, the notebook leaves the set of notebooks with an ingest in flight.
chat::AutoProcessResult run_ingest(sdk::NorvaKit& kit, std::string_view notebook_id,
                                   const chat::AutoProcessRequest& request);

}  // namespace norva::chat_host
