#include "norva-notebooks/src/processing/staged_segments.hpp"

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/text.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/time_text.hpp"

namespace norva::notebooks {

namespace {
std::vector<uint8_t> bytes_of(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace

std::vector<StagedSegment> list_staged_segments(ProcessingHandle& handle,
                                                std::optional<std::string_view> staged_file_id) {
  notebook_file::ArtifactFilter filter;
  filter.notebook_id = handle.notebook_id;
  filter.artifact_type = "staged-segment";
  if (staged_file_id) filter.parent_id = std::string(*staged_file_id);
  return processing_db_step([&] {
    const std::vector<notebook_file::ArtifactRow> rows = handle.notebook.query_artifacts(filter);
    std::vector<StagedSegment> segments;
    segments.reserve(rows.size());
    for (const notebook_file::ArtifactRow& row : rows) {
      SegmentContent content;
      const std::optional<std::vector<uint8_t>> stored =
          handle.notebook.read_artifact_content(row.id);
      if (stored) content = read_segment_content(*stored);
      StagedSegment segment{row.id, row.parent_id.value_or(""), ""};
      for (const notebook_file::ArtifactRefRow& ref :
           handle.notebook.select_artifact_refs(row.id)) {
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
  });
}

void store_staged_segments(ProcessingHandle& handle, const std::vector<StagedSegment>& segments,
                           platform::Env& env) {
  for (const StagedSegment& s : segments) {
    if (processing_db_step([&] { return handle.notebook.select_artifact(s.id); })) continue;
    std::string text = json::to_json(processing::fields_of(s));
    std::vector<notebook_file::NewArtifactRef> refs = {{"name", s.file_name, "string"}};
    if (s.document_type) refs.push_back({"documentType", *s.document_type, "string"});
    const notebook_file::ArtifactRow row = derived_artifact_row(
        handle, s.id, s.file_id, "derived", "staged-segment", "application/json", env);
    store_new_artifact(handle, row, bytes_of(text), refs);
  }
}

void update_staged_segment(ProcessingHandle& handle, std::string_view segment_id,
                           const SegmentClassification& c) {
  processing_db_step([&] {
    std::optional<std::vector<uint8_t>> stored = handle.notebook.read_artifact_content(segment_id);
    if (!stored) return;
    SegmentContent content = read_segment_content(*stored);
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
    handle.notebook.update_artifact_content(segment_id, bytes_of(text));
  });
}

void set_notebook_status(ProcessingHandle& handle, std::string_view status, platform::Env& env,
                         std::optional<int64_t> processed_pages) {
  std::string now = platform::format_utc_millis(env.now());
  processing_db_step(
      [&] { handle.notebook.update_notebook_meta_status(status, processed_pages, now); });
}

}  // namespace norva::notebooks
