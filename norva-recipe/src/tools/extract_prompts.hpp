// What the extract tool says to models: the instruction texts of its turns, the reply schemas,
// the reader of the page-image reply, the page-image preamble and the cutting of facts into
// labelled batches.
//
// The instruction texts are fixed: the ones that name the document hold "{doc_name}", which the
// tool replaces by the document's display name. Pure functions; any thread; nothing throws
// except on memory exhaustion.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norva-json/src/value.hpp"
#include "norva-recipe/src/values/typed_values.hpp"

namespace norva::recipe {

// ---- instruction texts --------------------------------------------------------------------

// Extraction batch: followed by one "- {path}: {gather}\n" line per fact.
inline constexpr std::string_view kExtractInstruction =
    "Read the document \"{doc_name}\" and report the value of each field listed below, as the "
    "document prints it. Follow each field's instruction. Copy values exactly; do not compute, "
    "reformat or guess them. When the document does not show a field, give null for it. Answer "
    "with one JSON object: a \"values\" list with one {\"path\", \"value\"} entry per field, and "
    "an empty \"verdicts\" list.\n\nFields:\n";

// Retry of the fields a batch left unanswered: followed by the same field lines.
inline constexpr std::string_view kRetryInstruction =
    "Some fields of \"{doc_name}\" were not answered. Look through the whole document again, "
    "every page, for each field listed below. Copy each value exactly as printed, or give null "
    "when the document truly does not show it. Answer with one JSON object: a \"values\" list "
    "with one {\"path\", \"value\"} entry per field, and an empty \"verdicts\" list.\n\nFields:\n";

// First review turn of a document.
inline constexpr std::string_view kReviewInstruction =
    "Check values that were read from \"{doc_name}\". For each value below, decide whether the "
    "document supports it exactly: \"supported\" when the document shows this value for this "
    "field, \"unsupported\" when it shows a different value or none, \"uncertain\" when you "
    "cannot tell. Judge only from the document; do not assume a value is right because it is "
    "listed.\n\n";
// Opens the transcription block of the first review turn.
inline constexpr std::string_view kReviewTranscriptionFraming =
    "A transcription of the document follows. It may hold reading errors; where it and the "
    "document differ, the document wins.\n--- BEGIN TRANSCRIPTION ---\n";
// Before the values of the first review turn, by how the document is seen and whether a
// transcription was given.
inline constexpr std::string_view kReviewValuesImageWithText =
    "Compare each value with the document image, using the transcription only to find it. "
    "Values to check:\n";
inline constexpr std::string_view kReviewValuesImage =
    "Compare each value with the document image. Values to check:\n";
inline constexpr std::string_view kReviewValuesTextWithText =
    "Compare each value with the document as you read it and with the transcription. Values to "
    "check:\n";
inline constexpr std::string_view kReviewValuesText =
    "Compare each value with the document as you read it. Values to check:\n";
// Ends every review turn.
inline constexpr std::string_view kReviewClosingImage =
    "Answer with one JSON object: a \"verdicts\" list with one {\"path\", \"verdict\", \"note\", "
    "\"observedInText\"} entry per value, where observedInText is the value the image shows for "
    "the field (null when none), and an empty \"values\" list.";
inline constexpr std::string_view kReviewClosingText =
    "Answer with one JSON object: a \"verdicts\" list with one {\"path\", \"verdict\", \"note\", "
    "\"observedInText\"} entry per value, where observedInText is the text the document shows "
    "for the field (null when none), and an empty \"values\" list.";
// Later review turns of the same document: the instruction, then "image" or "document as you
// read it", " is the authority", the sentence on the transcription when there is one, ".\n\n",
// the values and the closing text.
inline constexpr std::string_view kReviewFollowupInstruction =
    "More values read from \"{doc_name}\" to check the same way. The ";
inline constexpr std::string_view kReviewFollowupTranscription =
    "; the transcription given earlier only helps to find each value";
// The page-image pass: placed after the preamble's first line, before the field lines.
inline constexpr std::string_view kPageImagesInstruction =
    "Read each field listed below from these page images alone. Give the value exactly as "
    "printed, or null when the pages do not show it, and the label printed next to it (the "
    "caption, box title or line name the value belongs to), or null when there is none. Answer "
    "with one JSON object holding a \"fields\" list of {\"path\", \"value\", \"label\"}.\n\n";

// The review instruction's framing pieces for how the document is seen (as its own file, an
// image, or as text) and whether a transcription was given.
std::string_view review_values_framing(bool seen_as_image, bool has_transcription) noexcept;
std::string_view review_closing(bool seen_as_image) noexcept;

// ---- reply schemas ------------------------------------------------------------------------

// Extraction, retry and review turns: {"values": [{path, value}], "verdicts": [{path, verdict,
// note, observedInText}]}.
json::Value review_reply_schema();
// The page-image pass: {"fields": [{path, value, label}]}.
json::Value extraction_reply_schema();

// ---- the page-image pass ------------------------------------------------------------------

struct PageImageField {
  std::optional<std::string> value;
  std::optional<std::string> label;
};

// The fields of a page-image reply: the whole trimmed text must be JSON (a fenced reply gives
// nothing); each `fields` element with a text `path` enters path -> (text value, text label), a
// later one replacing an earlier one.
std::map<std::string, PageImageField, std::less<>> fact_fields_view(std::string_view reply);

// 'These images are the pages of "{doc_name}", in order.\n\n', the page-image instruction, and
// "- {path}: {gather}\n" per entry.
std::string page_images_preamble(std::string_view doc_name, std::span<const ReviewEntry> entries);

// ---- batches ------------------------------------------------------------------------------

struct FactBatch {
  std::vector<json::Value> facts;
  std::string label;
};

// Consecutive batches of at most `size` facts (size 0 counts as 1), labelled
// "recipe.extract:{base}" when `count` is below 2, else "recipe.extract:{base}#{n}" from 1.
std::vector<FactBatch> extract_trace_tag(const std::vector<json::Value>& facts, size_t size,
                                         std::string_view base_label, size_t count);

}  // namespace norva::recipe
