/*
 * Sends a PDF held in the program through the thumbnail job with the shared page-image options,
 * and turns the outcome into text: none for a pass, a sentence for a failure.
 */
#include "norva-processing/src/renderer_probe.hpp"

#include <fmt/format.h>

#include <memory>
#include <vector>

#include "norva-processing/src/error.hpp"
#include "norva-processing/src/quarn_jobs.hpp"
#include "norva-quarn/src/render.hpp"

namespace norva::processing {

namespace {

// The xref offsets are byte positions in this text, so an edit ahead of them shifts them: the
// first three lines take 9 + 6 + 12 = 27 bytes, where object 1 starts. The stream length is 9 + 15
// + 2 = 26.
constexpr char kProbePdf[] =
    "%PDF-1.4\n"
    "%\342\343\317\323\n"
    "%probe-page\n"
    "1 0 obj\n"
    "<< /Type /Catalog /Pages 2 0 R >>\n"
    "endobj\n"
    "2 0 obj\n"
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>\n"
    "endobj\n"
    "3 0 obj\n"
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 72] /Contents 4 0 R >>\n"
    "endobj\n"
    "4 0 obj\n"
    "<< /Length 26 >>\n"
    "stream\n"
    "0 0 1 rg\n"
    "10 10 52 52 re\n"
    "f\n"
    "endstream\n"
    "endobj\n"
    "xref\n"
    "0 5\n"
    "0000000000 65535 f \n"
    "0000000027 00000 n \n"
    "0000000076 00000 n \n"
    "0000000133 00000 n \n"
    "0000000218 00000 n \n"
    "trailer\n"
    "<< /Size 5 /Root 1 0 R >>\n"
    "startxref\n"
    "293\n"
    "%%EOF\n";

}  // namespace

// Leaves out the literal's closing NUL, which is not part of the PDF.
std::string_view probe_pdf() { return {kProbePdf, sizeof(kProbePdf) - 1}; }

std::optional<std::string> probe_pdf_renderer(bool fallback, const quarn::Context& ctx) {
  const std::string_view name = fallback ? quarn::kFallbackRasteriser : "pdfium";
  const std::string_view text = probe_pdf();
  auto bytes = std::make_shared<const std::vector<uint8_t>>(text.begin(), text.end());
  quarn::ThumbnailOptions options = page_render_options(fallback);
  options.fallback_without_pdfium = false;
  std::vector<quarn::PageThumbnail> thumbs;
  try {
    thumbs = run_thumbnail_render(std::move(bytes), {0}, options, ctx);
  } catch (const ProcessingError& e) {
    return fmt::format("the {} rasterizer failed: {}", name, e.what());
  }
  // The job returns only the pages that rendered, so a failed page can show as an empty list
  // without an exception.
  if (thumbs.empty())
    return fmt::format("the {} rasterizer returned no image for a known-good one-page PDF", name);
  return std::nullopt;
}

}  // namespace norva::processing
