/*
 * Both functions throw std::logic_error at once, before they use the notebook or another argument,
 * so a caller gets an exception and nothing is stored.
 */
#include "norva-processing/src/ocr_store.hpp"

#include <stdexcept>

namespace norva::processing {

void store_ocr_results(notebook_file::NotebookDb&, std::string_view, std::string_view,
                       std::string_view, std::string_view, std::string_view, const OcrDocument&,
                       const OcrDocumentMetadata&, platform::Env&) {
  throw std::logic_error("not built");
}

void process_notebook(notebook_file::NotebookDb&, std::string_view, const std::vector<std::string>&,
                      const OcrInference&, std::string_view, platform::Env&) {
  throw std::logic_error("not built");
}

}  // namespace norva::processing
