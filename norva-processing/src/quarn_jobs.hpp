// The PDF jobs: each runs one engine operation on a PDF job thread and waits for it.
//
// Each runner copies the caller's bytes into the job, so the caller's buffer may go as soon as
// the runner returns. A failure is ProcessingError PdfAdapter with the runner's action ("count
// pages", "render page", ...) and, as message, the engine error's display text; a job that ends
// with any other exception gives "quarn worker thread panicked: {}", and a job for which no
// thread can be had "failed to spawn thread". Any thread may call these; they block it.
//
// Every job runs on a PDF job thread, whichever thread calls: the callers are the addon's pools
// and plain threads, all of which may block, so no caller needs the job run on its own thread.
// The job threads are named threads ("norva-pdf-job") that run one job at a time: a job goes to
// an idle one, and when none is idle a new one starts, so no job ever waits for another. A few
// idle threads are kept for the next jobs (the rest end once their job is done), so a call costs
// no thread start and finds the memory its thread used before. The thumbnail job is the one that
// copies nothing: it holds a reference to the caller's shared bytes for as long as it runs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "norva-processing/src/file_profile.hpp"
#include "norva-quarn/src/context.hpp"
#include "norva-quarn/src/records.hpp"

namespace norva::processing {

using ByteView = std::span<const uint8_t>;

uint32_t run_page_count(ByteView pdf, const quarn::Context& ctx);
// The page as a PNG at `dpi` (200 when none), or none (see quarn::render_page).
std::optional<std::vector<uint8_t>> run_page_render(ByteView pdf, uint32_t page_index,
                                                    std::optional<uint32_t> dpi,
                                                    const quarn::Context& ctx);
std::vector<uint8_t> run_page_split(ByteView pdf, uint32_t first_index, uint32_t last_index,
                                    const quarn::Context& ctx);
FileProfile run_pdf_profile(ByteView pdf, const quarn::Context& ctx);
quarn::PdfInfo run_metadata_read(ByteView pdf, const quarn::Context& ctx);
std::vector<quarn::PdfFrame> run_frame_extraction(ByteView pdf, uint32_t page_index,
                                                  const quarn::Context& ctx);
using SharedBytes = std::shared_ptr<const std::vector<uint8_t>>;

// The page-image options every caller renders with: 150 dpi, longest edge 780 pixels, JPEG
// quality 85, the engine's default resampling; PDFium, or the fallback rasteriser
// (quarn::kFallbackRasteriser) when `fallback` is set.
quarn::ThumbnailOptions page_render_options(bool fallback = false);

// JPEG thumbnails of the pages (0-based) that rendered, "render thumbnails" on failure. Without
// options: page_render_options(). Options that select the fallback rasteriser render with it
// alone; otherwise PDFium renders (see quarn::render_thumbnails for when it falls back). A gate
// is asked of each thumbnail as it is drawn, on the job's thread, and may stop the render.
std::vector<quarn::PageThumbnail> run_thumbnail_render(
    SharedBytes pdf, std::vector<uint32_t> pages, std::optional<quarn::ThumbnailOptions> options,
    const quarn::Context& ctx, const quarn::ThumbnailGate& gate = {});

quarn::OptimizeReport run_pdf_optimize(ByteView pdf, const std::vector<PageProfile>& profiles,
                                       const quarn::Context& ctx);

}  // namespace norva::processing
