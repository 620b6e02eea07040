// Sewing the chunks of one file together: the segments that the model found in overlapping page
// windows become one list of segments for the whole file.
//
// Pure; any thread.
#pragma once

#include <string_view>
#include <vector>

#include "norva-platform/src/env.hpp"
#include "norva-processing/src/segment_records.hpp"

namespace norva::processing {

// `chunks` sorted by (globalStartPage, globalEndPage). At each seam the last segment so far (L)
// and the chunk's first segment (F) are merged, trimmed or kept apart by `rule`:
//   - a padded placeholder meeting a real segment (or the reverse) is trimmed back to where the
//     other begins, and removed when that leaves nothing;
//   - "continuity" merges when L reaches the previous chunk's end and F starts at or before the
//     chunk's start; "label-equality" merges overlapping segments of the same document type;
//   - the remaining segments start after the last page already covered, and those left empty
//     are dropped.
// Every segment gets a new id, the file's id and name, and is unconfirmed.
std::vector<StagedSegment> finalize_segments(const std::vector<SegmentDetectionChunkResult>& chunks,
                                             std::string_view file_id, std::string_view file_name,
                                             SeamMerge rule, platform::Env& env);

}  // namespace norva::processing
