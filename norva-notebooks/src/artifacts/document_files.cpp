#include "norva-notebooks/src/artifacts/document_files.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>
#include <vector>

#include "norva-dispatch/src/error_translation.hpp"
#include "norva-dispatch/src/facade_reply.hpp"
#include "norva-dispatch/src/replies.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-notebooks/src/artifacts/documents.hpp"
#include "norva-notebooks/src/artifacts/facade.hpp"
#include "norva-notebooks/src/errors.hpp"
#include "norva-notebooks/src/processing/page_image_render.hpp"
#include "norva-notebooks/src/processing/page_images.hpp"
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

// How many pages of the file the span covers: cut to the file's page count when an image records
// it, else as many as the document has; none when neither is known.
std::optional<uint64_t> span_pages(const FilePageImageIndex& images, const PageSpan& span) {
  if (!images.doc_pages) return span.expected;
  const uint32_t last = std::min(span.last, *images.doc_pages);
  return last >= span.first ? uint64_t{last} - span.first + 1 : 0;
}

// Whether the stored images answer for the span: they cover each of its pages. A document whose
// page count is not known is answered with what there is.
bool stored_images_serve(const FilePageImageIndex& images, const PageSpan& span) {
  if (images.found == 0) return false;
  const std::optional<uint64_t> expected = span_pages(images, span);
  return !expected || images.pages.size() >= *expected;
}

// The JSON text of a page image of `bytes` bytes, about: its members, and a byte written as a
// number of one to three digits and a comma (3.57 characters for bytes spread evenly).
uint64_t image_reply_bytes(uint64_t bytes) { return 72 + bytes * 357 / 100; }

// The reply the span's images would make: the stored ones as they are, each missing page as the
// average of them. None while no page of the span has an image.
std::optional<uint64_t> estimated_reply_bytes(const FilePageImageIndex& images,
                                              const PageSpan& span) {
  if (images.pages.empty()) return std::nullopt;
  uint64_t stored = 0;
  for (const auto& [page, bytes] : images.bytes) stored += image_reply_bytes(bytes);
  const uint64_t pages = span_pages(images, span).value_or(images.pages.size());
  const uint64_t missing = pages > images.pages.size() ? pages - images.pages.size() : 0;
  return stored + missing * (stored / images.pages.size());
}

// The page number of an image id of the form "page-" and digits, or none.
std::optional<uint32_t> page_image_number(std::string_view image_id) {
  constexpr std::string_view kPrefix = "page-";
  if (!image_id.starts_with(kPrefix)) return std::nullopt;
  uint64_t number = 0;
  const std::string_view digits = image_id.substr(kPrefix.size());
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<uint64_t>(c - '0');
  }
  if (number == 0 || number > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<uint32_t>(number);
}

// Rendered first, as a sample of what the document's pages weigh.
constexpr size_t kSamplePages = 4;

[[noreturn]] void refuse_long_reply(const std::string& file_id, const PageSpan& span,
                                    const FilePageImageIndex& images) {
  const uint64_t pages =
      std::max<uint64_t>(1, span_pages(images, span).value_or(images.pages.size()));
  throw dispatch::CallFailure::message(fmt::format(
      "documents.pageImages: the images of this document's {} pages make a reply of more than {} "
      "bytes; ask for its pages one at a time with documents.image, documentId \"{}\" and imageId "
      "\"page-{:04}\" to \"page-{:04}\"",
      pages, kMaxPageImagesReplyBytes, file_id, span.first, span.first + pages - 1));
}

// The span's page images, the missing ones rendered: a few first, from which the reply is
// weighed, and the rest only when it stays within the cap.
FilePageImageIndex span_images(Call& call, ProcessingHandle& handle, const std::string& file_id,
                               const PageSpan& span) {
  const std::pair<uint32_t, uint32_t> range{span.first, span.last};
  FilePageImageIndex images = index_file_page_images(handle, file_id, range);
  if (stored_images_serve(images, span)) return images;
  const std::vector<std::string> file{file_id};
  const quarn::ThumbnailOptions options = processing::page_render_options();
  render_page_images(handle, file, options, {.env = call.kit.env()},
                     {span.first, span.last, kSamplePages});
  images = index_file_page_images(handle, file_id, range);
  if (stored_images_serve(images, span)) return images;
  const std::optional<uint64_t> estimate = estimated_reply_bytes(images, span);
  if (estimate && *estimate > kMaxPageImagesReplyBytes) refuse_long_reply(file_id, span, images);
  render_page_images(handle, file, options, {.env = call.kit.env()}, {span.first, span.last});
  return index_file_page_images(handle, file_id, range);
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
  // The reply is written as the images are read, one at a time, so that no second copy of them
  // is held beside it.
  std::string text;
  try {
    const FilePageImageIndex images = span_images(call, handle, file_id, *span);
    json::Writer writer(text);
    writer.begin_array();
    for (const auto& [source, ids] : images.pages) {
      std::optional<std::vector<uint8_t>> bytes = read_page_image(handle, ids);
      if (!bytes) continue;
      const PageImage image{source - span->first + 1, source, "image/jpeg", std::move(*bytes)};
      json::kind_of<PageImage>().write(writer, &image);
      if (text.size() > kMaxPageImagesReplyBytes) refuse_long_reply(file_id, *span, images);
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
  ProcessingHandle handle = open_processing_handle(bind_notebook_handle(call.kit, p.notebook_id));
  notebook_file::NotebookDb& db = handle.notebook;
  const std::string id = p.document_id + ":" + p.image_id;
  std::optional<notebook_file::ArtifactRow> row = db.select_artifact(id);
  // A page image of a staged PDF that was not drawn yet is drawn now (documents.pageImages sends
  // the pages of a long document here one at a time).
  const std::optional<uint32_t> page = page_image_number(p.image_id);
  if (!row && page && page_artifact_id(p.document_id, *page) == id) {
    dispatch::with_translated_errors(translate_processing_errors, [&] {
      render_page_images(handle, std::vector<std::string>{p.document_id},
                         processing::page_render_options(), {.env = call.kit.env()},
                         {*page, *page});
    });
    row = db.select_artifact(id);
  }
  if (!row) return reply(std::optional<BufferWithMime>());
  std::optional<std::vector<uint8_t>> content = db.read_artifact_content(id);
  if (!content) return reply(std::optional<BufferWithMime>());
  return reply(std::optional<BufferWithMime>(BufferWithMime{std::move(*content), row->mime_type}));
}

}  // namespace norva::notebooks
