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

// The reply: the span's page images in page order, each written as it is read (a stored one) or
// drawn (a missing one), so that no second copy of them is held beside it and the reply is
// weighed exactly as it grows. The missing pages are drawn one after the other, and the first
// page that would take the reply past the limit is neither stored nor followed by another: the
// call is then refused, with the images drawn before it kept for documents.image. A document
// whose stored images cover it is answered without touching its PDF.
std::string page_images_reply(Call& call, ProcessingHandle& handle, const std::string& file_id,
                              const PageSpan& span) {
  const std::pair<uint32_t, uint32_t> range{span.first, span.last};
  const FilePageImageIndex images = index_file_page_images(handle, file_id, range);
  const bool complete = stored_images_serve(images, span);
  std::string text;
  json::Writer writer(text);
  writer.begin_array();
  // Whether the reply, closed after this image, stays within the limit.
  auto add = [&](uint32_t source, std::vector<uint8_t> bytes) {
    const PageImage image{source - span.first + 1, source, "image/jpeg", std::move(bytes)};
    json::kind_of<PageImage>().write(writer, &image);
    return text.size() + 1 <= kMaxPageImagesReplyBytes;
  };
  auto refuse = [&]() {
    refuse_long_reply(file_id, span, index_file_page_images(handle, file_id, range));
  };
  const std::vector<std::string> file{file_id};
  // Draws the missing pages first..last (cut to the file's pages), adding each as it is drawn.
  auto draw = [&](uint32_t first, uint32_t last) {
    bool refused = false;
    PageSelection selection{first, last};
    selection.accept = [&](uint32_t page, const std::vector<uint8_t>& jpeg) {
      refused = !add(page, jpeg);
      return !refused;
    };
    render_page_images(handle, file, processing::page_render_options(), {.env = call.kit.env()},
                       selection);
    if (refused) refuse();
  };
  uint64_t next = span.first;
  for (const auto& [source, ids] : images.pages) {
    if (!complete && source > next) draw(static_cast<uint32_t>(next), source - 1);
    std::optional<std::vector<uint8_t>> bytes = read_page_image(handle, ids);
    if (bytes && !add(source, std::move(*bytes))) refuse();
    next = uint64_t{source} + 1;
  }
  if (!complete && next <= span.last) draw(static_cast<uint32_t>(next), span.last);
  writer.end_array();
  return text;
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
  try {
    return page_images_reply(call, handle, *doc->file_id, *span);
  } catch (const dispatch::CallFailure&) {
    throw;
  } catch (...) {
    // The page images are the processing store's: its errors read as the processing family's.
    if (auto translated = translate_processing_errors(std::current_exception())) throw *translated;
    throw;
  }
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
