/*
 * Builds what the user and the model get when a write is only previewed: a record card, and a
 * sentence telling the model how to confirm. Outgoing text goes through split_preview_lines,
 * preview_reply turns the lines into rows, and preview_reply_rows makes the card from them.
 * Nothing here stashes or sends the write; the one touch on shared state is drop_pending_preview,
 * which removes an entry from the process-wide gate.
 */
#include "norva-chat/src/tools/preview_reply.hpp"

#include <fmt/format.h>

#include "norva-chat/src/tools/preview_gate.hpp"
#include "norva-chat/src/widgets.hpp"
#include "norva-json/src/text.hpp"

namespace norva::chat {

ChatWidget preview_reply_rows(std::string_view title, std::string_view subtitle,
                              const std::vector<std::pair<std::string, std::string>>& fields,
                              std::string_view heading, std::vector<RecordCardRow> rows) {
  RecordCardSpec spec;
  spec.title = title;
  spec.subtitle = std::string(subtitle);
  spec.fields = fields;
  // The rows are counted here because the next statement moves them away. record_card_widget lists
  // the first 10 rows, so 14 rows give "10 of 14"; kPreviewCardLines must stay equal to that cap
  // or the footnote misstates what the card shows.
  spec.footnote = rows.size() <= kPreviewCardLines
                      ? std::string("Not sent yet.")
                      : fmt::format(
                            "Not sent yet. This shows {} of {} lines; read the rest in the reply "
                            "before saying yes.",
                            kPreviewCardLines, rows.size());
  spec.list = RecordCardList{std::string(heading), std::move(rows)};
  return record_card_widget(spec);
}

ChatWidget preview_reply(std::string_view title, std::string_view subtitle,
                         const std::vector<std::pair<std::string, std::string>>& fields,
                         std::string_view heading, const std::vector<std::string>& lines) {
  std::vector<RecordCardRow> rows;
  rows.reserve(lines.size());
  for (const std::string& line : lines) rows.push_back(RecordCardRow{"", "", line});
  return preview_reply_rows(title, subtitle, fields, heading, std::move(rows));
}

std::string preview_instructions(std::string_view tool) {
  return fmt::format(
      "Nothing was sent yet. Show this preview to the user and wait for their answer; only after "
      "they say yes in a message they type, call {} again with confirm set to true and nothing "
      "else. The confirm sends exactly what this preview shows, nothing more.",
      tool);
}

std::vector<std::string> split_preview_lines(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view line : json::split_lines(text)) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string current;
    size_t current_chars = 0;
    auto add_piece = [&](std::string_view piece, size_t chars) {
      // The 1 is the joining space: a line of 60 characters takes a piece of 49 (110 in all),
      // while a piece of 50 starts a new line.
      if (!current.empty() && current_chars + 1 + chars <= kPreviewLineChars) {
        current += ' ';
        current += piece;
        current_chars += 1 + chars;
        return;
      }
      if (!current.empty()) out.push_back(std::move(current));
      current = piece;
      current_chars = chars;
    };
    // Words are the runs between white space; each is added in pieces of at most 110 characters.
    size_t pos = 0;
    size_t word_start = std::string_view::npos;
    size_t piece_start = 0;
    size_t piece_chars = 0;
    while (pos <= line.size()) {
      const size_t at = pos;
      // One extra step past the end counts as a space, so a word that ends the line is added by
      // the same branch as the others.
      const bool end = pos == line.size();
      const uint32_t cp = end ? ' ' : json::next_code_point(line, pos);
      if (end) ++pos;
      if (json::is_unicode_white_space(cp)) {
        if (word_start != std::string_view::npos) {
          add_piece(line.substr(piece_start, at - piece_start), piece_chars);
          word_start = std::string_view::npos;
        }
        continue;
      }
      if (word_start == std::string_view::npos) {
        word_start = piece_start = at;
        piece_chars = 0;
      } else if (piece_chars == kPreviewLineChars) {
        // A full piece is added only when another character follows it: a word of 250 characters
        // gives 110, 110 and 30, and one of exactly 110 leaves no empty piece. A full line has no
        // room for a joining space, so no space gets into the broken word.
        add_piece(line.substr(piece_start, at - piece_start), piece_chars);
        piece_start = at;
        piece_chars = 0;
      }
      ++piece_chars;
    }
    if (!current.empty()) out.push_back(std::move(current));
  }
  return out;
}

bool drop_pending_preview(const ChatContext& context, std::string_view kind) {
  return preview_gate().drop(kind, context.session_id());
}

}  // namespace norva::chat
