// The texts of a carry note: the request that asks a model for the note of a closing episode
// (lane "chat/carry-note"), when a model's reply is accepted as that note, the excerpt of the
// latest messages used when no model gives one, and how later text is added onto a finished
// note.
//
// Every limit counts Unicode characters (scalar values), never bytes, and no cut splits a
// character; "trimmed" means without Unicode white space at either end. The input rows are the
// transcript rows as the chat service loads them; a message row is one that is neither a
// boundary nor an attachment and whose trimmed text is not empty. Only message rows reach clips
// and transcripts.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat-service/src/transcript.hpp"
#include "norva-inference/src/records.hpp"
#include "norva-json/src/value.hpp"

namespace norva::chat_sessions {

// The most characters a stored note holds.
inline constexpr size_t kCarryNoteMaxChars = 6000;
// What stands between a note and the messages that came after it.
inline constexpr std::string_view kUnsummarizedSeparator = "\n\nSince that note, unsummarized:\n";
inline constexpr std::string_view kCarryNoteLane = "chat/carry-note";

inline constexpr std::string_view kFactsHeading = "## Facts established";
inline constexpr std::string_view kPreferencesHeading = "## User preferences";
inline constexpr std::string_view kOpenThreadsHeading = "## Open threads";
inline constexpr std::string_view kMemoryObservationsHeading = "## Memory observations";
inline constexpr std::string_view kRecurringRequestsHeading = "## Recurring requests";

// The note a boundary carries into the next episode. Only `text` and `clipped` are stored; the
// two lists are for institution memory: each entry is the JSON object of one line of its
// section (an observation; a request pattern with `slug`, `label` and `turns`).
struct CarryNote {
  std::string text;
  std::vector<json::Value> memory_observations;
  std::vector<json::Value> recurring_requests;
  bool clipped = false;  // a clip of the messages rather than a model's note
};

// Which optional sections a request asks for (and a reply is read for).
struct NoteSections {
  bool memory_observations = false;
  bool recurring_requests = false;
};

// `text` when it has at most `limit` characters, else its first limit - 1 characters and "…"
// (exactly `limit` characters; "…" for a limit of 0).
std::string clip_chars(std::string_view text, size_t limit);

// `text` when within `limit`; otherwise the longest run of its whole last lines that fits (always
// the last line): walking back, a line joins while the kept lines' characters, one per kept line,
// its own characters and 3 stay within the limit. Lines dropped put "…\n" in front; the result
// then goes through clip_chars with the same limit.
std::string clip_tail_lines(std::string_view text, size_t limit);

bool is_message_row(const chat_service::ChatMessage& row);

// "- Assistant: {text}" or "- User: {text}" for each message row (the trimmed text clipped to
// 280), the last 12 of them joined with line feeds; empty without message rows.
std::string render_episode_clip(std::span<const chat_service::ChatMessage> rows);

// The note `note` joined with later text `extra` by kUnsummarizedSeparator: the note clipped to
// leave room for up to 1000 characters of `extra`, then as many whole last lines of `extra` as
// fit in 6000 characters overall; the clipped note alone when no line fits.
std::string merge_unsummarized(std::string_view note, std::string_view extra);

// The note with the clip of `rows` merged in when that clip is not empty.
CarryNote append_unsummarized(CarryNote note, std::span<const chat_service::ChatMessage> rows);

// The clip filed when no model note is had: the clip alone without a previous note (or with an
// empty one); after a clipped previous note, its last lines within 6000 - chars(clip) - 33, the
// separator and the clip; after a model's note, merge_unsummarized. Clipped, no memory entries.
CarryNote file_clip(const std::optional<CarryNote>& previous, std::string_view clip);

// "&" "<" ">" and the double quote as character references (the apostrophe stays), and back.
std::string escape_note_text(std::string_view text);
std::string unescape_note_text(std::string_view text);

// The instruction (system) text: the base part, then the part of each requested section.
std::string carry_note_instructions(NoteSections sections);

// One transcript entry: <turn role="user|assistant"[ n="{turn}"]>{text}</turn>, the trimmed
// text clipped to 6000 and escaped, then for each recorded tool result a line feed and
// <tool_result name="{name}">{result}</tool_result> (name clipped to 64, result to 160, both
// escaped).
std::string render_transcript_turn(const chat_service::ChatMessage& row, bool show_turns);

// One user turn of the history-based request: <turn role="user" n="{turn}">{text}</turn> with
// the trimmed text clipped to 600 and escaped, for a message row whose role is exactly "user";
// none for any other row.
std::optional<std::string> render_user_turn(const chat_service::ChatMessage& row);

// The transcript request: the previous note (clipped to 6000, escaped, framed) or the text for a
// first episode, then the episode's entries, oldest first, within 400,000 characters (the
// oldest left out and counted in a first line); one user message, 4096 output tokens, the lane
// "chat/carry-note", low effort on xAI and otherwise the model family's low effort, if any.
inference::CompleteRequest carry_note_transcript(
    std::optional<inference::InferenceProviderId> provider, std::string model,
    const std::optional<std::string>& previous_note,
    std::span<const chat_service::ChatMessage> rows, NoteSections sections);

// The note of a model's reply, or none when the reply is not a note: it stopped for another
// reason than "end_turn", "stop" or "stop_sequence", has a tool call or no text block, or its
// first text block lacks the three headings in order or has another heading line among them.
// The text is trimmed but still escaped; the caller unescapes it and applies the cap.
std::optional<CarryNote> parse_carry_note_reply(const inference::InferenceResponse& reply,
                                                NoteSections sections);

}  // namespace norva::chat_sessions
