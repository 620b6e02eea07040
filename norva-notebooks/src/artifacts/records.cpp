#include "norva-notebooks/src/artifacts/records.hpp"

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record_table.hpp"

namespace norva::notebooks {

using json::default_none;
using json::defaulted;
using json::field;
using json::optional;
using json::record;
using json::RecordDesc;

const RecordDesc& record_desc(const Page*) {
  static const norva::NoDestructor<RecordDesc> d(
      record<Page>("Page", {
                               field<&Page::offset>("offset", defaulted),
                               field<&Page::limit>("limit", default_none),
                           }));
  return *d;
}

const RecordDesc& record_desc(const ArtifactIdParams*) {
  static const norva::NoDestructor<RecordDesc> d(record<ArtifactIdParams>(
      "ArtifactIdParams", {
                              field<&ArtifactIdParams::notebook_id>("notebookId"),
                              field<&ArtifactIdParams::artifact_id>("artifactId"),
                          }));
  return *d;
}

const RecordDesc& record_desc(const ArtifactQuery*) {
  using Q = ArtifactQuery;
  static const norva::NoDestructor<RecordDesc> d(
      record<Q>("ArtifactQuery", {
                                     field<&Q::notebook_id>("notebookId", optional),
                                     field<&Q::provenance>("provenance", optional),
                                     field<&Q::type>("type", optional),
                                     field<&Q::parent_id>("parentId", optional),
                                     field<&Q::run_id>("runId", optional),
                                     field<&Q::display>("display", default_none),
                                     field<&Q::page>("page", defaulted),
                                 }));
  return *d;
}

const RecordDesc& record_desc(const ArtifactQueryParams*) {
  static const norva::NoDestructor<RecordDesc> d(record<ArtifactQueryParams>(
      "ArtifactQueryParams", {
                                 field<&ArtifactQueryParams::notebook_id>("notebookId"),
                                 field<&ArtifactQueryParams::query>("query"),
                             }));
  return *d;
}

const RecordDesc& record_desc(const SaveArtifactInput*) {
  using I = SaveArtifactInput;
  static const norva::NoDestructor<RecordDesc> d(
      record<I>("SaveArtifactInput", {
                                         field<&I::id>("id", default_none),
                                         field<&I::provenance>("provenance"),
                                         field<&I::type>("type"),
                                         field<&I::mime_type>("mimeType"),
                                         field<&I::schema_id>("schemaId", default_none),
                                         field<&I::parent_id>("parentId", default_none),
                                         field<&I::inputs>("inputs", defaulted),
                                         field<&I::created_at>("createdAt", default_none),
                                         field<&I::content>("content", default_none),
                                         field<&I::refs>("refs", defaulted),
                                         field<&I::raw_refs>("rawRefs", default_none),
                                     }));
  return *d;
}

InPlaceText InPlaceText::view(std::string_view text) noexcept {
  InPlaceText t;
  t.view_ = text;
  return t;
}

InPlaceText InPlaceText::copy(std::string_view text) {
  InPlaceText t;
  t.owned_ = true;
  t.copy_.assign(text);
  return t;
}

namespace {

// An optional text read in place (InPlaceText), and written and shown as a text is.
const json::Kind& kind_optional_in_place_text() {
  using Member = std::optional<InPlaceText>;
  static const json::Kind kind{
      [](json::Reader& r, void* out) {
        auto& member = *static_cast<Member*>(out);
        if (r.read_null_if_present()) {
          member.reset();
          return;
        }
        std::string scratch;
        const std::string_view text = r.read_string(scratch);
        const std::string_view input = r.source_text();
        const bool in_input =
            text.data() >= input.data() && text.data() + text.size() <= input.data() + input.size();
        member = in_input ? InPlaceText::view(text) : InPlaceText::copy(text);
      },
      [](json::Writer& w, const void* in) {
        const auto& member = *static_cast<const Member*>(in);
        if (member) {
          w.string_value(member->text());
        } else {
          w.null_value();
        }
      },
      [](std::string& out, const void* in) {
        const auto& member = *static_cast<const Member*>(in);
        const std::optional<std::string> text =
            member ? std::optional<std::string>(std::string(member->text())) : std::nullopt;
        json::kind_of<std::optional<std::string>>().debug(out, &text);
      },
      [](const void* in) { return !static_cast<const Member*>(in)->has_value(); },
  };
  return kind;
}

}  // namespace

const RecordDesc& record_desc(const SaveArtifactParams*) {
  static const norva::NoDestructor<RecordDesc> d(record<SaveArtifactParams>(
      "SaveArtifactParams", {
                                field<&SaveArtifactParams::notebook_id>("notebookId"),
                                field<&SaveArtifactParams::input>("input"),
                                field<&SaveArtifactParams::content_base64>(
                                    "contentBase64", default_none, &kind_optional_in_place_text()),
                            }));
  return *d;
}

const RecordDesc& record_desc(const SetArtifactRefsParams*) {
  static const norva::NoDestructor<RecordDesc> d(record<SetArtifactRefsParams>(
      "SetArtifactRefsParams", {
                                   field<&SetArtifactRefsParams::notebook_id>("notebookId"),
                                   field<&SetArtifactRefsParams::artifact_id>("artifactId"),
                                   field<&SetArtifactRefsParams::refs>("refs"),
                               }));
  return *d;
}

const RecordDesc& record_desc(const AppendArtifactRawRefParams*) {
  using P = AppendArtifactRawRefParams;
  static const norva::NoDestructor<RecordDesc> d(
      record<P>("AppendArtifactRawRefParams", {
                                                  field<&P::notebook_id>("notebookId"),
                                                  field<&P::artifact_id>("artifactId"),
                                                  field<&P::ref_key>("refKey"),
                                                  field<&P::value>("value"),
                                              }));
  return *d;
}

const RecordDesc& record_desc(const UpdateArtifactContentParams*) {
  using P = UpdateArtifactContentParams;
  static const norva::NoDestructor<RecordDesc> d(
      record<P>("UpdateArtifactContentParams", {
                                                   field<&P::notebook_id>("notebookId"),
                                                   field<&P::artifact_id>("artifactId"),
                                                   field<&P::content>("content"),
                                               }));
  return *d;
}

const RecordDesc& record_desc(const ArtifactRecord*) {
  using A = ArtifactRecord;
  static const norva::NoDestructor<RecordDesc> d(
      record<A>("ArtifactRecord", {
                                      field<&A::id>("id"),
                                      field<&A::notebook_id>("notebookId"),
                                      field<&A::provenance>("provenance"),
                                      field<&A::type>("type"),
                                      field<&A::mime_type>("mimeType"),
                                      field<&A::schema_id>("schemaId", optional),
                                      field<&A::parent_id>("parentId", optional),
                                      field<&A::inputs>("inputs"),
                                      field<&A::created_at>("createdAt"),
                                  }));
  return *d;
}

const RecordDesc& record_desc(const TypedContent*) {
  static const norva::NoDestructor<RecordDesc> d(
      record<TypedContent>("TypedContent", {
                                               field<&TypedContent::mime_type>("mimeType"),
                                               field<&TypedContent::content>("content"),
                                           }));
  return *d;
}

const RecordDesc& record_desc(const DocumentQuery*) {
  static const norva::NoDestructor<RecordDesc> d(record<DocumentQuery>(
      "DocumentQuery", {
                           field<&DocumentQuery::ids>("ids", defaulted),
                           field<&DocumentQuery::file_ids>("fileIds", defaulted),
                           field<&DocumentQuery::status>("status", json::optional),
                           field<&DocumentQuery::page>("page", defaulted),
                       }));
  return *d;
}

const RecordDesc& record_desc(const DocumentQueryParams*) {
  static const norva::NoDestructor<RecordDesc> d(record<DocumentQueryParams>(
      "DocumentQueryParams", {
                                 field<&DocumentQueryParams::notebook_id>("notebookId"),
                                 field<&DocumentQueryParams::query>("query"),
                             }));
  return *d;
}

const RecordDesc& record_desc(const DocumentIdParams*) {
  static const norva::NoDestructor<RecordDesc> d(record<DocumentIdParams>(
      "DocumentIdParams", {
                              field<&DocumentIdParams::notebook_id>("notebookId"),
                              field<&DocumentIdParams::document_id>("documentId"),
                          }));
  return *d;
}

const RecordDesc& record_desc(const NotebookDocument*) {
  using D = NotebookDocument;
  static const norva::NoDestructor<RecordDesc> d(
      record<D>("NotebookDocument", {
                                        field<&D::id>("id"),
                                        field<&D::file_id>("fileId", optional),
                                        field<&D::file_name>("fileName"),
                                        field<&D::mime_type>("mimeType"),
                                        field<&D::page_count>("pageCount", optional),
                                        field<&D::start_page>("startPage", optional),
                                        field<&D::end_page>("endPage", optional),
                                        field<&D::model>("model"),
                                        field<&D::pages_processed>("pagesProcessed", optional),
                                        field<&D::doc_size_bytes>("docSizeBytes", optional),
                                        field<&D::pdf_size_bytes>("pdfSizeBytes"),
                                        field<&D::document_text>("documentText", optional),
                                        field<&D::document_type>("documentType"),
                                        field<&D::additional_types>("additionalTypes"),
                                        field<&D::keywords>("keywords"),
                                        field<&D::category>("category"),
                                        field<&D::parties>("parties"),
                                        field<&D::content_profile>("contentProfile"),
                                        field<&D::processed_at>("processedAt"),
                                        field<&D::processing_status>("processingStatus", optional),
                                        field<&D::processing_error>("processingError", optional),
                                    }));
  return *d;
}

const RecordDesc& record_desc(const FileBlob*) {
  static const norva::NoDestructor<RecordDesc> d(
      record<FileBlob>("FileBlob", {
                                       field<&FileBlob::buffer>("buffer"),
                                       field<&FileBlob::file_name>("fileName"),
                                       field<&FileBlob::mime_type>("mimeType"),
                                       field<&FileBlob::size_bytes>("sizeBytes"),
                                       field<&FileBlob::page_count>("pageCount", optional),
                                   }));
  return *d;
}

const RecordDesc& record_desc(const PageImage*) {
  static const norva::NoDestructor<RecordDesc> d(
      record<PageImage>("PageImage", {
                                         field<&PageImage::page_number>("pageNumber"),
                                         field<&PageImage::source_page>("sourcePage"),
                                         field<&PageImage::mime_type>("mimeType"),
                                         field<&PageImage::buffer>("buffer"),
                                     }));
  return *d;
}

const RecordDesc& record_desc(const DocumentImageParams*) {
  using P = DocumentImageParams;
  static const norva::NoDestructor<RecordDesc> d(
      record<P>("DocumentImageParams", {
                                           field<&P::notebook_id>("notebookId"),
                                           field<&P::document_id>("documentId"),
                                           field<&P::image_id>("imageId"),
                                       }));
  return *d;
}

const RecordDesc& record_desc(const BufferWithMime*) {
  static const norva::NoDestructor<RecordDesc> d(
      record<BufferWithMime>("BufferWithMime", {
                                                   field<&BufferWithMime::buffer>("buffer"),
                                                   field<&BufferWithMime::mime_type>("mimeType"),
                                               }));
  return *d;
}

const RecordDesc& record_desc(const RawArtifactRef*) {
  static const norva::NoDestructor<RecordDesc> d(
      record<RawArtifactRef>("RawArtifactRef", {
                                                   field<&RawArtifactRef::ref_key>("refKey"),
                                                   field<&RawArtifactRef::value>("value"),
                                               }));
  return *d;
}

const RecordDesc& record_desc(const ArtifactRefWriteInput*) {
  static const norva::NoDestructor<RecordDesc> d(record<ArtifactRefWriteInput>(
      "ArtifactRefWriteInput", {
                                   field<&ArtifactRefWriteInput::ref_key>("refKey"),
                                   field<&ArtifactRefWriteInput::ref_value>("refValue"),
                                   field<&ArtifactRefWriteInput::ref_type>("refType"),
                               }));
  return *d;
}

const RecordDesc& record_desc(const ArtifactRefValuesInput*) {
  static const norva::NoDestructor<RecordDesc> d(record<ArtifactRefValuesInput>(
      "ArtifactRefValuesInput", {
                                    field<&ArtifactRefValuesInput::ref_key>("refKey"),
                                    field<&ArtifactRefValuesInput::values>("values"),
                                    field<&ArtifactRefValuesInput::ref_type>("refType"),
                                }));
  return *d;
}

const RecordDesc& record_desc(const SetArtifactRawRefsParams*) {
  static const norva::NoDestructor<RecordDesc> d(record<SetArtifactRawRefsParams>(
      "SetArtifactRawRefsParams", {
                                      field<&SetArtifactRawRefsParams::notebook_id>("notebookId"),
                                      field<&SetArtifactRawRefsParams::artifact_id>("artifactId"),
                                      field<&SetArtifactRawRefsParams::refs>("refs"),
                                  }));
  return *d;
}

const RecordDesc& record_desc(const SetArtifactRefValuesParams*) {
  static const norva::NoDestructor<RecordDesc> d(record<SetArtifactRefValuesParams>(
      "SetArtifactRefValuesParams",
      {
          field<&SetArtifactRefValuesParams::notebook_id>("notebookId"),
          field<&SetArtifactRefValuesParams::artifact_id>("artifactId"),
          field<&SetArtifactRefValuesParams::input>("input"),
      }));
  return *d;
}

const RecordDesc& record_desc(const AppendArtifactRefParams*) {
  static const norva::NoDestructor<RecordDesc> d(record<AppendArtifactRefParams>(
      "AppendArtifactRefParams", {
                                     field<&AppendArtifactRefParams::notebook_id>("notebookId"),
                                     field<&AppendArtifactRefParams::artifact_id>("artifactId"),
                                     field<&AppendArtifactRefParams::ref>("", json::flatten),
                                 }));
  return *d;
}

const RecordDesc& record_desc(const ResolveArtifactUrlParams*) {
  static const norva::NoDestructor<RecordDesc> d(record<ResolveArtifactUrlParams>(
      "ResolveArtifactUrlParams", {
                                      field<&ResolveArtifactUrlParams::notebook_id>("notebookId"),
                                      field<&ResolveArtifactUrlParams::url>("url"),
                                  }));
  return *d;
}

}  // namespace norva::notebooks
