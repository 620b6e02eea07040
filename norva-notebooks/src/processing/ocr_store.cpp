/*
 * Runs OCR over a notebook's documents and stores the results as artifacts. For each document the
 * step loads its refs and PDF, has the PDF transcribed, writes the document, its pages and a PDF
 * entry in one transaction, and then advances the page count in the notebook's status row. The
 * model call lies outside the transaction. Store failures are turned into MarkdownOcrError on the
 * way out, and a failure during the document loop puts the status row back before it is passed on.
 */
#include "norva-notebooks/src/processing/ocr_store.hpp"

#include <fmt/format.h>

#include <array>
#include <set>

#include "norva-json/src/error.hpp"
#include "norva-notebooks/src/processing/processing_handle.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/time_text.hpp"

namespace norva::notebooks {

namespace {

using notebook_file::ArtifactRow;
using notebook_file::ExistingArtifact;
using notebook_file::NewArtifact;
using notebook_file::NewArtifactRef;
using notebook_file::NotebookDb;
using processing::MarkdownOcrError;
using processing::OcrDocument;
using processing::OcrPage;

// Builds the row shared by the artifacts stored here; content and refs are added by the caller. A
// JSON failure while forming the inputs is converted on the spot, so that store_call, which lets
// MarkdownOcrError through, does not report it as a store failure.
ArtifactRow derived_row(std::string id, std::string_view notebook_id, std::string_view parent,
                        std::string_view type, std::string_view mime_type, platform::Env& env) {
  ArtifactRow row;
  row.id = std::move(id);
  row.notebook_id = std::string(notebook_id);
  row.provenance = "derived";
  row.artifact_type = std::string(type);
  row.mime_type = std::string(mime_type);
  row.parent_id = std::string(parent);
  try {
    row.inputs = inputs_of(parent);
  } catch (const json::Error&) {
    throw MarkdownOcrError::json(std::current_exception());
  }
  row.created_at = platform::format_utc_millis(env.now());
  return row;
}

// A view, not a copy: the text must outlive each use of the span.
std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Runs the body and hands back its result unchanged, void included. A MarkdownOcrError passes
// through as it is; other standard exceptions become the store kind.
template <class Body>
decltype(auto) store_call(Body&& body) {
  try {
    return body();
  } catch (const MarkdownOcrError&) {
    throw;
  } catch (const std::exception&) {
    throw MarkdownOcrError::store(std::current_exception());
  }
}

// The refs of the document's "{d}:pdf" artifact when the step makes it.
std::vector<NewArtifactRef> pdf_refs_of(std::string_view document_id,
                                        std::string_view document_name, size_t page_count,
                                        const OcrDocumentMetadata& metadata) {
  std::vector<NewArtifactRef> refs = {{"name", std::string(document_name), "string"},
                                      {"document_id", std::string(document_id), "string"},
                                      {"pageCount", std::to_string(page_count), "int"}};
  if (metadata.document_type) refs.push_back({"documentType", *metadata.document_type});
  if (metadata.category) refs.push_back({"category", *metadata.category});
  if (metadata.content_profile) refs.push_back({"contentProfile", *metadata.content_profile});
  // One ref per value under a repeated key: two keywords give two "keywords" refs, and an empty
  // list gives none.
  for (const std::string& k : metadata.keywords) refs.push_back({"keywords", k});
  for (const std::string& p : metadata.parties) refs.push_back({"parties", p});
  for (const std::string& t : metadata.additional_types) refs.push_back({"additionalTypes", t});
  return refs;
}

}  // namespace

void store_ocr_results(NotebookDb& db, std::string_view notebook_id, std::string_view document_id,
                       std::string_view parent_id, std::string_view document_name,
                       std::string_view content_type, const OcrDocument& document,
                       const OcrDocumentMetadata& metadata, platform::Env& env) {
  const std::string d(document_id);
  std::vector<std::string> page_json;
  page_json.reserve(document.pages.size());
  // The page texts are built before the transaction opens, so a failure here leaves the stored
  // document untouched. They live in this vector because the artifacts below only view their
  // bytes.
  for (const OcrPage& page : document.pages) page_json.push_back(processing::ocr_page_json(page));

  store_call([&] {
    db.write([&](NotebookDb& scope) {
      // The document and its pages, each row kept when stored, its content and refs replaced.
      std::vector<NewArtifactRef> refs = {{"model", document.model, "string"}};
      if (metadata.document_type)
        refs.push_back({"documentType", *metadata.document_type, "string"});
      std::vector<NewArtifact> artifacts;
      // The document goes in ahead of the pages, which name it as their parent.
      artifacts.push_back(
          {derived_row(d, notebook_id, parent_id, "ocr-document", "text/markdown", env),
           bytes_of(document.markdown), refs});
      std::vector<std::array<NewArtifactRef, 1>> page_refs;
      // Reserved in full before the loop, so that push_back never moves the arrays from which
      // earlier entries of `artifacts` were built.
      page_refs.reserve(document.pages.size());
      std::set<std::string> pages;
      for (size_t i = 0; i < document.pages.size(); ++i) {
        const OcrPage& page = document.pages[i];
        std::string id = fmt::format("{}:p{}", d, page.index);
        page_refs.push_back({NewArtifactRef{"pageIndex", std::to_string(page.index), "int"}});
        artifacts.push_back(
            {derived_row(id, notebook_id, d, "document-page", "application/json", env),
             bytes_of(page_json[i]), page_refs.back()});
        // The ids of this transcription, kept for the stale-page check below; `id` is moved only
        // after the row has taken its copy.
        pages.insert(std::move(id));
      }
      scope.insert_new_artifacts(artifacts, ExistingArtifact::Update);
      // Pages of an earlier transcription that this one no longer has.
      notebook_file::ArtifactFilter stale;
      stale.parent_id = d;
      stale.artifact_type = "document-page";
      for (const ArtifactRow& row : scope.query_artifacts(stale)) {
        // With pages 0 to 4 stored earlier and 0 to 2 in this transcription, p3 and p4 go, along
        // with whatever hangs below them. It shares the transaction with the insert, so the new
        // text is never committed beside leftover pages.
        if (!pages.contains(row.id)) scope.delete_artifact_subtree(row.id);
      }
      // The document's PDF artifact when it has none yet: an empty content with the refs.
      const std::vector<NewArtifactRef> pdf_refs =
          pdf_refs_of(d, document_name, document.pages.size(), metadata);
      // Keep is essential here: the content is empty, and with Update it would replace the bytes
      // of a PDF that is already stored.
      scope.insert_new_artifact(
          {derived_row(d + ":pdf", notebook_id, parent_id, "staged-pdf", content_type, env),
           std::span<const uint8_t>{}, pdf_refs},
          ExistingArtifact::Keep);
    });
  });
}

void process_notebook(NotebookDb& db, std::string_view notebook_id,
                      const std::vector<std::string>& document_ids,
                      const processing::OcrInference& inference, std::string_view model,
                      platform::Env& env) {
  // Must be read before the first set_status, which overwrites the row. It stays outside the try
  // block: if this read fails, nothing has changed yet.
  const std::optional<notebook_file::NotebookMetaRow> before =
      store_call([&] { return db.select_notebook_meta(); });
  auto set_status = [&](std::string_view status, std::optional<int64_t> pages) {
    store_call([&] {
      db.update_notebook_meta_status(status, pages, platform::format_utc_millis(env.now()));
    });
  };
  set_status("processing", std::nullopt);
  try {
    int64_t total = 0;
    for (const std::string& id : document_ids) {
      std::optional<notebook_file::DocumentView> view;
      std::optional<notebook_file::PdfView> pdf;
      try {
        view = db.load_document_with_pages(id);
        // The PDF is looked up only for a document that was found. Failures of either load get the
        // lookup kind, apart from the store kind used for writes.
        if (view) pdf = db.load_document_pdf(id);
      } catch (const std::exception& e) {
        throw MarkdownOcrError::document_lookup(e.what());
      }
      // A skipped document adds nothing to the count and does not fail the step; if all are
      // skipped, the status still ends as "completed" with 0 pages.
      if (!view || !pdf || pdf->bytes.empty()) continue;
      const OcrDocument document =
          processing::ocr_document(pdf->bytes, pdf->mime_type, inference, model);
      OcrDocumentMetadata metadata;
      metadata.additional_types = view->additional_types;
      metadata.keywords = view->keywords;
      // Empty texts are left unset, so that no ref with an empty value is written for them.
      if (!view->document_type.empty()) metadata.document_type = view->document_type;
      if (!view->category.empty()) metadata.category = view->category;
      if (!view->content_profile.empty()) metadata.content_profile = view->content_profile;
      store_ocr_results(db, notebook_id, id, "", view->name, pdf->mime_type, document, metadata,
                        env);
      // A running sum over documents: with 3 pages, then a skipped document, then 5 pages, the row
      // reads 3, then 8. It is raised only after the document's pages are stored.
      total += static_cast<int64_t>(document.pages.size());
      set_status("processing", total);
    }
    set_status("completed", total);
  } catch (...) {
    // The step's failure stands; the status row goes back to what it read before the step.
    if (before) {
      try {
        db.update_notebook_meta_status(before->status, before->processed_pages,
                                       platform::format_utc_millis(env.now()));
      } catch (const std::exception&) {
      }
    }
    // The inner handler has ended by now, so this rethrows the failure that stopped the step, not
    // one from restoring the status.
    throw;
  }
}

}  // namespace norva::notebooks
