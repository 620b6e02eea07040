/*
 * Ties the members of the staged-file and page-count structs to their JSON keys, one descriptor
 * for each struct. The pointer parameter of record_desc is unnamed and never read; its type alone
 * selects the overload. Each descriptor is a function-local static, built on the first call and
 * then shared by reference, so concurrent first calls are settled by the language. A key renamed
 * here changes the wire format, while a member can be renamed freely if its field entry follows.
 */
#include "norva-notebooks/src/staged/records.hpp"

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record_table.hpp"

namespace norva::notebooks {

using json::default_none;
using json::defaulted;
using json::field;
using json::optional;
using json::record;
using json::RecordDesc;

const RecordDesc& record_desc(const StagedFile*) {
  using F = StagedFile;
  // The keys marked optional are exactly the std::optional members. A file without a profile, for
  // instance, has no dominantContentType or pdfProducer to report.
  static const norva::NoDestructor<RecordDesc> d(record<F>(
      "StagedFile", {
                        field<&F::id>("id"),
                        field<&F::notebook_id>("notebookId"),
                        field<&F::file_name>("fileName"),
                        field<&F::mime_type>("mimeType"),
                        field<&F::size_bytes>("sizeBytes"),
                        field<&F::page_count>("pageCount", optional),
                        field<&F::added_at>("addedAt"),
                        field<&F::content_hash>("contentHash"),
                        field<&F::processing_status>("processingStatus", optional),
                        field<&F::processing_error>("processingError", optional),
                        field<&F::dominant_content_type>("dominantContentType", optional),
                        field<&F::pdf_producer>("pdfProducer", optional),
                        field<&F::original_size_bytes>("originalSizeBytes", optional),
                        field<&F::optimization_reduction_pct>("optimizationReductionPct", optional),
                    }));
  return *d;
}

const RecordDesc& record_desc(const PdfPageCountParams*) {
  // The key carries plain text as far as this table is concerned; processing_pdf_page_count
  // decodes it afterwards and reports malformed base64 itself.
  static const norva::NoDestructor<RecordDesc> d(record<PdfPageCountParams>(
      "PdfPageCountParams", {field<&PdfPageCountParams::content_base64>("contentBase64")}));
  return *d;
}

const RecordDesc& record_desc(const PdfPageCount*) {
  // A null pageCount covers content that is no PDF, a PDF the engine fails on and a count of 0;
  // the reply does not tell them apart.
  static const norva::NoDestructor<RecordDesc> d(record<PdfPageCount>(
      "PdfPageCount", {field<&PdfPageCount::page_count>("pageCount", optional)}));
  return *d;
}

const RecordDesc& record_desc(const StagedFileIdParams*) {
  // Both ids are needed because a file is looked up inside one notebook. An unknown fileId is no
  // error for either user of this record: get finds nothing and delete succeeds.
  static const norva::NoDestructor<RecordDesc> d(record<StagedFileIdParams>(
      "StagedFileIdParams", {
                                field<&StagedFileIdParams::notebook_id>("notebookId"),
                                field<&StagedFileIdParams::file_id>("fileId"),
                            }));
  return *d;
}

const RecordDesc& record_desc(const CreateStagedFileParams*) {
  using P = CreateStagedFileParams;
  // Both content keys are optional, so a request with neither passes this table; that one of them
  // is needed through callJson is a rule of the method, not of the record.
  static const norva::NoDestructor<RecordDesc> d(
      record<P>("CreateStagedFileParams", {
                                              field<&P::notebook_id>("notebookId"),
                                              field<&P::file_name>("fileName"),
                                              field<&P::mime_type>("mimeType"),
                                              field<&P::content_path>("contentPath", optional),
                                              field<&P::content_base64>("contentBase64", optional),
                                              field<&P::page_count>("pageCount", optional),
                                          }));
  return *d;
}

const RecordDesc& record_desc(const ReplaceContentParams*) {
  using P = ReplaceContentParams;
  // Leaving out pageCount does not keep the old count: replace_staged_content then writes an empty
  // list for that reference, which removes it. Here contentBase64 is not optional, as there is no
  // path to read from instead.
  static const norva::NoDestructor<RecordDesc> d(
      record<P>("ReplaceContentParams", {
                                            field<&P::notebook_id>("notebookId"),
                                            field<&P::file_id>("fileId"),
                                            field<&P::content_base64>("contentBase64"),
                                            field<&P::page_count>("pageCount", default_none),
                                        }));
  return *d;
}

const RecordDesc& record_desc(const UpdateStagedFileStatusParams*) {
  using P = UpdateStagedFileStatusParams;
  // Without an error the stored processing_error becomes empty, so moving a failed file back to
  // pending also clears its old message.
  static const norva::NoDestructor<RecordDesc> d(
      record<P>("UpdateStagedFileStatusParams", {
                                                    field<&P::notebook_id>("notebookId"),
                                                    field<&P::file_id>("fileId"),
                                                    field<&P::status>("status"),
                                                    field<&P::error>("error", optional),
                                                }));
  return *d;
}

}  // namespace norva::notebooks
