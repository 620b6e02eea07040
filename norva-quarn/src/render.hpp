// Pages as pictures: one page as a PNG at a chosen resolution, and lists of pages as small JPEG
// thumbnails.
//
// PDFium renders. Without PDFium, render_page returns the largest picture embedded in the page
// and render_thumbnails switches to the fallback rasteriser (poppler, through libvips), which
// callers may also ask for directly. render_page hands the page to a kept render worker and
// waits for it: the workers (at most one per hardware thread, started as needed and kept for
// the life of the process) keep the PDFium library bound and initialised and reuse the memory
// of their last page. render_thumbnails runs on the caller's thread; render_thumbnails_fallback
// renders on scoped threads, at most one per hardware thread, and joins them before it returns.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "norva-quarn/src/context.hpp"
#include "norva-quarn/src/document.hpp"
#include "norva-quarn/src/image.hpp"
#include "norva-quarn/src/pdfium.hpp"
#include "norva-quarn/src/records.hpp"

namespace norva::quarn {

// The fallback rasteriser's name in log lines and settings.
inline constexpr std::string_view kFallbackRasteriser = "poppler";

// Opens the file with PDFium as the reader reads it (`reader`, when the caller opened it): the
// reader's own copy of a file that qpdf rebuilt (PDFium finds no page that a wrong
// cross-reference entry hides), and a decrypted copy of a file that opens without a password
// (an empty owner password, which PDFium does not try). Process "PDF load failed" (PDFium's
// reason in a debug line).
PdfiumDocument open_with_pdfium(const PdfiumHandle& pdfium, ByteView pdf, const Document* reader,
                                FormFill forms, const Context& ctx);

// The page (0-based) as a PNG at `dpi` (200 when none, at least 72); none when the page has no
// picture in the embedded-picture fallback.
std::optional<std::vector<uint8_t>> render_page(ByteView pdf, uint32_t page_index,
                                                std::optional<uint32_t> dpi, const Context& ctx);

// Thumbnails of the requested pages (0-based), in request order; missing and failing pages are
// skipped. Falls back to render_thumbnails_fallback when PDFium cannot be bound, unless the
// options forbid it (then the binding's QuarnError passes on).
std::vector<PageThumbnail> render_thumbnails(ByteView pdf, const std::vector<uint32_t>& pages,
                                             const ThumbnailOptions& options, const Context& ctx,
                                             const ThumbnailGate& gate = {});

// The same with the fallback rasteriser only; the result is in ascending page order. With a
// gate the pages are drawn one after the other on one thread.
std::vector<PageThumbnail> render_thumbnails_fallback(ByteView pdf,
                                                      const std::vector<uint32_t>& pages,
                                                      const ThumbnailOptions& options,
                                                      const Context& ctx,
                                                      const ThumbnailGate& gate = {});

// Shrinks (with a dpi option, when the picture exceeds max_edge) and encodes one rendered page;
// none when the JPEG comes out empty. Process "thumbnail jpeg encode failed: {}".
std::optional<PageThumbnail> encode_thumbnail(const Pixels& picture, uint32_t page_index,
                                              const ThumbnailOptions& options,
                                              std::string_view engine, uint32_t rasterize_ms,
                                              const Context& ctx);

// Whole milliseconds of a duration, saturating at 4294967295.
uint32_t whole_ms(std::chrono::nanoseconds elapsed) noexcept;

}  // namespace norva::quarn
