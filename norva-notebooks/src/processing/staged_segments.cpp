#include "norva-notebooks/src/processing/staged_segments.hpp"

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/text.hpp"
#include "norva-processing/src/error.hpp"
#include "norva-sqlite/src/clock.hpp"

namespace norva::notebooks {

namespace {
constexpr json::FieldOptions kOmitWhenAbsent{.presence = json::Presence::Optional,
                                             .omit_empty = true};

std::vector<uint8_t> bytes_of(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace

const json::RecordDesc& record_desc(const SegmentContent*) {
  static const NoDestructor<json::RecordDesc> d(json::record<SegmentContent>(
      "SegmentContent",
      {
          json::field<&SegmentContent::start_page>("startPage"),
          json::field<&SegmentContent::end_page>("endPage"),
          json::field<&SegmentContent::printed_title>("printedTitle", kOmitWhenAbsent),
          json::field<&SegmentContent::document_type>("documentType", kOmitWhenAbsent),
          json::field<&SegmentContent::additional_types>("additionalTypes", json::defaulted),
          json::field<&SegmentContent::description>("description", kOmitWhenAbsent),
          json::field<&SegmentContent::keywords>("keywords", json::defaulted),
          json::field<&SegmentContent::category>("category", kOmitWhenAbsent),
          json::field<&SegmentContent::parties>("parties", json::defaulted),
          json::field<&SegmentContent::content_profile>("contentProfile", kOmitWhenAbsent),
          json::field<&SegmentContent::confirmed>("confirmed", json::defaulted),
      }));
  return *d;
}

const json::RecordDesc& record_desc(const DocumentSegment*) {
  using D = DocumentSegment;
  static const NoDestructor<json::RecordDesc> d(json::record<D>(
      "DocumentSegment", {
                             json::field<&D::id>("id"),
                             json::field<&D::file_id>("fileId"),
                             json::field<&D::file_name>("fileName"),
                             json::field<&D::start_page>("startPage"),
                             json::field<&D::end_page>("endPage"),
                             json::field<&D::printed_title>("printedTitle", kOmitWhenAbsent),
                             json::field<&D::document_type>("documentType", kOmitWhenAbsent),
                             json::field<&D::additional_types>("additionalTypes", json::defaulted),
                             json::field<&D::description>("description", kOmitWhenAbsent),
                             json::field<&D::keywords>("keywords", json::defaulted),
                             json::field<&D::category>("category", kOmitWhenAbsent),
                             json::field<&D::parties>("parties", json::defaulted),
                             json::field<&D::content_profile>("contentProfile", kOmitWhenAbsent),
                             json::field<&D::confirmed>("confirmed", json::defaulted),
                         }));
  return *d;
}

std::vector<DocumentSegment> list_staged_segments(ProcessingHandle& handle,
                                                  std::optional<std::string_view> staged_file_id) {
  notebook_file::ArtifactFilter filter;
  filter.notebook_id = handle.notebook_id;
  filter.artifact_type = "staged-segment";
  if (staged_file_id) filter.parent_id = std::string(*staged_file_id);
  const std::vector<notebook_file::ArtifactRow> rows =
      processing_db_step([&] { return handle.notebook.query_artifacts(filter); });
  std::vector<DocumentSegment> segments;
  segments.reserve(rows.size());
  for (const notebook_file::ArtifactRow& row : rows) {
    SegmentContent content;
    const std::optional<std::vector<uint8_t>> stored =
        processing_db_step([&] { return handle.notebook.read_artifact_content(row.id); });
    if (stored) {
      try {
        content = json::parse_params<SegmentContent>(
            std::string_view(reinterpret_cast<const char*>(stored->data()), stored->size()));
      } catch (const json::Error&) {
        throw processing::ProcessingStoreError::json(std::current_exception());
      }
    }
    DocumentSegment segment{row.id, row.parent_id.value_or(""), ""};
    for (const notebook_file::ArtifactRefRow& ref :
         processing_db_step([&] { return handle.notebook.select_artifact_refs(row.id); })) {
      if (ref.ref_key == "name") {
        segment.file_name = ref.ref_value;
        break;
      }
    }
    segment.start_page = content.start_page;
    segment.end_page = content.end_page;
    segment.printed_title = std::move(content.printed_title);
    segment.document_type = std::move(content.document_type);
    segment.additional_types = std::move(content.additional_types);
    segment.description = std::move(content.description);
    segment.keywords = std::move(content.keywords);
    segment.category = std::move(content.category);
    segment.parties = std::move(content.parties);
    segment.content_profile = std::move(content.content_profile);
    segment.confirmed = content.confirmed;
    segments.push_back(std::move(segment));
  }
  return segments;
}

void store_staged_segments(ProcessingHandle& handle, const std::vector<StagedSegment>& segments,
                           platform::Env& env) {
  for (const StagedSegment& s : segments) {
    if (processing_db_step([&] { return handle.notebook.select_artifact(s.id); })) continue;
    SegmentContent content{s.start_page,       s.end_page,        s.printed_title, s.document_type,
                           s.additional_types, s.description,     s.keywords,      s.category,
                           s.parties,          s.content_profile, s.confirmed};
    std::string text = json::to_json(content);
    std::vector<notebook_file::NewArtifactRef> refs = {{"name", s.name, "string"}};
    if (s.document_type) refs.push_back({"documentType", *s.document_type, "string"});
    const notebook_file::ArtifactRow row = derived_artifact_row(
        handle, s.id, s.staged_file_id, "derived", "staged-segment", "application/json", env);
    store_new_artifact(handle, row, bytes_of(text), refs);
  }
}

void update_staged_segment(ProcessingHandle& handle, std::string_view segment_id,
                           const SegmentClassification& c) {
  std::optional<std::vector<uint8_t>> stored =
      processing_db_step([&] { return handle.notebook.read_artifact_content(segment_id); });
  if (!stored) return;
  SegmentContent content;
  try {
    content = json::parse_params<SegmentContent>(
        std::string_view(reinterpret_cast<const char*>(stored->data()), stored->size()));
  } catch (const json::Error&) {
    throw processing::ProcessingStoreError::json(std::current_exception());
  }
  content.document_type = c.document_type;
  auto take_trimmed = [](std::optional<std::string>& field,
                         const std::optional<std::string>& given) {
    if (!given) return;
    std::string_view trimmed = json::trim_unicode(*given);
    if (!trimmed.empty()) field = std::string(trimmed);
  };
  take_trimmed(content.printed_title, c.printed_title);
  take_trimmed(content.description, c.description);
  take_trimmed(content.category, c.category);
  if (!c.additional_types.empty()) content.additional_types = c.additional_types;
  if (!c.keywords.empty()) content.keywords = c.keywords;
  if (!c.parties.empty()) content.parties = c.parties;
  std::string text = json::to_json(content);
  processing_db_step([&] { handle.notebook.update_artifact_content(segment_id, bytes_of(text)); });
}

void set_notebook_status(ProcessingHandle& handle, std::string_view status,
                         std::optional<int64_t> processed_pages, platform::Env& env) {
  std::string now = sqlite::now_utc_millis(env);
  processing_db_step(
      [&] { handle.notebook.update_notebook_meta_status(status, processed_pages, now); });
}

}  // namespace norva::notebooks
