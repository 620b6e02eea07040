#include "norva-notebooks/src/artifacts/document_files.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>
#include <vector>

#include "norva-dispatch/src/facade_reply.hpp"
#include "norva-dispatch/src/replies.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-notebooks/src/artifacts/documents.hpp"
#include "norva-notebooks/src/artifacts/facade.hpp"
#include "norva-notebooks/src/errors.hpp"
#include "norva-notebooks/src/processing/page_image_render.hpp"
#include "norva-notebooks/src/records.hpp"
#include "norva-notebooks/src/staged/staged_files.hpp"
#include "norva-processing/src/quarn_jobs.hpp"

namespace norva::notebooks {

namespace {

using dispatch::Call;
using dispatch::reply;
using json::parse_params;

constexpr uint32_t kLastPage = 0xFFFFFFFFu;

// The pages of the staged file a document covers (1-based, inclusive) and how many images it
// should have (none when unknown).
struct PageSpan {
  uint32_t first = 1;
  uint32_t last = kLastPage;
  std::optional<uint32_t> expected;
};

// None when the document names only one end of its range.
std::optional<PageSpan> page_span(const NotebookDocument& doc) {
  if (doc.start_page.has_value() != doc.end_page.has_value()) return std::nullopt;
  PageSpan span;
  if (doc.start_page) {
    const uint32_t start = *doc.start_page;
    const uint32_t end = *doc.end_page;
    span.first = start + 1;
    span.last = end + 1;
    span.expected = end + 1 < start ? 0 : end - start + 1;
  } else {
    span.expected = doc.page_count;
  }
  return span;
}

// documents.pageImages answers at most this many bytes: the images of a longer document are
// asked for one page at a time (documents.image), as the refusal says.
constexpr size_t kMaxPageImagesReplyBytes = 64u << 20;

bool stored_images_serve(const FilePageImageIndex& images, const PageSpan& span) {
  if (images.found == 0) return false;
  return !span.expected || images.doc_pages.has_value() || images.pages.size() >= *span.expected;
}

}  // namespace

std::string documents_file(Call& call) {
  auto p = parse_params<DocumentIdParams>(call.params);
  notebook_file::NotebookDb db =
      resolve_notebook_ref(bind_notebook_handle(call.kit, p.notebook_id));
  std::optional<notebook_file::PdfView> pdf = db.load_document_pdf(p.document_id);
  if (!pdf) return reply(std::optional<FileBlob>());
  FileBlob blob;
  blob.buffer = std::move(pdf->bytes);
  blob.file_name = std::move(pdf->name);
  blob.mime_type = std::move(pdf->mime_type);
  blob.size_bytes = pdf->size;
  blob.page_count = pdf->page_count;
  return reply(std::optional<FileBlob>(std::move(blob)));
}

std::string documents_page_images(Call& call) {
  auto p = parse_params<DocumentIdParams>(call.params);
  ProcessingHandle handle = open_processing_handle(bind_notebook_handle(call.kit, p.notebook_id));
  const std::optional<NotebookDocument> doc = get_document(handle.notebook, p.document_id);
  if (!doc || !doc->file_id || doc->mime_type != "application/pdf") return "[]";
  const std::optional<PageSpan> span = page_span(*doc);
  if (!span) return "[]";
  const std::string& file_id = *doc->file_id;
  const std::pair<uint32_t, uint32_t> range{span->first, span->last};
  // The reply is written as the images are read, one at a time, so that no second copy of them
  // is held beside it.
  std::string text;
  try {
    FilePageImageIndex images = index_file_page_images(handle, file_id, range);
    if (!stored_images_serve(images, *span)) {
      render_page_images(handle, std::vector<std::string>{file_id},
                         processing::page_render_options(), {.env = call.kit.env()});
      images = index_file_page_images(handle, file_id, range);
    }
    json::Writer writer(text);
    writer.begin_array();
    for (const auto& [source, ids] : images.pages) {
      std::optional<std::vector<uint8_t>> bytes = read_page_image(handle, ids);
      if (!bytes) continue;
      const PageImage image{source - span->first + 1, source, "image/jpeg", std::move(*bytes)};
      json::kind_of<PageImage>().write(writer, &image);
      if (text.size() > kMaxPageImagesReplyBytes) {
        throw dispatch::CallFailure::message(fmt::format(
            "documents.pageImages: the images of this document's {} pages make a reply of more "
            "than {} bytes; ask for its pages one at a time with documents.image, documentId "
            "\"{}\" and imageId \"page-{:04}\" to \"page-{:04}\"",
            images.pages.size(), kMaxPageImagesReplyBytes, file_id, images.pages.begin()->first,
            images.pages.rbegin()->first));
      }
    }
    writer.end_array();
  } catch (const dispatch::CallFailure&) {
    throw;
  } catch (...) {
    // The page images are the processing store's: its errors read as the processing family's.
    if (auto translated = translate_processing_errors(std::current_exception())) throw *translated;
    throw;
  }
  return text;
}

std::string documents_image(Call& call) {
  auto p = parse_params<DocumentImageParams>(call.params);
  notebook_file::NotebookDb db =
      resolve_notebook_ref(bind_notebook_handle(call.kit, p.notebook_id));
  const std::string id = p.document_id + ":" + p.image_id;
  const std::optional<notebook_file::ArtifactRow> row = db.select_artifact(id);
  if (!row) return reply(std::optional<BufferWithMime>());
  std::optional<std::vector<uint8_t>> content = db.read_artifact_content(id);
  if (!content) return reply(std::optional<BufferWithMime>());
  return reply(std::optional<BufferWithMime>(BufferWithMime{std::move(*content), row->mime_type}));
}

}  // namespace norva::notebooks
