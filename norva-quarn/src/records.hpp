// The engine's records: what its operations take and return, and the JSON forms of those that
// travel to JavaScript as they are (document information, frames and their boxes, optimizer
// plans). The page profile records of document processing are built from PageSurvey elsewhere.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-json/src/record_fwd.hpp"
#include "norva-json/src/value.hpp"

namespace norva::quarn {

// How a damaged file was repaired before it could be read.
enum class RepairKind : uint8_t {
  None = 0,
  TrailingBytesTrimmed = 1,
  RebuiltByPdfium = 2,
  RebuiltByQpdf = 3,
};
// "trailing-bytes-trimmed", "rebuilt-by-pdfium", "rebuilt-by-qpdf", or none for None.
std::optional<std::string_view> repair_name(RepairKind kind) noexcept;

// The box of one page (JSON: FrameBox).
struct BoundingBox {
  std::string kind = "bounding_box";
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  std::string units = "pt";
  std::optional<uint32_t> page_index;
};

// One embedded image of a page: JPEG or JPEG 2000 bytes as stored, or a PNG made here.
struct PdfFrame {
  std::vector<uint8_t> buffer;
  std::string mime_type;
  uint32_t pixel_width = 0;
  uint32_t pixel_height = 0;
  BoundingBox bbox;  // the box of the page the image is on
  std::optional<std::vector<PdfFrame>> tiles;
};

// The document information of a file.
struct PdfInfo {
  uint32_t page_count = 0;
  std::optional<std::string> producer;
  std::optional<std::string> creator;
  std::optional<std::string> created_date;  // as stored: a PDF date string, not parsed
  bool is_encrypted = false;
  bool has_forms = false;
};

// The survey of one page.
struct PageSurvey {
  std::string content_type;  // "vector", "scanned" or "hybrid"
  std::string text;          // kept only with at least 30 non-whitespace characters
  std::vector<json::Value> signature_regions;
  std::optional<std::string> color_mode;  // "rgb" or "grayscale"
  std::optional<uint32_t> image_dpi;
  std::optional<float> signature_conf;
  uint32_t page_index = 0;
  uint32_t char_count = 0;
  uint32_t word_count = 0;
  uint32_t paragraph_count = 0;
  uint32_t image_count = 0;
  bool has_images = false;
};

// The survey of a whole file.
struct PdfSurvey {
  std::vector<PageSurvey> pages;
  std::optional<std::string> producer;
  std::optional<std::string> creator;
  std::optional<std::string> created_date;
  std::optional<std::string> dominant_content_type;  // shared type, "mixed", or none
  bool is_encrypted = false;
  bool has_forms = false;
  RepairKind repair = RepairKind::None;
};

// The optimizer's plan for one page (JSON: PageImagePlan).
struct PageImageAdjustment {
  uint32_t page_index = 0;
  std::string action;  // "skip" or "grayscale"
  std::string reason;
  std::optional<uint32_t> original_dpi;
  std::optional<uint32_t> target_dpi;
};

struct OptimizeReport {
  std::vector<PageImageAdjustment> plans;
  std::vector<uint8_t> output;  // the optimised file, or the unchanged input
  uint32_t original_size_bytes = 0;
  uint32_t optimized_size_bytes = 0;
  uint32_t reduction_percent = 0;
  uint32_t pages_optimized = 0;
  uint32_t pages_skipped = 0;
};

enum class ThumbnailFilter : uint8_t { Lanczos3, Triangle };
// "Lanczos3" or "Triangle".
std::string_view filter_name(ThumbnailFilter filter) noexcept;

struct ThumbnailOptions {
  std::optional<uint32_t> dpi;  // below 72 counts as 72
  uint32_t max_edge = 780;      // 0 counts as 1
  bool use_fallback_engine = false;
  ThumbnailFilter filter = ThumbnailFilter::Lanczos3;
  uint8_t jpeg_quality = 85;  // 1 to 100
  // render_thumbnails without PDFium: render with the fallback rasteriser (true), or fail with
  // the reason PDFium could not be bound (false, for a check of PDFium itself).
  bool fallback_without_pdfium = true;
};

struct PageThumbnail {
  uint32_t page_index = 0;
  std::vector<uint8_t> jpeg;  // 8-bit RGB
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t rasterize_ms = 0;
  uint32_t resize_ms = 0;
  uint32_t encode_ms = 0;
};

// Asked of each thumbnail as it is drawn, in request order: false stops the render there, that
// thumbnail left out of the result and no page after it drawn.
using ThumbnailGate = std::function<bool(const PageThumbnail&)>;

// JSON forms (compact, members in the order above for each table).
const json::RecordDesc& record_desc(const BoundingBox*);
const json::RecordDesc& record_desc(const PdfFrame*);
const json::RecordDesc& record_desc(const PdfInfo*);
const json::RecordDesc& record_desc(const PageImageAdjustment*);
// The report without its output bytes: originalSizeBytes, optimizedSizeBytes, reductionPercent,
// pagesOptimized, pagesSkipped, plans.
const json::RecordDesc& record_desc(const OptimizeReport*);

}  // namespace norva::quarn
