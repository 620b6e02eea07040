// The records of the `artifacts` and `documents` families: their parameters, the artifact and
// document records they answer, and the written forms of typed content, file blobs and page
// images.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-json/src/record_fwd.hpp"
#include "norva-json/src/value.hpp"
#include "norva-notebooks/src/status.hpp"

namespace norva::notebooks {

// The paging part of a query: entries to skip, then at most `limit` of them.
struct Page {
  uint64_t offset = 0;
  std::optional<uint64_t> limit = std::nullopt;
};

// A raw reference: a key with a JSON value of any shape (null counts as a value).
struct RawArtifactRef {
  std::string ref_key;
  json::Value value;
};
// One reference to write on an artifact.
struct ArtifactRefWriteInput {
  std::string ref_key;
  std::string ref_value;
  std::string ref_type;
};
struct ArtifactRefValuesInput {
  std::string ref_key;
  std::vector<std::string> values;
  std::string ref_type;
};

// artifacts.setRawRefs
struct SetArtifactRawRefsParams {
  std::string notebook_id;
  std::string artifact_id;
  std::vector<RawArtifactRef> refs;
};
// artifacts.setRefValues
struct SetArtifactRefValuesParams {
  std::string notebook_id;
  std::string artifact_id;
  ArtifactRefValuesInput input;
};
// artifacts.appendRef (object form only)
struct AppendArtifactRefParams {
  std::string notebook_id;
  std::string artifact_id;
  ArtifactRefWriteInput ref;  // the other members
};
// artifacts.resolveUrl
struct ResolveArtifactUrlParams {
  std::string notebook_id;
  std::string url;
};

// artifacts.get, .text, .bytes, .delete, .refs; artifacts.bytes of callBytesJson and
// artifacts.updateContent of callJsonWithBytes
struct ArtifactIdParams {
  std::string notebook_id;
  std::string artifact_id;
};
// The filter of artifacts.query; every member may be left out.
struct ArtifactQuery {
  std::optional<std::string> notebook_id = std::nullopt;
  std::optional<sdk::ArtifactProvenance> provenance = std::nullopt;
  std::optional<std::string> type = std::nullopt;
  std::optional<std::string> parent_id = std::nullopt;
  std::optional<std::string> run_id = std::nullopt;
  std::optional<std::string> display = std::nullopt;
  Page page = {};
};
// artifacts.query
struct ArtifactQueryParams {
  std::string notebook_id;
  ArtifactQuery query;
};
// The artifact that artifacts.save stores.
struct SaveArtifactInput {
  std::optional<std::string> id;  // none: a new id
  sdk::ArtifactProvenance provenance = sdk::ArtifactProvenance::Source;
  std::string type = {};
  std::string mime_type = {};
  std::optional<std::string> schema_id = std::nullopt;
  std::optional<std::string> parent_id = std::nullopt;
  std::vector<std::string> inputs = {};
  std::optional<std::string> created_at = std::nullopt;  // none: now
  std::optional<std::vector<uint8_t>> content = std::nullopt;
  std::vector<ArtifactRefWriteInput> refs = {};
  std::optional<std::vector<RawArtifactRef>> raw_refs =
      std::nullopt;  // when present, `refs` is ignored
};
// A text of the parameters read where it stands: a view into the parameter text when the JSON
// string has no escape (a large base64 content is then decoded without a copy of it), else its
// own decoded copy. A view is valid as long as the parameter text it was read from.
class InPlaceText {
 public:
  InPlaceText() = default;
  static InPlaceText view(std::string_view text) noexcept;
  static InPlaceText copy(std::string_view text);

  std::string_view text() const noexcept { return owned_ ? std::string_view(copy_) : view_; }
  operator std::string_view() const noexcept { return text(); }

 private:
  bool owned_ = false;
  std::string copy_;
  std::string_view view_;
};

// artifacts.save; `content_base64`, when present, replaces `input.content`.
struct SaveArtifactParams {
  std::string notebook_id = {};
  SaveArtifactInput input;
  std::optional<InPlaceText> content_base64 = std::nullopt;
};
// artifacts.setRefs
struct SetArtifactRefsParams {
  std::string notebook_id;
  std::string artifact_id;
  std::vector<ArtifactRefWriteInput> refs;
};
// artifacts.appendRawRef
struct AppendArtifactRawRefParams {
  std::string notebook_id;
  std::string artifact_id;
  std::string ref_key;
  json::Value value;
};
// artifacts.updateContent through callJson
struct UpdateArtifactContentParams {
  std::string notebook_id;
  std::string artifact_id;
  std::vector<uint8_t> content;
};

// An artifact as the facade answers it.
struct ArtifactRecord {
  std::string id;
  std::string notebook_id;
  sdk::ArtifactProvenance provenance = sdk::ArtifactProvenance::Source;
  std::string type;
  std::string mime_type;
  std::optional<std::string> schema_id;
  std::optional<std::string> parent_id;
  std::vector<std::string> inputs;
  std::string created_at;
};
// An artifact's content with its MIME type (artifacts.resolveUrl of callJson).
struct TypedContent {
  std::string mime_type;
  std::vector<uint8_t> content;  // written as an array of numbers
};

// The filter of documents.query; every member may be left out.
struct DocumentQuery {
  std::vector<std::string> ids = {};
  std::vector<std::string> file_ids = {};
  std::optional<sdk::ProcessingStatus> status = std::nullopt;
  Page page = {};
};
// documents.query
struct DocumentQueryParams {
  std::string notebook_id;
  DocumentQuery query;
};
// documents.get
struct DocumentIdParams {
  std::string notebook_id;
  std::string document_id;
};

// A document cut out of an uploaded file (documents.list, .query, .get).
struct NotebookDocument {
  std::string id = {};
  std::optional<std::string> file_id = std::nullopt;
  std::string file_name = {};
  std::string mime_type = {};
  std::optional<uint32_t> page_count = std::nullopt;
  std::optional<uint32_t> start_page = std::nullopt;
  std::optional<uint32_t> end_page = std::nullopt;
  std::string model = {};
  std::optional<uint64_t> pages_processed = std::nullopt;
  std::optional<uint64_t> doc_size_bytes = std::nullopt;
  uint64_t pdf_size_bytes = 0;
  std::optional<std::string> document_text = std::nullopt;
  std::string document_type = {};
  std::vector<std::string> additional_types = {};
  std::vector<std::string> keywords = {};
  std::string category = {};
  std::vector<std::string> parties = {};
  std::string content_profile = {};
  std::string processed_at = {};
  std::optional<sdk::ProcessingStatus> processing_status = std::nullopt;
  std::optional<std::string> processing_error = std::nullopt;
};
// A staged file's content with its description.
struct FileBlob {
  std::vector<uint8_t> buffer = {};
  std::string file_name = {};
  std::string mime_type = {};
  uint64_t size_bytes = 0;
  std::optional<uint32_t> page_count = std::nullopt;
};
// The rendered image of one page.
struct PageImage {
  uint32_t page_number = 0;
  uint32_t source_page = 0;
  std::string mime_type;
  std::vector<uint8_t> buffer;
};

// documents.image: the artifact "{documentId}:{imageId}".
struct DocumentImageParams {
  std::string notebook_id;
  std::string document_id;
  std::string image_id;
};
// A stored image with its MIME type (documents.image).
struct BufferWithMime {
  std::vector<uint8_t> buffer;
  std::string mime_type;
};

const json::RecordDesc& record_desc(const Page*);
const json::RecordDesc& record_desc(const RawArtifactRef*);
const json::RecordDesc& record_desc(const ArtifactIdParams*);
const json::RecordDesc& record_desc(const ArtifactQuery*);
const json::RecordDesc& record_desc(const ArtifactQueryParams*);
const json::RecordDesc& record_desc(const SaveArtifactInput*);
const json::RecordDesc& record_desc(const SaveArtifactParams*);
const json::RecordDesc& record_desc(const SetArtifactRefsParams*);
const json::RecordDesc& record_desc(const AppendArtifactRawRefParams*);
const json::RecordDesc& record_desc(const UpdateArtifactContentParams*);
const json::RecordDesc& record_desc(const ArtifactRecord*);
const json::RecordDesc& record_desc(const TypedContent*);
const json::RecordDesc& record_desc(const DocumentQuery*);
const json::RecordDesc& record_desc(const DocumentQueryParams*);
const json::RecordDesc& record_desc(const DocumentIdParams*);
const json::RecordDesc& record_desc(const NotebookDocument*);
const json::RecordDesc& record_desc(const FileBlob*);
const json::RecordDesc& record_desc(const PageImage*);
const json::RecordDesc& record_desc(const DocumentImageParams*);
const json::RecordDesc& record_desc(const BufferWithMime*);
const json::RecordDesc& record_desc(const ArtifactRefWriteInput*);
const json::RecordDesc& record_desc(const ArtifactRefValuesInput*);
const json::RecordDesc& record_desc(const SetArtifactRawRefsParams*);
const json::RecordDesc& record_desc(const SetArtifactRefValuesParams*);
const json::RecordDesc& record_desc(const AppendArtifactRefParams*);
const json::RecordDesc& record_desc(const ResolveArtifactUrlParams*);

}  // namespace norva::notebooks
