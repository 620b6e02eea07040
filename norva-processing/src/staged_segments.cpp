/*
 * Keeps staged segments as JSON artifacts in the notebook store. A segment is first written by
 * store_staged_segments under its own id, and update_staged_segment later reads that JSON back,
 * lays a classification over it and writes it again. SegmentContent is the stored form in both
 * directions, so its record table fixes the keys that the two share. Store calls run inside
 * store_step.
 */
#include "norva-processing/src/staged_segments.hpp"

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/text.hpp"
#include "norva-processing/src/error.hpp"
#include "norva-sqlite/src/clock.hpp"

namespace norva::processing {

namespace {
// For optional fields: the key may be missing when read, and is left out when there is no value to
// write.
constexpr json::FieldOptions kOmitWhenAbsent{.presence = json::Presence::Optional, .omit_empty = true};

std::vector<uint8_t> bytes_of(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

}  // namespace

const json::RecordDesc& record_desc(const SegmentContent*) {
  static const NoDestructor<json::RecordDesc> d(json::record<SegmentContent>("SegmentContent", {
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

void store_staged_segments(ProcessingHandle& handle, const std::vector<StagedSegment>& segments,
                           platform::Env& env) {
  for (const StagedSegment& s : segments) {
    // An id already stored is skipped, so repeating the call with the same segments neither
    // duplicates them nor overwrites later updates.
    if (store_step([&] { return handle.notebook.select_artifact(s.id); })) continue;
    // Positional initialisation: the values must follow the order in which SegmentContent declares
    // its members.
    SegmentContent content{s.start_page,  s.end_page, s.printed_title, s.document_type,
                           s.additional_types, s.description, s.keywords, s.category,
                           s.parties,     s.content_profile, s.confirmed};
    std::string text = json::to_json(content);
    std::vector<artifacts::NewArtifactRef> refs = {{"name", s.name, "string"}};
    // The type is also stored as a reference beside the content, but only when the segment has
    // one.
    if (s.document_type) refs.push_back({"documentType", *s.document_type, "string"});
    const artifacts::ArtifactRow row =
        derived_artifact_row(handle, s.id, s.staged_file_id, "derived", "staged-segment", "application/json", env);
    store_new_artifact(handle, row, bytes_of(text), refs);
  }
}

void update_staged_segment(ProcessingHandle& handle, std::string_view segment_id,
                           const SegmentClassification& c) {
  std::optional<std::vector<uint8_t>> stored =
      store_step([&] { return handle.notebook.read_artifact_content(segment_id); });
  // An unknown id is passed over silently; nothing is created for it.
  if (!stored) return;
  SegmentContent content;
  try {
    content = json::parse_params<SegmentContent>(std::string_view(reinterpret_cast<const char*>(stored->data()), stored->size()));
  } catch (const json::Error&) {
    // Stored text that doesn't parse is reported as a store error with the JSON error as its
    // cause, and the artifact stays unchanged.
    throw ProcessingStoreError::json(std::current_exception());
  }
  // The type is replaced unconditionally, while the fields below keep their stored value when the
  // classification brings nothing for them.
  content.document_type = c.document_type;
  auto take_trimmed = [](std::optional<std::string>& field, const std::optional<std::string>& given) {
    if (!given) return;
    std::string_view trimmed = json::trim_unicode(*given);
    // A given " Lease " is stored as "Lease"; one of spaces only leaves the old value in place.
    if (!trimmed.empty()) field = std::string(trimmed);
  };
  take_trimmed(content.printed_title, c.printed_title);
  take_trimmed(content.description, c.description);
  take_trimmed(content.category, c.category);
  // A list that isn't empty replaces the stored one as a whole, without merging; an empty list
  // can't clear it.
  if (!c.additional_types.empty()) content.additional_types = c.additional_types;
  if (!c.keywords.empty()) content.keywords = c.keywords;
  if (!c.parties.empty()) content.parties = c.parties;
  // The whole content is written back, so the page range, the content profile and the confirmed
  // flag survive just as they were read.
  std::string text = json::to_json(content);
  store_step([&] { handle.notebook.update_artifact_content(segment_id, bytes_of(text)); });
}

void set_notebook_status(ProcessingHandle& handle, std::string_view status, std::optional<int64_t> processed_pages,
                         platform::Env& env) {
  std::string now = sqlite::now_utc_millis(env);
  store_step([&] { handle.notebook.update_notebook_meta_status(status, processed_pages, now); });
}

}  // namespace norva::processing
