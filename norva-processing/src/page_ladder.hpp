// The page ladder: one line per page of a staged file, read from the page's stored image by a
// small model ("[kind] text"), which segment detection is given in place of the PDF's own text
// layer.
//
// A file's ladder reuses the lines cached on its page images (key kLadderCacheKey), reads the
// missing pages at most kLadderReadsInFlight at a time, four attempts each (the last two with a
// larger output budget and adaptive thinking), caches the new lines, and passes when at most a
// tenth of its pages failed and something was read. Lines are "[kind] text" with white space
// collapsed and the text cut to 400 characters; a reply whose text looks degenerate (one
// character over 30 percent of it, or fewer than 12 different characters, among at least 40) keeps
// only "[kind]".
//
// Diagnostic lines (norva-platform/src/log_line.hpp; failures at warning level, counts at info):
//   "[segment_inference] {file}: ladder read {read} of {to read} page(s) ({cached} cached,
//    {unreadable} unreadable, {failed} failed) in {seconds:.1}s"
//   "[segment_inference] {file}: ladder not cached for page {n}: {error}"
//   "[segment_inference] ladder task failed: {error}"
//
// build_segment_page_text blocks its caller; the page reads run on worker threads of their own
// and never touch the notebook.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "norva-json/src/value_fwd.hpp"
#include "norva-processing/src/segment_inference.hpp"
#include "norva-processing/src/segment_notebook.hpp"

namespace norva::processing {

inline constexpr std::string_view kLadderCacheKey = "ladder-haiku-5-5-v1";
inline constexpr std::string_view kLadderModel = "claude-haiku-5-5";
inline constexpr size_t kLadderReadsInFlight = 8;
inline constexpr std::string_view kUnreadablePage = "[unreadable]";
inline constexpr std::string_view kPageReadFailed = "[page read failed]";

// {"additionalProperties": false, "properties": {"kind": string, "text": string},
//  "required": ["kind", "text"], "type": "object"}
json::Value ladder_reply_schema();
// The instruction sent after each page image.
std::string_view ladder_instruction() noexcept;

// What parse_ladder_reply makes of a reply text.
struct LadderLine {
  std::string text;
  bool degenerate = false;  // the line is only "[kind]"
  bool operator==(const LadderLine&) const = default;
};
// None: unparseable (not JSON, `kind` or `text` missing or not a string).
std::optional<LadderLine> parse_ladder_reply(std::string_view reply);

// The outcome of one page read: a line; nothing usable (std::monostate); or the last attempt's
// failure (an inference::InferenceError).
using PageOutcome = std::variant<std::monostate, std::string, std::exception_ptr>;

// Reads one page: at most four attempts with the lane label `lane`, stopping at the first
// usable line. `image` is the page's JPEG.
PageOutcome read_page_ladder(uint32_t page_index, const std::vector<uint8_t>& image,
                             std::string_view file_name, const ProcessingInference& inference,
                             std::string_view lane);

// Reads the pages on one worker, at most kLadderReadsInFlight at a time, and answers the
// outcomes of the reads that did not crash, in completion order.
std::vector<std::pair<uint32_t, PageOutcome>> spawn_ladder_reads(
    const std::vector<std::pair<uint32_t, std::shared_ptr<const std::vector<uint8_t>>>>& pages,
    std::string_view file_name, const ProcessingInference& inference);

// A staged file's ladder maps each zero-based page index to its line or a placeholder; a page
// with no cached line and no stored image has no entry. Throws SegmentInferenceError: Processing
// for a store failure; Inference (a transport error) with "{failed} of {pages} page reads
// failed{: first failure}" when the file does not pass.
std::map<uint32_t, std::string> build_segment_page_text(SegmentNotebook& notebook,
                                                        std::string_view file_id,
                                                        std::string_view file_name,
                                                        uint32_t page_count,
                                                        const ProcessingInference& inference);

}  // namespace norva::processing
