/*
 * Handlers that resolve the notebook named in a call's parameters, work on it through a
 * ProcessingHandle and turn the result into a reply. Detection and full processing share one
 * preparation step, which gives a file lacking segments a single whole-file one. The steps hand
 * data on through the notebook's stored segments, not through return values, so their order
 * matters. The query for a running pass opens no handle and only asks the ingest registry.
 */
#include "norva-notebooks/src/processing/document_methods.hpp"

#include "norva-dispatch/src/replies.hpp"
#include "norva-json/src/record.hpp"
#include "norva-notebooks/src/processing/ingest_registry.hpp"
#include "norva-notebooks/src/processing/segment_detection.hpp"
#include "norva-notebooks/src/processing/split_segments.hpp"
#include "norva-notebooks/src/processing/staged_segments.hpp"
#include "norva-notebooks/src/records.hpp"
#include "norva-notebooks/src/staged/staged_files.hpp"
#include "norva-processing/src/error.hpp"

namespace norva::notebooks {

namespace {

using processing::ProcessingError;

ProcessingHandle open_for(dispatch::Call& call) {
  auto p = json::parse_params<NotebookIdParams>(call.params);
  return open_processing_handle(bind_notebook_handle(call.kit, std::move(p.notebook_id)));
}

}  // namespace

std::vector<processing::FileSegments> prepare_whole_document_segments(ProcessingHandle& handle,
                                                                      platform::Env& env) {
  const std::vector<StagedFile> files = list_staged_files(handle);
  if (files.empty()) throw ProcessingError::no_staged_files();
  set_notebook_status(handle, "analyzing", env);
  std::vector<processing::FileSegments> entries;
  for (const StagedFile& file : files) {
    processing::FileSegments entry{.file_id = file.id, .file_name = file.file_name};
    entry.segments = list_staged_segments(handle, file.id);
    // Stored segments are kept, so a repeated call adds no second one. Structured data skips the
    // block and is returned with an empty list.
    if (entry.segments.empty() &&
        !processing::is_structured_data(file.file_name, file.mime_type,
                                        processing::BareName::WholeName)) {
      uint32_t pages = file.page_count.value_or(0);
      const bool pdf = file.mime_type == "application/pdf";
      if (pdf) {
        const std::optional<std::vector<uint8_t>> content =
            load_preferring_optimized(handle, file.id);
        // Without content the stored count decides: 2 or more ends the whole call, while 0 or 1
        // goes on to a confirmed segment.
        if (!content && pages >= 2) throw ProcessingError::missing_file_content(file.id);
        if (content) {
          // A PDF is counted as the automatic pass counts it; one that cannot be read (and has
          // no stored count) gets no document and is marked failed, as the pass marks it.
          std::vector<processing::FailedFile> failures;
          const std::optional<uint32_t> counted = staged_pdf_pages(file, *content, failures, env);
          if (!counted) {
            // Reading failures.back() relies on staged_pdf_pages adding an entry whenever it
            // returns no count.
            set_processing_status(handle, file.id, sdk::to_text(sdk::ProcessingStatus::Error),
                                  failures.back().error);
            entries.push_back(std::move(entry));
            continue;
          }
          pages = *counted;
        }
      }
      // Judged by the fresh count where there is one: a PDF stored with 1 page but counted at 3
      // becomes unconfirmed.
      const bool multi_page_pdf = pdf && pages >= 2;
      entry.segments.push_back(staged_file_record(file, !multi_page_pdf, pages, env));
      store_staged_segments(handle, entry.segments, env);
    }
    entries.push_back(std::move(entry));
  }
  set_notebook_status(handle, "analyzed", env);
  return entries;
}

std::string detect_segments_method(dispatch::Call& call) {
  ProcessingHandle handle = open_for(call);
  return dispatch::reply(prepare_whole_document_segments(handle, call.kit.env()));
}

std::string split_and_store_segments_method(dispatch::Call& call) {
  ProcessingHandle handle = open_for(call);
  return dispatch::reply(split_and_store_segments(handle, call.kit.env()));
}

std::string process_notebook_method(dispatch::Call& call) {
  ProcessingHandle handle = open_for(call);
  // The returned entries are dropped because the next two steps work from the store. Multi-page
  // PDFs are stored unconfirmed, hence the confirmation before the split.
  prepare_whole_document_segments(handle, call.kit.env());
  confirm_all_segments(handle);
  return dispatch::reply(split_and_store_segments(handle, call.kit.env()));
}

std::string is_ingesting_method(dispatch::Call& call) {
  auto p = json::parse_params<NotebookIdParams>(call.params);
  return dispatch::reply(is_ingesting(p.notebook_id));
}

}  // namespace norva::notebooks
