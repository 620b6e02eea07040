/*
 * Resolves the pipeline settings in force and starts processing passes on a notebook. Setting
 * texts are read by key from the workstation and the catalog, then turned into values by shared
 * readers, so the settings listing and a single model lookup follow the same rule. The ingest
 * functions pass through to the notebook component's registry, which holds the marks. A pass needs
 * a mark first, from begin_ingesting or wait_for_ingest_mark, and run_ingest then takes it over.
 */
#include "norva-chat-host/src/ingest.hpp"

#include "norva-chat-host/src/reads_settings.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/text.hpp"
#include "norva-notebooks/src/document_host.hpp"
#include "norva-notebooks/src/processing/auto_process.hpp"
#include "norva-notebooks/src/processing/ingest_registry.hpp"
#include "norva-sdk/src/error.hpp"

namespace norva::chat_host {

std::string read_ocr_model(std::optional<std::string_view> setting,
                           const platform::Environment& env) {
  if (const std::optional<std::string> variable = env.get("NORVA_OCR_MODEL")) {
    const std::string_view model = json::trim_unicode(*variable);
    // Copied into a string because model is a view into the variable's text, which ends with this
    // block. A blank value falls through: with the variable "  " and the setting " m1 " the answer
    // is "m1".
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

std::vector<processing::PipelineSettingRow> read_pipeline_settings(
    sdk::NorvaKit& kit, const platform::Environment& env) {
  const std::array<std::string_view, 13> keys = pipeline_listing_keys();
  const PipelineSettingTexts texts = read_pipeline_setting(kit, keys);
  processing::PipelineSettingValues values;
  // Read before the corroboration flags, which take the segmentation values as an input.
  values.segmentation = read_processing_settings(texts);
  const CorroborationFlags flags =
      read_corroboration_flags(values.segmentation, texts.local, texts.catalog);
  values.differential_corroboration = flags.differential_corroboration;
  values.corroboration_text = flags.corroboration_text;
  values.chat_pdf_page_images = processing::setting_word_on(texts.value("chat_pdf_page_images"));
  // Goes through the same resolver as read_markdown_model, so a listed model reflects the
  // environment variable too.
  values.markdown_model = read_ocr_model(texts.value(kPipelineSettingKeys[0]), env);
  return processing::pipeline_setting_rows(keys, values, texts.local, texts.catalog);
}

bool begin_ingesting(std::string_view notebook_id) {
  return notebooks::mark_ingesting(notebook_id);
}

void clear_ingesting(std::string_view notebook_id) { notebooks::clear_ingesting(notebook_id); }

bool ingest_in_flight(std::string_view notebook_id) { return notebooks::is_ingesting(notebook_id); }

notebooks::IngestMark wait_for_ingest_mark(std::string_view notebook_id, platform::Env& env) {
  return notebooks::wait_for_ingest(notebook_id, env);
}

notebooks::AutoProcessResult run_ingest(sdk::NorvaKit& kit, std::string_view notebook_id,
                                        const notebooks::AutoProcessRequest&,
                                        std::shared_ptr<inference::InferenceObserver> meter) {
  // Adopts the mark that the caller already set instead of marking again, which would find the
  // notebook taken. The request argument is not used.
  return run_ingest(kit, notebooks::IngestMark::adopt(std::string(notebook_id)), std::move(meter));
}

notebooks::AutoProcessResult run_ingest(sdk::NorvaKit& kit, notebooks::IngestMark mark,
                                        std::shared_ptr<inference::InferenceObserver> meter) {
  notebooks::AutoProcessEvents no_events;
  const notebooks::AutoProcessSummary summary =
      notebooks::run_marked_auto_process_task(kit, std::move(mark), no_events, std::move(meter));
  // Goes through JSON text, so the answer has exactly the shape that to_json gives the summary.
  return json::parse(json::to_json(summary));
}

}  // namespace norva::chat_host
