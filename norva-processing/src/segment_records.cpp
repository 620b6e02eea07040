/*
 * Maps the records of segment detection to JSON and builds the values for files that are taken
 * whole or fail preparation. Each record_desc overload is picked by the pointer's type alone and
 * never reads its argument; its table is a function-local static, built on the first call, which
 * C++ makes thread-safe, and returned by reference ever after. The quoted keys are the JSON names,
 * so renaming a member leaves the format alone while changing a key alters it. The builders keep
 * no state and copy their text arguments, so their results do not depend on the caller's buffers.
 */
#include "norva-processing/src/segment_records.hpp"

#include <fmt/format.h>

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-platform/src/log_line.hpp"
#include "norva-processing/src/error.hpp"
#include "norva-processing/src/log_targets.hpp"

namespace norva::processing {

namespace {

using json::field;
// For optional members: a missing key reads as no value, and a member without a value writes no
// key. It serves the optional records usage and telemetry as well as optional texts.
constexpr json::FieldOptions kOmitWhenAbsent{.presence = json::Presence::DefaultNone,
                                             .omit_empty = true};
// For a list whose key may be missing and is not written when the list has no elements. The failed
// files of a plan use it; lists marked json::defaulted are written even when empty.
constexpr json::FieldOptions kOmitWhenEmpty{.presence = json::Presence::Defaulted,
                                            .omit_empty = true};

// Compares byte by byte and folds only A to Z, so the result does not depend on the locale. Bytes
// of non-ASCII characters must match exactly.
bool iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Upper and lower case ASCII letters lie 32 apart: 'C' is 67 and becomes 99, which is 'c'.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// The identity and page keys take no option here, unlike the page keys of StagedSegmentFields,
// which are defaulted. A new classification member has to be added to both structs, both tables
// and fields_of; otherwise it is lost when a segment is reduced to its stored content.
const json::RecordDesc& record_desc(const StagedSegment*) {
  using S = StagedSegment;
  static const NoDestructor<json::RecordDesc> d(json::record<S>(
      "StagedSegment", {
                           field<&S::id>("id"),
                           field<&S::file_id>("fileId"),
                           field<&S::file_name>("fileName"),
                           field<&S::start_page>("startPage"),
                           field<&S::end_page>("endPage"),
                           field<&S::printed_title>("printedTitle", kOmitWhenAbsent),
                           field<&S::document_type>("documentType", kOmitWhenAbsent),
                           field<&S::additional_types>("additionalTypes", json::defaulted),
                           field<&S::description>("description", kOmitWhenAbsent),
                           field<&S::keywords>("keywords", json::defaulted),
                           field<&S::category>("category", kOmitWhenAbsent),
                           field<&S::parties>("parties", json::defaulted),
                           field<&S::content_profile>("contentProfile", kOmitWhenAbsent),
                           field<&S::confirmed>("confirmed", json::defaulted),
                       }));
  return *d;
}

// Reads content that may have been stored earlier, which is why no key is mandatory. This makes
// renaming a key risky: the old key would be skipped as unknown and the new one would take its
// default, so the stored value would vanish without an error.
const json::RecordDesc& record_desc(const StagedSegmentFields*) {
  using F = StagedSegmentFields;
  static const NoDestructor<json::RecordDesc> d(json::record<F>(
      "StagedSegmentFields", {
                                 field<&F::start_page>("startPage", json::defaulted),
                                 field<&F::end_page>("endPage", json::defaulted),
                                 field<&F::printed_title>("printedTitle", kOmitWhenAbsent),
                                 field<&F::document_type>("documentType", kOmitWhenAbsent),
                                 field<&F::additional_types>("additionalTypes", json::defaulted),
                                 field<&F::description>("description", kOmitWhenAbsent),
                                 field<&F::keywords>("keywords", json::defaulted),
                                 field<&F::category>("category", kOmitWhenAbsent),
                                 field<&F::parties>("parties", json::defaulted),
                                 field<&F::content_profile>("contentProfile", kOmitWhenAbsent),
                                 field<&F::confirmed>("confirmed", json::defaulted),
                             }));
  return *d;
}

// Drops id, file_id and file_name and copies the rest, leaving the segment unchanged.
StagedSegmentFields fields_of(const StagedSegment& s) {
  // The values are matched to the members of StagedSegmentFields by position, so this order must
  // follow the struct's declaration. Neighbours often share a type, such as the two page numbers
  // or description and category among the optional texts, and a swap of those would compile
  // without complaint.
  return {s.start_page,       s.end_page,        s.printed_title, s.document_type,
          s.additional_types, s.description,     s.keywords,      s.category,
          s.parties,          s.content_profile, s.confirmed};
}

// Only the model name is defaulted: usage without it reads with an empty name, while the two
// counts take no option.
const json::RecordDesc& record_desc(const SegmentDetectionUsage*) {
  using U = SegmentDetectionUsage;
  static const NoDestructor<json::RecordDesc> d(
      json::record<U>("SegmentDetectionUsage", {
                                                   field<&U::input_tokens>("inputTokens"),
                                                   field<&U::output_tokens>("outputTokens"),
                                                   field<&U::model>("model", json::defaulted),
                                               }));
  return *d;
}

// The skipped reason is the one key that can be left out of the output. The remaining keys are
// written for skipped files too, with zeros and an empty chunk list where no chunk was run.
const json::RecordDesc& record_desc(const SegmentDetectionStats*) {
  using T = SegmentDetectionStats;
  static const NoDestructor<json::RecordDesc> d(json::record<T>(
      "SegmentDetectionStats", {
                                   field<&T::total_duration_ms>("totalDurationMs"),
                                   field<&T::chunk_count>("chunkCount"),
                                   field<&T::chunk_durations_ms>("chunkDurationsMs"),
                                   field<&T::total_input_tokens>("totalInputTokens"),
                                   field<&T::total_output_tokens>("totalOutputTokens"),
                                   field<&T::file_size_bytes>("fileSizeBytes"),
                                   field<&T::page_count>("pageCount"),
                                   field<&T::model>("model"),
                                   field<&T::skipped_reason>("skippedReason", kOmitWhenAbsent),
                               }));
  return *d;
}

// A result without usage or telemetry omits the key altogether, so a consumer must test for its
// presence and not expect zero counts.
const json::RecordDesc& record_desc(const FileSegments*) {
  using F = FileSegments;
  static const NoDestructor<json::RecordDesc> d(
      json::record<F>("FileSegments", {
                                          field<&F::file_id>("fileId"),
                                          field<&F::file_name>("fileName"),
                                          field<&F::segments>("segments"),
                                          field<&F::usage>("usage", kOmitWhenAbsent),
                                          field<&F::telemetry>("telemetry", kOmitWhenAbsent),
                                      }));
  return *d;
}

const json::RecordDesc& record_desc(const FailedFile*) {
  using F = FailedFile;
  static const NoDestructor<json::RecordDesc> d(
      json::record<F>("FailedFile", {
                                        field<&F::file_id>("fileId"),
                                        field<&F::file_name>("fileName"),
                                        field<&F::error>("error"),
                                    }));
  return *d;
}

const json::RecordDesc& record_desc(const PageText*) {
  static const NoDestructor<json::RecordDesc> d(
      json::record<PageText>("PageText", {
                                             field<&PageText::page_index>("pageIndex"),
                                             field<&PageText::text>("text"),
                                         }));
  return *d;
}

// The page range and page texts travel with the chunk's own PDF, so a job can be handled without
// the source file. The buffer is a plain string to this table; base64 is neither encoded nor
// decoded here.
const json::RecordDesc& record_desc(const SegmentChunkJob*) {
  using J = SegmentChunkJob;
  static const NoDestructor<json::RecordDesc> d(
      json::record<J>("SegmentChunkJob", {
                                             field<&J::file_id>("fileId"),
                                             field<&J::file_name>("fileName"),
                                             field<&J::chunk_index>("chunkIndex"),
                                             field<&J::total_chunks>("totalChunks"),
                                             field<&J::total_file_pages>("totalFilePages"),
                                             field<&J::global_start_page>("globalStartPage"),
                                             field<&J::global_end_page>("globalEndPage"),
                                             field<&J::file_size_bytes>("fileSizeBytes"),
                                             field<&J::buffer_base64>("bufferBase64"),
                                             field<&J::page_texts>("pageTexts"),
                                         }));
  return *d;
}

// The failed files are the only list that disappears when empty. The other three take no option,
// so a plan in which nothing needs the model still writes an empty list of chunk jobs.
const json::RecordDesc& record_desc(const SegmentDetectionPlan*) {
  using P = SegmentDetectionPlan;
  static const NoDestructor<json::RecordDesc> d(json::record<P>(
      "SegmentDetectionPlan", {
                                  field<&P::file_order>("fileOrder"),
                                  field<&P::completed_results>("completedResults"),
                                  field<&P::chunk_jobs>("chunkJobs"),
                                  field<&P::failed_files>("failedFiles", kOmitWhenEmpty),
                              }));
  return *d;
}

const json::RecordDesc& record_desc(const SegmentDetectionPrepareRequest*) {
  using R = SegmentDetectionPrepareRequest;
  static const NoDestructor<json::RecordDesc> d(json::record<R>(
      "SegmentDetectionPrepareRequest", {
                                            field<&R::chunk_pages>("chunkPages"),
                                            field<&R::overlap_pages>("overlapPages"),
                                            field<&R::model>("model"),
                                        }));
  return *d;
}

// The names stand in the order of the enumerators, Continuity first, and must stay spelled as in
// to_text.
const json::EnumDesc& enum_desc(const SeamMerge*) {
  static const NoDestructor<json::EnumDesc> d(
      json::enumeration("SeamMerge", {"continuity", "label-equality"}));
  return *d;
}

// Any value other than Continuity gives "label-equality", so a third enumerator would need its own
// case here as well as a name in enum_desc.
std::string_view to_text(SeamMerge merge) noexcept {
  return merge == SeamMerge::Continuity ? "continuity" : "label-equality";
}

// Here documentType and contentProfile take json::defaulted, whereas StagedSegment gives both
// kOmitWhenAbsent, so the two tables are not interchangeable despite their shared keys. The padded
// flag reads as false when missing, which makes an ordinary segment the default.
const json::RecordDesc& record_desc(const RawChunkSegment*) {
  using R = RawChunkSegment;
  static const NoDestructor<json::RecordDesc> d(json::record<R>(
      "RawChunkSegment", {
                             field<&R::start_page>("startPage"),
                             field<&R::end_page>("endPage"),
                             field<&R::printed_title>("printedTitle", kOmitWhenAbsent),
                             field<&R::document_type>("documentType", json::defaulted),
                             field<&R::additional_types>("additionalTypes", json::defaulted),
                             field<&R::description>("description", kOmitWhenAbsent),
                             field<&R::keywords>("keywords", json::defaulted),
                             field<&R::category>("category", kOmitWhenAbsent),
                             field<&R::parties>("parties", json::defaulted),
                             field<&R::content_profile>("contentProfile", json::defaulted),
                             field<&R::padded>("padded", json::defaulted),
                         }));
  return *d;
}

// The usage holds token counts without a model name; the name is given once, in the finalize
// request. A chunk without a segments key reads as one with no segments.
const json::RecordDesc& record_desc(const SegmentDetectionChunkResult*) {
  using C = SegmentDetectionChunkResult;
  static const NoDestructor<json::RecordDesc> d(json::record<C>(
      "SegmentDetectionChunkResult", {
                                         field<&C::global_start_page>("globalStartPage"),
                                         field<&C::global_end_page>("globalEndPage"),
                                         field<&C::duration_ms>("durationMs"),
                                         field<&C::usage>("usage"),
                                         field<&C::segments>("segments", json::defaulted),
                                     }));
  return *d;
}

// Both failed and chunks may be missing, which reads as a file that did not fail and has no chunk
// results.
const json::RecordDesc& record_desc(const SegmentDetectionFinalizeFile*) {
  using F = SegmentDetectionFinalizeFile;
  static const NoDestructor<json::RecordDesc> d(json::record<F>(
      "SegmentDetectionFinalizeFile", {
                                          field<&F::file_id>("fileId"),
                                          field<&F::file_name>("fileName"),
                                          field<&F::total_file_pages>("totalFilePages"),
                                          field<&F::file_size_bytes>("fileSizeBytes"),
                                          field<&F::total_duration_ms>("totalDurationMs"),
                                          field<&F::failed>("failed", json::defaulted),
                                          field<&F::chunks>("chunks", json::defaulted),
                                      }));
  return *d;
}

// A request that leaves out seamMerge gets Continuity, which is both the member's initial value
// and the enumerator with value zero.
const json::RecordDesc& record_desc(const SegmentDetectionFinalizeRequest*) {
  using R = SegmentDetectionFinalizeRequest;
  static const NoDestructor<json::RecordDesc> d(json::record<R>(
      "SegmentDetectionFinalizeRequest", {
                                             field<&R::model>("model"),
                                             field<&R::files>("files"),
                                             field<&R::seam_merge>("seamMerge", json::defaulted),
                                         }));
  return *d;
}

// The comparison is exact, so a type with parameters or capitals counts as an image. Both words
// returned are ones is_untyped_document_type treats as no real type.
std::string_view whole_file_kind(std::string_view mime_type) noexcept {
  return mime_type == "application/pdf" ? "document" : "image";
}

// Using the file name as description gives the segment a readable text although nothing has looked
// at its content. Each call draws a fresh id from env, so two calls for the same file yield two
// distinct segments.
StagedSegment new_staged_document_record(std::string_view file_id, std::string_view file_name,
                                         std::string_view kind, bool confirmed, uint32_t page_count,
                                         platform::Env& env) {
  StagedSegment s;
  s.id = env.new_uuid();
  s.file_id = std::string(file_id);
  s.file_name = std::string(file_name);
  s.document_type = std::string(kind);
  s.description = std::string(file_name);
  s.start_page = 0;
  // The last page is inclusive: 5 pages give 0 to 4. Without the test a count of 0 would wrap to
  // 4294967295, so it gives page 0, the same range as a one-page file.
  s.end_page = page_count == 0 ? 0 : page_count - 1;
  s.confirmed = confirmed;
  return s;
}

// Durations, chunk count and token counts keep their initial zeros and the list of chunk durations
// stays empty, which is correct because no chunk ran.
SegmentDetectionStats skipped_file_stats(std::string_view model, std::string_view reason,
                                         uint32_t page_count, uint64_t file_size) {
  SegmentDetectionStats stats;
  stats.model = std::string(model);
  stats.page_count = page_count;
  stats.file_size_bytes = file_size;
  stats.skipped_reason = std::string(reason);
  return stats;
}

// Records the failure and returns normally, so a caller can go on with its remaining files. The
// entry owns copies of the texts and outlives the error object.
void segment_prepare_failed(std::vector<FailedFile>& failures, std::string_view file_id,
                            std::string_view file_name, const ProcessingError& error) {
  platform::log_line(platform::LineLevel::Warn, kSegmentsTarget,
                     "[segment-prepare] cannot prepare {} for segmentation: {}", file_name,
                     error.what());
  failures.push_back({std::string(file_id), std::string(file_name), error.what()});
}

// Either signal is enough: a listed MIME type decides at once, whatever the name says, and the
// name is consulted only when the type is not listed.
bool is_structured_data(std::string_view name, std::string_view mime_type, BareName bare) noexcept {
  // These comparisons are case-sensitive and take no parameters, so "text/csv; charset=utf-8" does
  // not match and the name decides.
  if (mime_type == "text/csv" || mime_type == "text/xml" || mime_type == "application/xml" ||
      mime_type == "application/json")
    return true;
  const size_t dot = name.rfind('.');
  // A file called just "csv" stops here with NoExtension; with WholeName it goes on and is
  // recognised as CSV.
  if (dot == std::string_view::npos && bare == BareName::NoExtension) return false;
  // Only the part after the last dot counts: "report.CSV" gives "CSV" and matches, "data.csv.pdf"
  // gives "pdf" and does not. A name ending in a dot gives an empty extension, which matches
  // nothing.
  const std::string_view ext = dot == std::string_view::npos ? name : name.substr(dot + 1);
  return iequals(ext, "csv") || iequals(ext, "xml") || iequals(ext, "json");
}

}  // namespace norva::processing
