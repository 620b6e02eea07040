// Shared by every tool that sends to, or changes, an outside system, for the first call that
// only previews: the preview card shown to the user, the line that tells the model how the
// write is confirmed, the outgoing text cut into card lines, and the removal of the chat's
// pending preview of a kind.
//
// A previewing tool first drops its kind's pending preview (and mentions it when one was
// dropped), puts `preview_instructions` in its reply as a line naming the tool that will carry
// out the write once confirmed, stashes the write with the preview gate (preview_gate.hpp) and
// returns its reply with the card of `preview_reply`, whose lines come from `split_preview_lines`.
//
// All but `drop_pending_preview` are pure; that one takes the gate's lock for the removal only.
// Any thread may call them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/src/records.hpp"
#include "norva-chat/src/widgets.hpp"

namespace norva::chat {

// A preview line holds at most this many characters; a card lists at most this many lines.
inline constexpr size_t kPreviewLineChars = 110;
inline constexpr size_t kPreviewCardLines = 10;

// The "record-card" preview: the title, subtitle and fields, the footnote "Not sent yet." (with
// how many of how many lines it shows when there are more than ten), and a list under `heading`
// with one row per line (empty label and value, the line as detail). No list without lines. The
// card's own limits apply.
ChatWidget preview_reply(std::string_view title, std::string_view subtitle,
                         const std::vector<std::pair<std::string, std::string>>& fields,
                         std::string_view heading, const std::vector<std::string>& lines);
// The same card over rows of the caller's (label, value and detail each as given).
ChatWidget preview_reply_rows(std::string_view title, std::string_view subtitle,
                              const std::vector<std::pair<std::string, std::string>>& fields,
                              std::string_view heading, std::vector<RecordCardRow> rows);

// One line for the model's reply: how the previewed write is confirmed, with `tool` the tool
// that performs it.
std::string preview_instructions(std::string_view tool);

// The outgoing text as display lines of at most 110 characters: each non-blank source line
// starts a new line, its words (split at Unicode white space) fill lines greedily with one
// space between them, and a longer word is broken into pieces of 110 characters.
std::vector<std::string> split_preview_lines(std::string_view text);

// Removes the chat's pending preview of `kind` ("sync1", "memberclose", "loan_mod") from the
// process-wide gate; answers whether there was one.
bool drop_pending_preview(const ChatContext& context, std::string_view kind);

}  // namespace norva::chat
