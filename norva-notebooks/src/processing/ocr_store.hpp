// The OCR step of a notebook: each document's PDF transcribed to Markdown (markdown_ocr.hpp) and
// stored as an "ocr-document" artifact D (the Markdown, refs "model" and "documentType") with
// one "document-page" artifact D:p{index} per page (the page JSON, ref "pageIndex"), while the
// notebook's status row reads "processing" with the pages done so far, then "completed".
//
// A document transcribed again replaces what was stored for it: its content, its refs and its
// pages (pages beyond the new count are removed), all in one transaction. A failure puts the
// notebook's status row back as it was before the step.
//
// Runs on the caller's thread, one document after another; the model calls run on worker
// threads of their own. Throws processing::MarkdownOcrError.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-notebook-file/src/db.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-processing/src/markdown_ocr.hpp"

namespace norva::notebooks {

// What the step knows of a document beside its pages, read from the document's refs.
struct OcrDocumentMetadata {
  std::vector<std::string> additional_types;
  std::vector<std::string> keywords;
  std::vector<std::string> parties;
  std::optional<std::string> document_type;
  std::optional<std::string> category;
  std::optional<std::string> content_profile;
};

void store_ocr_results(notebook_file::NotebookDb& db, std::string_view notebook_id,
                       std::string_view document_id, std::string_view parent_id,
                       std::string_view document_name, std::string_view content_type,
                       const processing::OcrDocument& document, const OcrDocumentMetadata& metadata,
                       platform::Env& env);

// Transcribes the documents in order; an id without a D:pdf artifact or without PDF content is
// skipped.
void process_notebook(notebook_file::NotebookDb& db, std::string_view notebook_id,
                      const std::vector<std::string>& document_ids,
                      const processing::OcrInference& inference, std::string_view model,
                      platform::Env& env);

}  // namespace norva::notebooks
