// The tool ledger of a turn as later turns show it: one short entry per tool call (name, input as
// compact JSON, result with white space collapsed), read back from the stored entries of an
// assistant row, and the ledger text that tells the model what was done.
//
// Characters are Unicode scalar values, never bytes; a cut never splits a character. Unlike the
// chat engine's clip_text (norva-chat/src/text_rules.hpp), which cuts the text as it is, the
// ledger's clipping trims white space first. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "norva-chat/src/records/transcript.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::chat_service {

inline constexpr size_t kLedgerNameChars = 80;
inline constexpr size_t kLedgerInputChars = 240;
inline constexpr size_t kLedgerResultChars = 400;
inline constexpr size_t kLedgerEntryTextBytes = 8192;
inline constexpr size_t kLedgerLinesShown = 12;

// `text` trimmed of Unicode white space; when that has more than `n` characters, its first n - 1
// characters (none when n is 0) followed by "…".
std::string clip_ledger_text(std::string_view text, size_t n);

// The pieces of `text` between runs of white space, joined with one space.
std::string collapse_whitespace(std::string_view text);

// The entry of a live tool call: the name clipped to 80, the input's compact JSON to 240, the
// collapsed result to 400.
chat::ToolLedgerEntry new_ledger_entry(std::string_view tool_name, const json::Value& input,
                                       std::string_view result);

// A stored entry read back: none when the text is over 8,192 bytes, is not the stored object, or
// its name is blank; otherwise each field collapsed and clipped (80, 240, 400).
std::optional<chat::ToolLedgerEntry> parse_ledger_entry(std::string_view text);

// "{name}[ {input}] → {result or (no output)}"; the input is left out when empty, "null" or "{}".
std::string ledger_line(const chat::ToolLedgerEntry& entry);

// The heading, then "\n- " and the line of each of the first 12 entries.
std::string ledger_text(std::span<const chat::ToolLedgerEntry> entries);

}  // namespace norva::chat_service
