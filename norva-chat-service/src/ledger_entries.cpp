/*
 * Builds, restores and prints the short records of tool calls. Live calls enter through
 * new_ledger_entry and stored text through parse_ledger_entry; both bring the fields under the
 * same character limits, with white space collapsed before clipping where it is collapsed at all.
 * ledger_text then joins such entries into one block, a ledger_line for each.
 */
#include "norva-chat-service/src/ledger_entries.hpp"

#include "norva-chat/src/ledger.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::chat_service {

namespace {

constexpr std::string_view kLedgerHeading =
    "Tools you called in earlier turns of this conversation (name, input → result):";

}  // namespace

std::string clip_ledger_text(std::string_view text, size_t n) {
  const std::string_view trimmed = json::trim_unicode(text);
  if (json::char_count(trimmed) <= n) return std::string(trimmed);
  // With n at 0, n - 1 below would wrap around to the largest size_t and keep the whole text. For
  // other limits the ellipsis counts towards n: "abcdef" with n = 5 gives "abcd…".
  if (n == 0) return "…";
  return std::string(json::first_chars(trimmed, n - 1)) + "…";
}

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  size_t pos = 0;
  size_t piece_start = 0;
  bool in_piece = false;
  while (pos < text.size()) {
    const size_t at = pos;
    const uint32_t cp = json::next_code_point(text, pos);
    if (json::is_unicode_white_space(cp)) {
      if (in_piece) {
        // The space goes in front of a later piece and not behind an earlier one, so the result
        // has no white space at either end.
        if (!out.empty()) out += ' ';
        out.append(text.substr(piece_start, at - piece_start));
        in_piece = false;
      }
    } else if (!in_piece) {
      piece_start = at;
      in_piece = true;
    }
  }
  // A piece that runs to the end of the text has met no white space to close it, so it is added
  // here.
  if (in_piece) {
    if (!out.empty()) out += ' ';
    out.append(text.substr(piece_start));
  }
  return out;
}

chat::ToolLedgerEntry new_ledger_entry(std::string_view tool_name, const json::Value& input,
                                       std::string_view result) {
  return chat::ToolLedgerEntry{
      clip_ledger_text(tool_name, kLedgerNameChars),
      clip_ledger_text(json::to_string(input), kLedgerInputChars),
      clip_ledger_text(collapse_whitespace(result), kLedgerResultChars),
  };
}

std::optional<chat::ToolLedgerEntry> parse_ledger_entry(std::string_view text) {
  // Measured in bytes and before parsing, so an oversized text costs no parse; exactly 8192 bytes
  // are still accepted.
  if (text.size() > kLedgerEntryTextBytes) return std::nullopt;
  std::optional<chat::ToolLedgerEntry> stored = chat::read_ledger_entry_text(text);
  if (!stored || json::is_blank(stored->name)) return std::nullopt;
  return chat::ToolLedgerEntry{
      clip_ledger_text(collapse_whitespace(stored->name), kLedgerNameChars),
      clip_ledger_text(collapse_whitespace(stored->input), kLedgerInputChars),
      clip_ledger_text(collapse_whitespace(stored->result), kLedgerResultChars),
  };
}

std::string ledger_line(const chat::ToolLedgerEntry& entry) {
  std::string line = entry.name;
  // Compared as exact text, so an empty array "[]" is still printed. A call "search" with input
  // "{}" and an empty result reads "search → (no output)".
  if (!entry.input.empty() && entry.input != "null" && entry.input != "{}") {
    line += ' ';
    line += entry.input;
  }
  line += " → ";
  line += entry.result.empty() ? std::string_view("(no output)") : std::string_view(entry.result);
  return line;
}

std::string ledger_text(std::span<const chat::ToolLedgerEntry> entries) {
  std::string text(kLedgerHeading);
  // Entries past the twelfth are dropped without a mark: of 15, indexes 0 to 11 are printed. No
  // entries at all give the heading alone.
  const size_t shown = std::min(entries.size(), kLedgerLinesShown);
  for (size_t i = 0; i < shown; ++i) {
    text += "\n- ";
    text += ledger_line(entries[i]);
  }
  return text;
}

}  // namespace norva::chat_service
