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
// "fidelity" with a warning line (norva-notebooks/src/processing/diagnostics.hpp):
//   "[ingest-profile] product for {notebook} unreadable ({error}); using fidelity"
//   "[ingest-profile] product key for {notebook} unreadable ({error}); using fidelity"
//
// Threads: any; the stores serialise their own statements.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "norva-inference/src/registry.hpp"
#include "norva-notebooks/src/document_host.hpp"
#include "norva-notebooks/src/processing/ingest_registry.hpp"
#include "norva-notebooks/src/processing/ingest_settings.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/environment.hpp"
#include "norva-processing/src/segmentation_settings.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::chat_host {

// The pipeline settings, the ingest profile and the classification settings are the notebook
// component's, which automatic processing reads too.
using notebooks::DocumentTypeSettings;
using notebooks::kPipelineSettingKeys;
using notebooks::kReferenceProductKey;
using notebooks::load_document_type_settings;
using notebooks::pipeline_listing_keys;
using notebooks::PipelineSettingTexts;
using notebooks::processing_setting_keys;
using notebooks::read_pipeline_setting;
using notebooks::read_processing_settings;
using notebooks::resolve_ingest_profile_product;

inline constexpr std::string_view kDefaultTranscriptionModel = "claude-haiku-5-5";

// The transcription model: NORVA_OCR_MODEL trimmed when that is not empty, else the setting
// trimmed when that is not empty, else kDefaultTranscriptionModel.
std::string read_ocr_model(std::optional<std::string_view> setting,
                           const platform::Environment& env);
// read_ocr_model over the "markdown_model" setting; a setting that cannot be
// read counts as unset. Never fails.
std::string read_markdown_model(sdk::NorvaKit& kit,
                                const platform::Environment& env = platform::process_environment());

// Each pipeline setting in the listing's order (pipeline_listing_keys): the workstation's text,
// the catalog's, and the value in force as the readers of the pass, the chat and the recipes
// resolve it. Throws SdkError RuntimeState or Catalog when a store cannot be read.
std::vector<processing::PipelineSettingRow> read_pipeline_settings(
    sdk::NorvaKit& kit, const platform::Environment& env = platform::process_environment());

// The process-wide set of notebooks with an ingest in flight. begin_ingesting answers false when
// the notebook is already in it.
bool begin_ingesting(std::string_view notebook_id);
void clear_ingesting(std::string_view notebook_id);
bool ingest_in_flight(std::string_view notebook_id);

// The notebook's ingest mark for the host: while another pass holds the notebook, tries again
// every 500 ms for up to 300 s (on `env`'s clock), then fails with the registry's refusal.
notebooks::IngestMark wait_for_ingest_mark(std::string_view notebook_id, platform::Env& env);

// Runs the automatic processing pass on the notebook for a caller that marked it with
// begin_ingesting; the mark is cleared on every way out. The model calls are charged to `meter`
// (none: an "ingest" meter of the notebook). Answers the pass's summary as a JSON value; fails
// as notebooks::run_marked_auto_process_task does.
notebooks::AutoProcessResult run_ingest(
    sdk::NorvaKit& kit, std::string_view notebook_id, const notebooks::AutoProcessRequest& request,
    std::shared_ptr<inference::InferenceObserver> meter = nullptr);
// The same with the mark in hand.
notebooks::AutoProcessResult run_ingest(
    sdk::NorvaKit& kit, notebooks::IngestMark mark,
    std::shared_ptr<inference::InferenceObserver> meter = nullptr);

// Stores one file in the notebook as a staged file with its source label and runs the
// notebook's automatic processing on it (waiting for its ingest mark): answers the staged file's
// id and the ids of the documents made from it, in listing order. Defined beside the document
// host (host_documents.cpp), whose import it is.
struct ImportedStagedFile {
  std::string file_id;
  std::vector<std::string> document_ids;
};
ImportedStagedFile import_staged_file(sdk::NorvaKit& kit, std::string_view notebook_id,
                                      std::string_view file_name, std::string_view mime_type,
                                      std::span<const uint8_t> content, std::string_view source_ref,
                                      std::shared_ptr<inference::InferenceObserver> meter);

}  // namespace norva::chat_host
