// Checks on a value that a model read from a document: amounts and dates in their printed
// forms, the value's shape, whether the document's own text holds it (corroboration), and the
// per-document verdict of a second reading.
//
// Everything here answers a value, a flag or a verdict and never throws, except
// check_documents_arg, which refuses a malformed `documents` list with RecipeError Tool.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norva-json/src/value_fwd.hpp"
#include "norva-recipe/src/values/printed_date.hpp"

namespace norva::recipe {

// The number a document prints: spaces, "$", "%", "," and no-break spaces removed, the rest read
// as a decimal floating-point number; none when nothing is left, it does not read, or it is not
// finite. "$1,250.00" is 1250; "(12)" and "inf" are none.
std::optional<double> parse_number_text(std::string_view text) noexcept;

// The date reader of typed comparisons, locale-free: the whole trimmed text must match one of
// "%m/%d/%y", "%m/%d/%Y", "%Y-%m-%d", "%m-%d-%y", "%m-%d-%Y", "%B %d, %Y", "%b %d, %Y", tried in
// this order. Months and days take one or two digits, %Y four, %y two (below 69 is 20xx, else
// 19xx); month names are English in any case; a space matches one or more white-space
// characters.
std::optional<CalendarDate> parse_typed_date(std::string_view text) noexcept;

// Why a value is kept away from further review.
enum class ValueShapeFlag : uint8_t {
  Boolean,      // the fact is a boolean
  TooShort,     // fewer than two letters or digits
  HighEntropy,  // a run of 10+ ASCII letters and digits mixing both (an account number, a VIN)
};
std::string_view value_shape_flag_text(ValueShapeFlag flag) noexcept;  // "boolean", ...

std::optional<ValueShapeFlag> classify_value_shape(std::string_view value,
                                                   std::string_view fact_type) noexcept;

// Only ".", ASCII digits and ASCII letters, dots trimmed from both ends, letters upper-cased;
// none when nothing is left. "$1,250.00" gives "1250.00", "Acme Co." gives "ACMECO".
std::optional<std::string> normalize_for_compare(std::string_view text);

// Whether a document's text holds a value.
enum class TextSupport : uint8_t {
  Found,     // the value stands alone in the text
  NotFound,  // the text is there; the value is not in it
  NoText,    // there is no text to look in
  TooShort,  // the value has fewer than two letters or digits
  Boolean,   // the fact is a boolean: nothing to look for
};

// A document text made ready for many text_support searches: lower-cased once.
class SupportText {
 public:
  explicit SupportText(std::string_view text);
  std::string_view lowered() const noexcept { return lowered_; }

 private:
  std::string lowered_;
};

// Looks for the value (lower-cased, white space and "," removed) in the text (lower-cased):
// white space and "," in the text between the value's characters are skipped, "-" and "/" match
// each other, and an occurrence counts only when no letter or digit touches it (a "." or ","
// with a letter or digit beyond it counts as one: 12 is not in "1,125").
TextSupport text_support(std::string_view value, std::string_view fact_type,
                         std::optional<std::string_view> text);
TextSupport text_support(std::string_view value, std::string_view fact_type,
                         const SupportText* text);

// The verdict of a second reading of one value: "not-read", "agreed", "label-mismatch" or
// "disagreed".
std::string_view document_verdict_label(std::string_view expected, std::string_view fact_type,
                                        std::optional<std::string_view> observed,
                                        bool labels_agree);

// A value waiting for the second reading or the review.
struct ReviewEntry {
  std::string path;
  std::string value;        // the value text
  std::string fact_type;    // the fact's `type`, empty when none
  std::string gather;       // the fact's `gather` instruction, empty when none
  size_t result_index = 0;  // position of its fact result in the run's result list
};

// Drops the entries whose fact result has a `differential` object with `verdict` exactly
// "agreed", keeping the rest in order. Entries whose index lies outside `results` are kept.
void differential_verdict_fields(std::vector<ReviewEntry>& entries,
                                 const std::vector<json::Value>& results);

// Sets every entry's fact result `differential` to {"unanswered": reason}. Entries whose index
// lies outside `results`, or whose result is not an object, are passed over.
void mark_unanswered(std::span<const ReviewEntry> entries, std::vector<json::Value>& results,
                     std::string_view reason);

// The document ids of a fact's `documents` member: every element must be a string. Throws
// RecipeError Tool "extract: `documents` for {path} must list document ids, got {element}".
std::vector<std::string> check_documents_arg(const json::Array& documents, std::string_view path);

}  // namespace norva::recipe
