/*
 * Holds the text names of two enums and the field tables that tie the engine's record structs to
 * their JSON keys. The record_desc overloads are told apart by their pointer type alone; the
 * argument is an unnamed tag that is never read. Each table is a function-local static, built on
 * the first call and shared by later ones. The quoted names are what the JSON layer receives, so
 * renaming a C++ member leaves them unchanged, while editing a string changes the format.
 */
#include "norva-quarn/src/records.hpp"

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record_table.hpp"

namespace norva::quarn {

using json::field;
using json::record;
using json::RecordDesc;

// Gives no name for None, so callers can tell an untouched file from a repaired one without
// comparing strings.
std::optional<std::string_view> repair_name(RepairKind kind) noexcept {
  switch (kind) {
    case RepairKind::None: return std::nullopt;
    case RepairKind::TrailingBytesTrimmed: return "trailing-bytes-trimmed";
    case RepairKind::RebuiltByPdfium: return "rebuilt-by-pdfium";
    case RepairKind::RebuiltByQpdf: return "rebuilt-by-qpdf";
  }
  // Reached only by a value outside the enumerators. With no default case in the switch, compilers
  // can warn when a new kind lacks a name.
  return std::nullopt;
}

// Every value other than Triangle is named "Lanczos3", so a new filter needs its own case here.
std::string_view filter_name(ThumbnailFilter filter) noexcept {
  return filter == ThumbnailFilter::Triangle ? "Triangle" : "Lanczos3";
}

// The record is named "FrameBox", not after the C++ type.
const RecordDesc& record_desc(const BoundingBox*) {
  using B = BoundingBox;
  // Initialisation of a local static is thread-safe in C++, so concurrent first calls build the
  // table once, and the returned reference stays valid after the call.
  static const NoDestructor<RecordDesc> d(
      record<B>("FrameBox", {
                                field<&B::kind>("kind"),
                                field<&B::x>("x"),
                                field<&B::y>("y"),
                                field<&B::width>("width"),
                                field<&B::height>("height"),
                                field<&B::units>("units"),
                                field<&B::page_index>("pageIndex", json::optional_omitted),
                            }));
  return *d;
}

const RecordDesc& record_desc(const PdfFrame*) {
  using F = PdfFrame;
  // The key strings are camelCase versions of the member names and are written out by hand, so a
  // new member must be added here as well.
  static const NoDestructor<RecordDesc> d(
      record<F>("PdfFrame", {
                                field<&F::buffer>("buffer"),
                                field<&F::mime_type>("mimeType"),
                                field<&F::pixel_width>("pixelWidth"),
                                field<&F::pixel_height>("pixelHeight"),
                                field<&F::bbox>("bbox"),
                                field<&F::tiles>("tiles", json::optional_omitted),
                            }));
  return *d;
}

const RecordDesc& record_desc(const PdfInfo*) {
  using I = PdfInfo;
  static const NoDestructor<RecordDesc> d(
      record<I>("PdfInfo", {
                               field<&I::page_count>("pageCount"),
                               field<&I::producer>("producer", json::optional),
                               field<&I::creator>("creator", json::optional),
                               field<&I::created_date>("createdDate", json::optional),
                               field<&I::is_encrypted>("isEncrypted"),
                               field<&I::has_forms>("hasForms"),
                           }));
  return *d;
}

// Registered as "PageImagePlan"; the two dpi fields are optional, the page index, action and
// reason are not.
const RecordDesc& record_desc(const PageImageAdjustment*) {
  using P = PageImageAdjustment;
  static const NoDestructor<RecordDesc> d(
      record<P>("PageImagePlan", {
                                     field<&P::page_index>("pageIndex"),
                                     field<&P::action>("action"),
                                     field<&P::reason>("reason"),
                                     field<&P::original_dpi>("originalDpi", json::optional),
                                     field<&P::target_dpi>("targetDpi", json::optional),
                                 }));
  return *d;
}

const RecordDesc& record_desc(const OptimizeReport*) {
  using R = OptimizeReport;
  // The 1 in json::unlisted<1> matches the single member left out of the list, so the two should
  // change together.
  static const NoDestructor<RecordDesc> d(record<R>(
      "OptimizeReport",
      {
          field<&R::original_size_bytes>("originalSizeBytes"),
          field<&R::optimized_size_bytes>("optimizedSizeBytes"),
          field<&R::reduction_percent>("reductionPercent"),
          field<&R::pages_optimized>("pagesOptimized"),
          field<&R::pages_skipped>("pagesSkipped"),
          field<&R::plans>("plans"),
      },
      json::unlisted<1>));  // output: the file's bytes, handed over as a buffer beside this text
  return *d;
}

}  // namespace norva::quarn
