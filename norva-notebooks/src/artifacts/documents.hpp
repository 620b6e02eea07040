// Documents: the page ranges that processing cut out of a notebook's uploaded files, seen from
// their artifacts. A document d is the staged PDF "d:pdf" (type "staged-pdf", its parent the
// uploaded file, its references page range and classification), perhaps the document
// artifact "d" (its content the document's text, its "model" reference the reader that made it)
// and the "document-page" artifacts below "d".
//
// Threads and errors as the artifacts facade (facade.hpp): store failures are Store, a document
// text that is not UTF-8 fails the whole call with Utf8.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "norva-notebook-file/src/db.hpp"
#include "norva-notebooks/src/artifacts/records.hpp"
#include "norva-notebooks/src/handles.hpp"

namespace norva::notebooks {

// The document of one staged PDF row.
NotebookDocument build_notebook_document(notebook_file::NotebookDb& db,
                                         const notebook_file::ArtifactRow& staged_pdf);
// Every staged PDF of the notebook id as a document, by processedAt (stable).
std::vector<NotebookDocument> list_staged_pdfs(notebook_file::NotebookDb& db,
                                               std::string_view notebook_id);
// The document with this id, or none when it has no staged PDF.
std::optional<NotebookDocument> get_document(notebook_file::NotebookDb& db,
                                             std::string_view document_id);
// The notebook's documents, filtered by ids, file ids and status, sorted by processedAt and
// paged.
std::vector<NotebookDocument> list_notebook_documents(const NotebookHandle& notebook,
                                                      const DocumentQuery& query);

// The documents whose file is one of `file_ids` (a document without file is dropped).
std::vector<NotebookDocument> filter_documents_by_file(std::vector<NotebookDocument> documents,
                                                       const std::vector<std::string>& file_ids);
// The documents whose effective status is `status`: their processing status when set, else
// "error" with a processing error, else "ready" once processed, else "pending".
std::vector<NotebookDocument> filter_documents_by_status(std::vector<NotebookDocument> documents,
                                                         sdk::ProcessingStatus status);

}  // namespace norva::notebooks
