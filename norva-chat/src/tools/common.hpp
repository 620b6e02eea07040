// The text helpers that every family of chat tools shares: a text argument of a tool's input,
// HTML escaping and the layout of the HTML cards tools attach to their results, money, labels
// and name lists as the model reads them, the removal of control and invisible characters, the
// paging of a long text by lines, JSON shown to the model as a document, the words of a loan
// search and the text of a decision rule.
//
// Nothing rewrites their results on the way to the model or the desktop app, which is why every
// text here is exact.
// Texts are UTF-8; every count of characters counts Unicode scalar values, never bytes.
//
// All are pure functions without state; any thread may call them. None fails: bad or missing
// input gives an empty or absent result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-json/src/value_fwd.hpp"

namespace norva::chat {

// The member `key` of a tool's input object as text: a string trimmed of Unicode white space
// (none when nothing is left); a number as its JSON text (42, 1.5); none for anything else, for
// a missing key and for an input that is not an object.
std::optional<std::string> arg_text(const json::Value& input, std::string_view key);

// "&", "<", ">" and the double quote replaced by their entities, in that order (an entity
// already in the text has its ampersand escaped again); the single quote is kept.
std::string escape_html(std::string_view text);

// "$1,234.50", "-$42.00": two decimals rounded from the exact binary value, "," between groups
// of three digits, and "-" before the "$" for any amount below zero (-0.001 gives "-$0.00";
// negative zero has no sign). An amount that is not finite keeps its text as the dollars
// ("$inf.00", "$NaN.00").
std::string format_money(double amount);

// The first 20 names joined by ", ", and when there are more, one further element
// "… and {} more" with the number left out.
std::string clip_list(const std::vector<std::string>& names);

// One row of a card: a label and a value side by side (both escaped).
std::string card_row(std::string_view label, std::string_view value);
// A heading (escaped) over the rows as given; the empty text when there are no rows.
std::string card_section(std::string_view heading, const std::vector<std::string>& rows);
// A whole HTML page holding one card: a header with the title and the subtitle (both escaped)
// over the body markup as given. The title is also the document's title.
std::string card_page(std::string_view title, std::string_view subtitle, std::string_view body);
// The same page with its own heading in the header and its own card width (in pixels).
std::string card_page(std::string_view title, std::string_view heading, std::string_view subtitle,
                      std::string_view body, unsigned max_width);

// Only the ASCII digits of the text, in order.
std::string digits_only(std::string_view text);
// Drops every C0 and C1 control character and DEL, tabs and line breaks included.
std::string strip_control_chars(std::string_view text);
// The text without control characters and the invisible ones of file and folder names: soft
// hyphen, zero-width and joiner characters, directional marks, embeddings, overrides and
// isolates, Hangul fillers, variation selectors, the byte order mark, the interlinear
// annotation marks U+FFF9-U+FFFB (not U+FFF8), tag characters and similar.
std::string strip_invisible_chars(std::string_view text);
// The text without control characters, cut to its first 80 characters followed by "…" when it
// is longer than that.
std::string clip_label(std::string_view text);

// One page of a long text: the page, and the footer the caller appends to it.
struct TextPage {
  std::string page;
  std::string footer;
  bool operator==(const TextPage&) const = default;
};
// The lines of `text` from line `offset` (1-based; 0 reads as 1), at most `limit` lines when
// given and at most `cap` characters, with a footer that says which lines were shown, where to
// go on and whether the cap cut the page. A page of the whole text is the text unchanged with
// an empty footer. Lines are split at "\n" only; a final "\n" ends the last line.
TextPage page_lines(std::string_view text, uint64_t offset, std::optional<uint64_t> limit,
                    size_t cap);

// The JSON text of a value for the model to read: one member or element per line, two spaces
// of indentation per level, ": " after keys, object members in ascending key order.
std::string to_pretty_json(const json::Value& value);

// Whether `word` is one of the words a loan search leaves out ("a", "the", "loan", "number",
// "please", "account", ...); exact bytes, so only lower-case words match.
bool is_search_stop_word(std::string_view word) noexcept;
// The words of a search text whose ASCII capitals the caller has already lowered: the runs of
// ASCII letters and digits (every other character, any non-ASCII one included, separates them),
// without stop words, in the order they stand, repeats kept.
std::vector<std::string> search_words(std::string_view text);

// Whether an upload is a HEIC or HEIF photo: its media type, ASCII letters lower-cased, begins
// with "image/heic" or "image/heif", or its file name, lowered the same way, ends in ".heic" or
// ".heif".
bool is_heic_upload(std::string_view mime_type, std::string_view file_name);

// The text of one decision rule: a string as it is; of an object, the first of its members
// "text", "rule" and "description" that holds a string (exact keys); none for anything else.
std::optional<std::string> rule_text(const json::Value& value);

}  // namespace norva::chat
