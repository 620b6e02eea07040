/*
 * Folds the chunks, in the order given, into one growing list, acc. For each chunk, decide()
 * compares the last segment of acc with the chunk's first one, and its answer either changes acc
 * or absorbs that first segment. A shared loop then appends the rest, each starting after the last
 * page covered. previous_end carries the earlier chunk's end into the next decision. A final pass
 * moves the result into StagedSegment records.
 */
#include "norva-processing/src/segment_seams.hpp"

#include <algorithm>

namespace norva::processing {

namespace {

uint32_t span_of(const RawChunkSegment& s) {
  // The distance between the pages, not their count: pages 3 to 7 give 4, a single page gives 0. A
  // reversed range also gives 0, so the unsigned subtraction can't wrap.
  return s.end_page > s.start_page ? s.end_page - s.start_page : 0;
}

void append_missing(std::vector<std::string>& into, const std::vector<std::string>& from) {
  for (const std::string& value : from) {
    if (std::find(into.begin(), into.end(), value) == into.end()) into.push_back(value);
  }
}

void merge_into(RawChunkSegment& last, const RawChunkSegment& first) {
  // Measured before end_page grows, or the comparison below would use the merged length. With L on
  // 1-4 and F on 4-9 the spans are 3 and 5, so the result covers 1-9 with F's type and category;
  // on a tie L's stay.
  const uint32_t last_span = span_of(last);
  last.end_page = std::max(last.end_page, first.end_page);
  if (span_of(first) > last_span) {
    last.document_type = first.document_type;
    last.category = first.category;
  }
  if (!last.printed_title) last.printed_title = first.printed_title;
  if (!last.description) last.description = first.description;
  append_missing(last.additional_types, first.additional_types);
  append_missing(last.keywords, first.keywords);
  append_missing(last.parties, first.parties);
}

// Trims a padded L back to where F begins; only a padded L gives way.
void trim_last(std::vector<RawChunkSegment>& acc, const RawChunkSegment& first) {
  RawChunkSegment& last = acc.back();
  if (!last.padded) return;
  if (first.start_page <= last.start_page) {
    // This can leave acc empty, which is why finalize_segments tests for that before it reads
    // acc.back() again.
    acc.pop_back();
  } else if (first.start_page <= last.end_page) {
    last.end_page = first.start_page - 1;
  }
}

enum class SeamStep { Merge, Trim, Append };

SeamStep decide(const RawChunkSegment& last, const RawChunkSegment& first, uint32_t chunk_start,
                uint32_t previous_end, SeamMerge rule) {
  // When F is the padded one, trim_last changes nothing and the append loop cuts F's start
  // instead.
  if (first.padded != last.padded) return SeamStep::Trim;
  if (rule == SeamMerge::Continuity) {
    return last.end_page >= previous_end && first.start_page <= chunk_start ? SeamStep::Merge
                                                                            : SeamStep::Append;
  }
  if (last.end_page < chunk_start) return SeamStep::Append;
  // Both types absent, or both present and equal.
  return first.start_page <= chunk_start && first.document_type == last.document_type
             ? SeamStep::Merge
             : SeamStep::Append;
}

}  // namespace

std::vector<StagedSegment> finalize_segments(const std::vector<SegmentDetectionChunkResult>& chunks,
                                             std::string_view file_id, std::string_view file_name,
                                             SeamMerge rule, platform::Env& env) {
  std::vector<RawChunkSegment> acc;
  uint32_t previous_end = 0;
  bool first_chunk = true;
  for (const SegmentDetectionChunkResult& chunk : chunks) {
    const std::vector<RawChunkSegment>& segments = chunk.segments;
    // An empty chunk adds nothing but still moves previous_end, so under Continuity an L that
    // stops short of that end is not merged with the next chunk.
    if (first_chunk || acc.empty() || segments.empty()) {
      acc.insert(acc.end(), segments.begin(), segments.end());
      previous_end = chunk.global_end_page;
      first_chunk = false;
      continue;
    }
    size_t next = 0;
    switch (decide(acc.back(), segments.front(), chunk.global_start_page, previous_end, rule)) {
      case SeamStep::Merge:
        merge_into(acc.back(), segments.front());
        next = 1;
        break;
      case SeamStep::Trim: trim_last(acc, segments.front()); break;
      case SeamStep::Append: break;
    }
    for (; next < segments.size(); ++next) {
      RawChunkSegment segment = segments[next];
      uint64_t start = segment.start_page;
      // If acc ends at page 10, a segment on 9-12 becomes 11-12 and one on 9-10 is dropped. The
      // 64-bit sum keeps end_page + 1 from wrapping to 0.
      if (!acc.empty()) start = std::max<uint64_t>(start, uint64_t{acc.back().end_page} + 1);
      if (start > segment.end_page) continue;
      segment.start_page = static_cast<uint32_t>(start);
      acc.push_back(std::move(segment));
    }
    previous_end = chunk.global_end_page;
  }

  std::vector<StagedSegment> out;
  out.reserve(acc.size());
  for (RawChunkSegment& s : acc) {
    StagedSegment segment;
    segment.id = env.new_uuid();
    segment.file_id = std::string(file_id);
    segment.file_name = std::string(file_name);
    segment.start_page = s.start_page;
    segment.end_page = s.end_page;
    segment.printed_title = std::move(s.printed_title);
    segment.document_type = std::move(s.document_type);
    segment.additional_types = std::move(s.additional_types);
    segment.description = std::move(s.description);
    segment.keywords = std::move(s.keywords);
    segment.category = std::move(s.category);
    segment.parties = std::move(s.parties);
    segment.content_profile = std::move(s.content_profile);
    out.push_back(std::move(segment));
  }
  return out;
}

}  // namespace norva::processing
