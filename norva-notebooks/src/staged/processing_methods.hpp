// The `processing` methods over pending files and page counts:
// - processing.preparePendingFiles {notebookId}: profiles and optimises the notebook's pending
//   staged PDFs (pending_files.hpp) and answers null. Failures by area: "processing error: {}",
//   "notebook store error: {}", "processing store error: {}", "JSON error: {}".
// - processing.pdfPageCount {contentBase64}: {"pageCount": n} for content that begins "%PDF" and
//   whose pages the engine counts (at least one), else {"pageCount": null}; counted on the
//   blocking pool. Bad base64 is InvalidParams "processing.pdfPageCount: base64 decode failed: {}".
//
// Handlers of the processing family (staged/family.hpp).
#pragma once

#include <string>

#include "norva-dispatch/src/family.hpp"

namespace norva::notebooks {

std::string processing_prepare_pending_files(dispatch::Call& call);
std::string processing_pdf_page_count(dispatch::Call& call);

}  // namespace norva::notebooks
