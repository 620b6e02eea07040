#include "norva-chat-host/src/ingest.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <unordered_set>

#include "norva-catalog-store/src/db.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-inference-service/src/registry_config.hpp"
#include "norva-json/src/text.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-platform/src/mutex.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/error.hpp"

namespace norva::chat_host {

namespace {

void print_line(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// The error text of the failure being handled.
std::string failure_text() {
  try {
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
  std::copy(kPipelineSettingKeys.begin() + 1, kPipelineSettingKeys.end(), keys.begin());
  keys.back() = kPipelineSettingKeys.front();
  return keys;
}

std::span<const std::string_view> processing_setting_keys() {
  return std::span(kPipelineSettingKeys).subspan(1, 9);
}

std::optional<std::string> PipelineSettingTexts::value(std::string_view key) const {
  if (const auto found = local.find(key); found != local.end()) return found->second;
  if (const auto found = catalog.find(key); found != catalog.end()) return found->second;
  return std::nullopt;
}

PipelineSettingTexts read_pipeline_setting(sdk::NorvaKit& kit,
                                           std::span<const std::string_view> keys) {
  PipelineSettingTexts texts;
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

std::string read_ocr_model(std::optional<std::string_view> setting,
                           const platform::Environment& env) {
  if (const std::optional<std::string> variable = env.get("NORVA_OCR_MODEL")) {
    const std::string_view model = json::trim_unicode(*variable);
    if (!model.empty()) return std::string(model);
  }
  if (setting) {
    const std::string_view model = json::trim_unicode(*setting);
    if (!model.empty()) return std::string(model);
  }
  return std::string(kDefaultTranscriptionModel);
}

std::string read_markdown_model(sdk::NorvaKit& kit, const platform::Environment& env) {
  std::optional<std::string> setting;
  try {
    constexpr std::array<std::string_view, 1> kKey = {kPipelineSettingKeys[0]};
    setting = read_pipeline_setting(kit, kKey).value(kKey[0]);
  } catch (const sdk::SdkError&) {
    // An unreadable setting counts as unset.
  }
  return read_ocr_model(setting, env);
}

processing::SegmentationSettings read_processing_settings(sdk::NorvaKit& kit) {
  const PipelineSettingTexts texts = read_pipeline_setting(kit, processing_setting_keys());
  // Blank texts count as absent.
  auto text = [&](std::string_view key) -> std::optional<std::string> {
    std::optional<std::string> value = texts.value(key);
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
    product_id = notebooks::notebooks_registry(kit).lookup_notebook_product_id(notebook_id);
  } catch (const std::exception&) {
    print_line(fmt::format("[ingest-profile] product for {} unreadable ({}); using fidelity",
                           notebook_id, failure_text()));
    return false;
  }
  if (!product_id || product_id->empty()) return false;
  catalog::CatalogStore* catalog = kit.stores().catalog.get();
  if (catalog == nullptr) return false;
  std::optional<std::string> key;
  try {
    key = catalog->get_product_key_by_id(*product_id);
  } catch (const std::exception&) {
    print_line(fmt::format("[ingest-profile] product key for {} unreadable ({}); using fidelity",
                           notebook_id, failure_text()));
    return false;
  }
  return key == kReferenceProductKey;
}

DocumentTypeSettings load_document_type_settings(sdk::NorvaKit& kit) {
  auto state = sdk::lock_sdk_state(kit.state);
  catalog::CatalogStore& catalog = kit.catalog();
  try {
    DocumentTypeSettings settings;
    if (auto row = catalog.read_catalog_setting("document_type")) {
      settings.document_type = std::move(row->value);
    }
    if (auto row = catalog.read_catalog_setting("keywords"))
      settings.keywords = std::move(row->value);
    return settings;
  } catch (const norva::Error&) {
    throw sdk::SdkError::wrap(sdk::SdkErrorKind::Catalog, std::current_exception());
  }
}

namespace {

class IngestingSet {
 public:
  bool insert(std::string_view notebook_id) EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    return notebooks_.emplace(notebook_id).second;
  }
  void erase(std::string_view notebook_id) EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    notebooks_.erase(std::string(notebook_id));
  }
  bool contains(std::string_view notebook_id) EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    return notebooks_.contains(std::string(notebook_id));
  }

 private:
  Mutex mutex_;
  std::unordered_set<std::string> notebooks_ GUARDED_BY(mutex_);
};

IngestingSet& ingesting() {
  static NoDestructor<IngestingSet> set;
  return *set;
}

}  // namespace

bool begin_ingesting(std::string_view notebook_id) { return ingesting().insert(notebook_id); }

void clear_ingesting(std::string_view notebook_id) { ingesting().erase(notebook_id); }

bool ingest_in_flight(std::string_view notebook_id) { return ingesting().contains(notebook_id); }

chat::AutoProcessResult run_ingest(sdk::NorvaKit& kit, std::string_view notebook_id,
                                   const chat::AutoProcessRequest&) {
  struct ClearOnExit {
    std::string_view notebook_id;
    ~ClearOnExit() { clear_ingesting(notebook_id); }
  } clear_on_exit{notebook_id};

  // The registry reads the kit state under its lock and releases it before returning. Model
  // calls of the run would be charged to the notebook as "ingest" usage.
  inference_service::InferenceRegistryConfig registry =
      inference_service::build_inference_registry(kit);
  const DocumentTypeSettings document_types = load_document_type_settings(kit);
  processing::SegmentationSettings mode;
  bool reference = false;
  {
    auto state = sdk::lock_sdk_state(kit.state);
    mode = read_processing_settings(kit);
    reference = resolve_ingest_profile_product(kit, notebook_id);
  }
  if (mode.payload == processing::SegmentationPayload::Text &&
      mode.ladder == processing::SegmentationLadder::None) {
    throw sdk::SdkError::with_text(
        sdk::SdkErrorKind::WorkflowRun,
        "segmentation mode not available: segmentation_payload=text reads only the page-text "
        "ladder, and segmentation_ladder=none turns it off");
  }
  print_line(fmt::format(
      "[auto-process] segmentation mode payload={} ladder={} model={} boundaries={} escalation={}",
      processing::to_text(mode.payload), processing::to_text(mode.ladder), mode.model,
      mode.boundaries == processing::SegmentBoundaries::Pages ? "pages" : "ranges",
      mode.escalation_model));
  if (reference) {
    print_line(
        fmt::format("[auto-process] ingest profile {}: one document per file, no segmentation call",
                    "reference"));
  }
  (void)registry;
  (void)document_types;
  // The processing step reports a plain message, which the run carries as WorkflowRun.
  throw sdk::SdkError::with_text(sdk::SdkErrorKind::WorkflowRun,
                                 "automatic processing is not built into this addon yet");
}

}  // namespace norva::chat_host
