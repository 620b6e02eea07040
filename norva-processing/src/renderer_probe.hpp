// Whether a page rasteriser works on this host: one known-good page rendered through the
// thumbnail job. Blocks the calling thread while it renders; any thread may call it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "norva-quarn/src/context.hpp"

namespace norva::processing {

// The probe document: a one-page PDF 1.4 of 456 bytes, a 72 x 72 pt page filled by a blue
// 52 x 52 pt square at (10, 10).
std::string_view probe_pdf();

// None when the rasteriser (PDFium, or the fallback rasteriser when `fallback` is set) renders
// the probe page; else "the {name} rasterizer failed: {error}" or "the {name} rasterizer returned
// no image for a known-good one-page PDF". A PDFium probe checks PDFium alone: it never passes
// because the fallback rasteriser stood in for a PDFium that could not be bound.
std::optional<std::string> probe_pdf_renderer(bool fallback, const quarn::Context& ctx);

}  // namespace norva::processing
