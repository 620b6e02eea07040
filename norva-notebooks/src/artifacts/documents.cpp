/*
 * Builds document records from artifact rows and their references on each request and keeps
 * nothing between calls. The staged PDF row is the starting point: its id yields the document id
 * and its references the page range and classification. The artifact stored under the document id,
 * when there is one, adds text, model and processing time. Listing builds the records first, then
 * narrows them by id, file and status, and cuts the page last, so offset and limit count matching
 * documents only.
 */
#include "norva-notebooks/src/artifacts/documents.hpp"

#include <algorithm>
#include <limits>

#include "norva-json/src/text.hpp"
#include "norva-notebooks/src/artifacts/facade.hpp"

namespace norva::notebooks {

namespace {

using notebook_file::ArtifactRow;
using notebook_file::NotebookDb;

// Joins a document id to its staged PDF's id: get_document for "a1" looks up "a1:pdf".
// document_id_of_pdf goes the other way, so the two must agree.
constexpr std::string_view kPdfSuffix = ":pdf";
constexpr std::string_view kDefaultModel = "quarn-text";

// Returns a copy, so a temporary map may be passed, as is done for "model" below. The fallback
// covers an absent key only; a stored empty text is returned as it is.
std::string first_or(const ArtifactRefMap& refs, const std::string& key,
                     std::string_view fallback) {
  const std::string* value = first_ref_value(refs, key);
  return value != nullptr ? *value : std::string(fallback);
}

std::vector<std::string> all_values(const ArtifactRefMap& refs, const std::string& key) {
  const auto found = refs.find(key);
  return found == refs.end() ? std::vector<std::string>{} : found->second;
}

// A page number: an optional "+", then decimal digits of a value that fits 32 bits unsigned.
std::optional<uint32_t> page_number(const ArtifactRefMap& refs, const std::string& key) {
  // The 32-bit maximum passed here is what makes the cast below lossless: "4294967295" is read,
  // "4294967296" gives none.
  const std::optional<uint64_t> number =
      unsigned_ref(refs, key, std::numeric_limits<uint32_t>::max());
  if (!number) return std::nullopt;
  return static_cast<uint32_t>(*number);
}

// The order of the tests is the rule: an explicit status wins even over an error text, and an
// error wins over a processing time. An empty error text counts as no error.
sdk::ProcessingStatus effective_status(const NotebookDocument& document) {
  if (document.processing_status) return *document.processing_status;
  if (document.processing_error && !document.processing_error->empty()) {
    return sdk::ProcessingStatus::Error;
  }
  if (!document.processed_at.empty()) return sdk::ProcessingStatus::Ready;
  return sdk::ProcessingStatus::Pending;
}

// Compares the times as text, which is chronological only while they share one fixed-width UTC
// format. Equal times keep their incoming order.
void sort_by_processed_at(std::vector<NotebookDocument>& documents) {
  std::stable_sort(documents.begin(), documents.end(),
                   [](const NotebookDocument& a, const NotebookDocument& b) {
                     return a.processed_at < b.processed_at;
                   });
}

}  // namespace

NotebookDocument build_notebook_document(NotebookDb& db, const ArtifactRow& staged_pdf) {
  NotebookDocument document;
  document.id = notebook_file::document_id_of_pdf(staged_pdf.id);
  const ArtifactRefMap refs = group_artifact_refs(db, staged_pdf.id);
  document.pdf_size_bytes = db.artifact_content_size(staged_pdf.id).value_or(0);
  document.processed_at = staged_pdf.created_at;
  document.model = std::string(kDefaultModel);
  // Without this artifact the values set above stand: the staged PDF's creation time, the default
  // model, and no text or page count from processing.
  if (const std::optional<ArtifactRow> text_artifact = db.select_artifact(document.id)) {
    document.processed_at = text_artifact->created_at;
    document.model = first_or(group_artifact_refs(db, document.id), "model", kDefaultModel);
    if (std::optional<std::vector<uint8_t>> content = db.read_artifact_content(document.id)) {
      std::string text(content->begin(), content->end());
      json::check_utf8(text);
      // Taken before the move on the next line, after which the string's contents are unspecified.
      document.doc_size_bytes = text.size();
      document.document_text = std::move(text);
    }
    notebook_file::ArtifactFilter pages;
    pages.artifact_type = "document-page";
    pages.parent_id = document.id;
    // The rows are fetched only to be counted, so the cost grows with the number of pages.
    document.pages_processed = db.query_artifacts(pages).size();
  }
  document.file_id = staged_pdf.parent_id;
  document.file_name = first_or(refs, "name", "");
  document.mime_type = staged_pdf.mime_type;
  document.page_count = page_number(refs, "pageCount");
  document.start_page = page_number(refs, "startPage");
  document.end_page = page_number(refs, "endPage");
  document.document_type = first_or(refs, "documentType", "");
  document.additional_types = all_values(refs, "additionalTypes");
  document.keywords = all_values(refs, "keywords");
  document.category = first_or(refs, "category", "");
  document.parties = all_values(refs, "parties");
  document.content_profile = first_or(refs, "contentProfile", "mixed");
  return document;
}

// Each row leads to further queries for references, size, text and pages, and the full text is
// loaded, so a listing costs far more than its one type query.
std::vector<NotebookDocument> list_staged_pdfs(NotebookDb& db, std::string_view notebook_id) {
  std::vector<NotebookDocument> documents;
  for (const ArtifactRow& row : query_artifacts_by_type(db, notebook_id, "staged-pdf")) {
    documents.push_back(build_notebook_document(db, row));
  }
  // Rows arrive by the PDF's creation time, but processed_at may come from the text artifact: a
  // PDF staged first and read last has to move to the end.
  sort_by_processed_at(documents);
  return documents;
}

std::optional<NotebookDocument> get_document(NotebookDb& db, std::string_view document_id) {
  const auto row = db.select_artifact(std::string(document_id) + std::string(kPdfSuffix));
  if (!row) return std::nullopt;
  return build_notebook_document(db, *row);
}

// An empty file_ids removes every document here. Reading an empty list as "no filter" is left to
// list_notebook_documents, which then skips the call.
std::vector<NotebookDocument> filter_documents_by_file(std::vector<NotebookDocument> documents,
                                                       const std::vector<std::string>& file_ids) {
  std::erase_if(documents, [&](const NotebookDocument& document) {
    return !document.file_id ||
           std::find(file_ids.begin(), file_ids.end(), *document.file_id) == file_ids.end();
  });
  return documents;
}

std::vector<NotebookDocument> filter_documents_by_status(std::vector<NotebookDocument> documents,
                                                         sdk::ProcessingStatus status) {
  std::erase_if(documents, [&](const NotebookDocument& document) {
    return effective_status(document) != status;
  });
  return documents;
}

std::vector<NotebookDocument> list_notebook_documents(const NotebookHandle& notebook,
                                                      const DocumentQuery& query) {
  NotebookDb db = resolve_notebook_ref(notebook);
  std::vector<NotebookDocument> documents = list_staged_pdfs(db, notebook.notebook_id);
  if (!query.ids.empty()) {
    std::erase_if(documents, [&](const NotebookDocument& document) {
      return std::find(query.ids.begin(), query.ids.end(), document.id) == query.ids.end();
    });
  }
  if (!query.file_ids.empty())
    documents = filter_documents_by_file(std::move(documents), query.file_ids);
  if (query.status) documents = filter_documents_by_status(std::move(documents), *query.status);
  sort_by_processed_at(documents);
  // Paging must follow the filters: offset 10 with limit 5 gives the 11th to 15th matching
  // document, not what remains of an unfiltered page.
  return apply_page(std::move(documents), query.page);
}

}  // namespace norva::notebooks
