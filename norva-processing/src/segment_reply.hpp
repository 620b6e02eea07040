// The segmentation reply: the JSON schemas sent with a chunk call, and how the model's answer
// becomes segments in file page indexes.
//
// To the model a chunk's pages are 1..N, starting at the chunk's own first page, so its page p is
// the file's page index first + p - 1. Two reply shapes: "ranges" ({"segments": [...]}, each item
// with a first and a last page) and "pages" ({"pages": [...], "documents": [...]}, one verdict
// per page and the documents that start on them).
//
// Nothing here fails: missing or malformed parts give no segments or default fields. Pure; any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "norva-json/src/value_fwd.hpp"
#include "norva-processing/src/segment_records.hpp"

namespace norva::processing {

// The "ranges" schema: {"segments": [segment item]}. The item lists its ten properties in key
// order, all required, no others allowed.
json::Value segment_fields_schema();
// The "pages" schema: {"pages": [{page, starts_new_document, document_type}], "documents":
// [segment item without end_page]}.
json::Value segment_reply_schema();

// The descriptive fields of one reply item over the span [first, last]. snake_case keys first,
// the camelCase alias only when the snake_case key is missing.
RawChunkSegment read_raw_chunk_segment(const json::Value& item, uint32_t first, uint32_t last);

// The segments of a ranges reply's `segments` value, in reply order; pages are clamped into the
// chunk, a start after its end is kept as it is.
std::vector<RawChunkSegment> segments_from_ranges(const json::Value* segments, uint32_t chunk_first,
                                                  uint32_t page_count);
// The segments of a whole pages reply, one per run of pages with verdicts, in page order.
std::vector<RawChunkSegment> segments_from_pages(const json::Value& reply, uint32_t chunk_first,
                                                 uint32_t page_count);

// Adds a padded placeholder ("document", "mixed", empty category) for every run of pages of
// [first, last] that no segment covers, then sorts stably by (start, end). A list that needed
// none keeps its order.
void pad_uncovered_pages(std::vector<RawChunkSegment>& segments, uint32_t first, uint32_t last);

// True for an absent or blank type, and for "document", "image" and "unclassified" (trimmed,
// ASCII case-insensitive).
bool is_untyped_document_type(const std::optional<std::string_view>& type) noexcept;

}  // namespace norva::processing
