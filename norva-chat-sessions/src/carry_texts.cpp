/*
 * Turns transcript rows into bounded text for notes and model requests, and model replies back
 * into notes. Rows become either the plain clip, which file_clip and append_unsummarized join to
 * an existing note, or the tagged turns that carry_note_transcript sends. parse_carry_note_reply
 * reads the answer and needs the same sections the request was built with. Lengths are counted in
 * characters, not bytes, and text placed inside tags is clipped first and escaped afterwards.
 */
#include "norva-chat-sessions/src/carry_texts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-memory/src/entries.hpp"
#include "norva-processing/src/model_settings.hpp"

namespace norva::chat_sessions {

namespace {

constexpr size_t kClipLineChars = 280;
// With 280 characters of text and at most 13 of prefix ("- Assistant: ") per row, a full clip has
// at most 12 * 293 + 11 = 3527 characters.
constexpr size_t kClipLines = 12;
// The most characters of a joined clip that a model's note has to make room for; a shorter note
// leaves the clip more.
constexpr size_t kMergeExtraChars = 1000;
constexpr size_t kTurnChars = 6000;
constexpr size_t kUserTurnChars = 600;
constexpr size_t kToolNameChars = 64;
constexpr size_t kToolResultChars = 160;
constexpr size_t kTranscriptChars = 400000;
constexpr int64_t kMaxTokens = 4096;

// The three headings here must stay the ones parse_carry_note_reply searches for, in the same
// order, and it refuses a note with any other heading.
constexpr std::string_view kInstructionsBase =
    "You write the carry note of a conversation between a user and an assistant. The episode "
    "shown closes now; the next one starts from your note instead of the transcript, so the note "
    "must hold everything the assistant needs to carry on without it. Write Markdown with exactly "
    "these three sections, in this order, each heading on a line of its own:\n"
    "## Facts established\n"
    "What was found, decided and agreed, with names, figures and dates as given.\n"
    "## User preferences\n"
    "How the user wants to be answered and worked with.\n"
    "## Open threads\n"
    "Questions still open, work left undone and promises made.\n"
    "Use bullet lists under the headings and no other heading of any level. Write only what the "
    "episode and the earlier note say; leave out greetings and small talk. Keep the note short: "
    "well under 6000 characters.";
// The "n numbers" are the n attributes of the rendered turns, so a request with this text must
// show them.
constexpr std::string_view kInstructionsMemory =
    "\n\nAfter the three sections add a section headed \"## Memory observations\": one JSON "
    "object per line, nothing else, for each lasting fact about the institution or preference of "
    "the user worth remembering beyond this conversation, with the members \"type\" "
    "(\"institution_fact\" or \"user_preference\"), \"statement\", \"key\" and \"value\" (for a "
    "preference), \"topic_hint\", \"keywords\" (a list of words) and \"turns\" ([first, last]: "
    "the n numbers of the first and the last user turn that state it). Leave the section empty "
    "when there is none.";
constexpr std::string_view kInstructionsRecurring =
    "\n\nAfter that add a section headed \"## Recurring requests\": one JSON object per line, "
    "nothing else, for each kind of request the user made that is likely to come again, with the "
    "members \"slug\" (a short lower-case name joined by -), \"label\" (a few words) and "
    "\"turns\" ([first, last]: the n numbers of the first and the last user turn that ask it). "
    "Leave the section empty when there is none.";
constexpr std::string_view kPreviousNoteOpening =
    "The note carried into this episode from the earlier ones:\n<previous_note>\n";
constexpr std::string_view kPreviousNoteClosing =
    "\n</previous_note>\nKeep what still holds from it in the new note.";
constexpr std::string_view kFirstEpisode =
    "This is the first episode of the conversation; there is no earlier note.";
constexpr std::string_view kTranscriptLead =
    "\n\nTranscript of the episode now closing, oldest first:\n";

size_t chars(std::string_view text) { return json::char_count(text); }

std::string_view trim_start(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    // next runs ahead while pos stays put, so a white space character of several bytes is dropped
    // whole and the first other character is kept whole.
    size_t next = pos;
    if (!json::is_unicode_white_space(json::next_code_point(text, next))) break;
    pos = next;
  }
  return text.substr(pos);
}

// One pass that does not look at its own output, so replacing "&" by "&amp;" ends. from must not
// be empty: the search would find the same place forever.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
    out.append(text, start, at - start);
    out.append(to);
    start = at + from.size();
  }
  out.append(text, start);
  text = std::move(out);
}

// An empty list passes, since all_of holds for no elements; the number of turns is not checked
// here.
bool is_turn_list(const json::Value* turns) {
  const json::Array* list = turns ? turns->as_array() : nullptr;
  if (list == nullptr) return false;
  return std::all_of(list->begin(), list->end(),
                     [](const json::Value& turn) { return turn.as_i64().has_value(); });
}

// A request-pattern entry: `slug` and `label` texts and `turns` a list of turn numbers.
bool is_request_pattern(const json::Value& entry) {
  const json::Value* slug = entry.find("slug");
  const json::Value* label = entry.find("label");
  return slug != nullptr && slug->is_string() && label != nullptr && label->is_string() &&
         is_turn_list(entry.find("turns"));
}

// The entries of one optional section (see parse_carry_note_reply).
std::vector<json::Value> section_entries(std::string_view body, bool request_patterns) {
  const std::vector<std::string_view> lines = json::split_lines(body);
  // One heading line, even an indented one, voids the whole section. A "#" inside a JSON object
  // does no harm, as only the start of a line is looked at.
  if (std::any_of(lines.begin(), lines.end(),
                  [](std::string_view line) { return trim_start(line).starts_with('#'); })) {
    return {};
  }
  std::vector<json::Value> entries;
  for (std::string_view line : lines) {
    // Bullets are taken off before the test for "{", repeated ones too: a line "- - {...}" is read
    // as "{...}". Lines of prose or code fences fail that test and are skipped without being
    // parsed.
    line = json::trim_unicode(line);
    while (line.starts_with("- ")) line.remove_prefix(2);
    line = json::trim_unicode(line);
    if (!line.starts_with('{')) continue;
    try {
      json::Value entry = json::parse(line, json::Input::Text);
      if (!entry.is_object()) continue;
      if (request_patterns && !is_request_pattern(entry)) continue;
      // Read from the line's own text: a parsed object keeps only the last of a repeated key,
      // and an observation that names a key twice is no entry.
      if (!request_patterns && !memory::read_observation_text(line)) continue;
      entries.push_back(std::move(entry));
    } catch (const std::exception&) {
      // a line that is not an entry is passed over
    }
  }
  return entries;
}

}  // namespace

// The ellipsis counts towards the limit: "abcdefg" with limit 5 gives "abcd…". Limit 0 is handled
// apart, since limit - 1 would wrap around; it gives one character for any text that is not empty.
std::string clip_chars(std::string_view text, size_t limit) {
  if (chars(text) <= limit) return std::string(text);
  if (limit == 0) return "…";
  return std::string(json::first_chars(text, limit - 1)) + "…";
}

// Drops whole lines from the front, so the newest survive, and marks the loss with a line "…". The
// last line is kept whatever its length.
std::string clip_tail_lines(std::string_view text, size_t limit) {
  if (chars(text) <= limit) return std::string(text);
  const std::vector<std::string_view> lines = json::split_lines(text);
  size_t first_kept = lines.size() - 1;
  size_t kept_chars = chars(lines.back());
  size_t kept = 1;
  while (first_kept > 0) {
    const size_t line_chars = chars(lines[first_kept - 1]);
    // Adds up the kept lines, their line breaks and the "…" line, with one character to spare.
    // Four lines of 5 characters with limit 20: 14 and then 20 pass, 26 stops, so three lines stay
    // and the result has 19.
    if (kept_chars + kept + line_chars + 3 > limit) break;
    --first_kept;
    kept_chars += line_chars;
    ++kept;
  }
  std::string out;
  if (first_kept > 0) out = "…\n";
  for (size_t i = first_kept; i < lines.size(); ++i) {
    if (i > first_kept) out += '\n';
    out.append(lines[i]);
  }
  // Matters when the last line alone is too long: it is then cut at its end.
  return clip_chars(out, limit);
}

// The one test for rows that count as messages, shared by the clip, the transcript and the user
// turns. It does not look at the role; the clip and the transcript show every role but "assistant"
// as the user.
bool is_message_row(const chat_service::ChatMessage& row) {
  return !row.is_boundary() && !row.attachment && !json::is_blank(row.text);
}

std::string render_episode_clip(std::span<const chat_service::ChatMessage> rows) {
  std::vector<std::string> lines;
  for (const chat_service::ChatMessage& row : rows) {
    if (!is_message_row(row)) continue;
    // Only the ends are trimmed: line breaks inside a message stay, so one row can span several
    // lines, and later cutting by lines may begin in the middle of a message.
    lines.push_back(fmt::format("- {}: {}", row.role == "assistant" ? "Assistant" : "User",
                                clip_chars(json::trim_unicode(row.text), kClipLineChars)));
  }
  // The newest rows win: of 15 messages the first 3 are skipped. The comparison keeps the unsigned
  // subtraction from wrapping around.
  const size_t from = lines.size() > kClipLines ? lines.size() - kClipLines : 0;
  std::string clip;
  for (size_t i = from; i < lines.size(); ++i) {
    if (i > from) clip += '\n';
    clip += lines[i];
  }
  return clip;
}

// Joins a clip to a note whose beginning matters most: the note is cut at its end, the clip loses
// its oldest lines.
std::string merge_unsummarized(std::string_view note, std::string_view extra) {
  const size_t separator = chars(kUnsummarizedSeparator);
  // The note gives up space for at most 1000 characters of the clip: a clip of 3000 reserves 1000,
  // one of 200 reserves 200, each plus the separator.
  const size_t room = separator + std::min(chars(extra), kMergeExtraChars);
  const std::string cut =
      clip_chars(note, kCarryNoteMaxChars > room ? kCarryNoteMaxChars - room : 0);
  const std::vector<std::string_view> lines = json::split_lines(extra);
  std::vector<size_t> tail(lines.size() + 1, 0);  // characters of lines[i..] plus one per line
  // Lines of 3 and 5 characters give tail = {10, 6, 0}. Each sum counts one line break too many,
  // since the last line has none (3 + 1 + 5 = 9), which the + 1 in the test below makes up for.
  for (size_t i = lines.size(); i > 0; --i) tail[i - 1] = tail[i] + chars(lines[i - 1]) + 1;
  const size_t base = chars(cut) + separator;
  // The first start that fits keeps the most lines. When not even the last line fits, the loop
  // ends and the cut note is answered alone.
  for (size_t start = 0; start < lines.size(); ++start) {
    if (base + tail[start] > kCarryNoteMaxChars + 1) continue;
    std::string out = cut;
    out.append(kUnsummarizedSeparator);
    for (size_t i = start; i < lines.size(); ++i) {
      if (i > start) out += '\n';
      out.append(lines[i]);
    }
    return out;
  }
  return cut;
}

// The clipped flag and the memory entries stay as they were, so a model's note with rows appended
// is still stored as "model".
CarryNote append_unsummarized(CarryNote note, std::span<const chat_service::ChatMessage> rows) {
  const std::string clip = render_episode_clip(rows);
  if (!clip.empty()) note.text = merge_unsummarized(note.text, clip);
  return note;
}

CarryNote file_clip(const std::optional<CarryNote>& previous, std::string_view clip) {
  CarryNote note;
  // Set even when the previous note was a model's: the joined text counts as a clip from then on,
  // so the next closing shortens it from the front.
  note.clipped = true;
  if (!previous || previous->text.empty()) {
    note.text = std::string(clip);
  } else if (previous->clipped) {
    // An older clip gives way to the new one: it keeps its newest lines in the space left over,
    // while the new clip goes in whole. A model's note instead goes through merge_unsummarized,
    // which keeps its beginning.
    const size_t used = chars(clip) + chars(kUnsummarizedSeparator);
    note.text =
        clip_tail_lines(previous->text, kCarryNoteMaxChars > used ? kCarryNoteMaxChars - used : 0);
    note.text.append(kUnsummarizedSeparator);
    note.text.append(clip);
  } else {
    note.text = merge_unsummarized(previous->text, clip);
  }
  return note;
}

std::string escape_note_text(std::string_view text) {
  std::string out(text);
  // "&" has to go first; later it would also hit the entities just written and turn "&lt;" into
  // "&amp;lt;".
  replace_all(out, "&", "&amp;");
  replace_all(out, "<", "&lt;");
  replace_all(out, ">", "&gt;");
  replace_all(out, "\"", "&quot;");
  return out;
}

std::string unescape_note_text(std::string_view text) {
  std::string out(text);
  replace_all(out, "&quot;", "\"");
  replace_all(out, "&lt;", "<");
  replace_all(out, "&gt;", ">");
  // "&amp;" has to go last: "&amp;lt;" stands for the text "&lt;", and undoing the ampersand first
  // would make it "<".
  replace_all(out, "&amp;", "&");
  return out;
}

std::string carry_note_instructions(NoteSections sections) {
  std::string text(kInstructionsBase);
  // The order matters for the wording: the recurring text opens with "After that", which means the
  // observations or, without them, the three sections. The parser accepts both orders.
  if (sections.memory_observations) text.append(kInstructionsMemory);
  if (sections.recurring_requests) text.append(kInstructionsRecurring);
  return text;
}

std::string render_transcript_turn(const chat_service::ChatMessage& row, bool show_turns) {
  // Clipping before escaping means no entity is cut in half, but the escaped line can be longer
  // than 6000 characters.
  std::string line =
      fmt::format("<turn role=\"{}\"{}>{}</turn>", row.role == "assistant" ? "assistant" : "user",
                  show_turns ? fmt::format(" n=\"{}\"", row.turn) : std::string(),
                  escape_note_text(clip_chars(json::trim_unicode(row.text), kTurnChars)));
  // Tool results belong to the same string as their turn, so carry_note_transcript keeps or omits
  // them together.
  for (const chat::ToolLedgerEntry& result : row.tool_calls) {
    const std::string_view name = result.name.empty() ? std::string_view("tool") : result.name;
    line += fmt::format("\n<tool_result name=\"{}\">{}</tool_result>",
                        escape_note_text(clip_chars(name, kToolNameChars)),
                        escape_note_text(clip_chars(result.result, kToolResultChars)));
  }
  return line;
}

// Unlike a transcript turn this one always shows its number, leaves out tool results and is cut at
// 600 characters.
std::optional<std::string> render_user_turn(const chat_service::ChatMessage& row) {
  if (!is_message_row(row) || row.role != "user") return std::nullopt;
  return fmt::format("<turn role=\"user\" n=\"{}\">{}</turn>", row.turn,
                     escape_note_text(clip_chars(json::trim_unicode(row.text), kUserTurnChars)));
}

inference::CompleteRequest carry_note_transcript(
    std::optional<inference::InferenceProviderId> provider, std::string model,
    const std::optional<std::string>& previous_note,
    std::span<const chat_service::ChatMessage> rows, NoteSections sections) {
  std::string header;
  if (previous_note) {
    header.append(kPreviousNoteOpening);
    // Escaping keeps a tag inside the old note from closing the <previous_note> block early.
    header.append(escape_note_text(clip_chars(*previous_note, kCarryNoteMaxChars)));
    header.append(kPreviousNoteClosing);
  } else {
    header.append(kFirstEpisode);
  }

  const bool show_turns = sections.memory_observations || sections.recurring_requests;
  std::vector<std::string> lines;
  for (const chat_service::ChatMessage& row : rows) {
    if (is_message_row(row)) lines.push_back(render_transcript_turn(row, show_turns));
  }
  size_t omitted = 0;
  size_t used = 0;
  // Counts from the newest turn backwards, one line break each. Three turns of 150000 characters
  // reach 150001, 300002 and 450003, so the loop stops at i = 1 and omits the first. If the newest
  // alone is too long, all are omitted and only the notice remains.
  for (size_t i = lines.size(); i > 0; --i) {
    used += chars(lines[i - 1]) + 1;
    if (used > kTranscriptChars) {
      omitted = i;
      break;
    }
  }
  std::string transcript;
  if (omitted > 0) transcript = fmt::format("(the episode's first {} turns are omitted)", omitted);
  for (size_t i = omitted; i < lines.size(); ++i) {
    if (!transcript.empty()) transcript += '\n';
    transcript += lines[i];
  }

  inference::CompleteRequest request;
  request.provider = provider;
  // An open provider does not equal Xai, so the default lane gets its effort from the model's
  // name. This has to come before the model is moved into the request below.
  request.effort = provider == inference::InferenceProviderId::Xai
                       ? std::optional(inference::EffortLevel::Low)
                       : processing::effort_for_model(model, inference::EffortLevel::Low);
  request.model = std::move(model);
  request.system = carry_note_instructions(sections);
  request.messages.push_back(inference::InferenceMessage{
      inference::InferenceRole::User,
      std::vector<inference::InferenceContentBlock>{
          inference::TextBlock{header + std::string(kTranscriptLead) + transcript}}});
  request.max_tokens = kMaxTokens;
  request.log_label = std::string(kCarryNoteLane);
  return request;
}

std::optional<CarryNote> parse_carry_note_reply(const inference::InferenceResponse& reply,
                                                NoteSections sections) {
  const std::optional<std::string>& stop = reply.stop_reason;
  // Only a reply that ended by itself counts. One without a stop reason, or stopped for another
  // reason such as the token limit, might lack its end.
  if (!stop || (*stop != "end_turn" && *stop != "stop" && *stop != "stop_sequence")) {
    return std::nullopt;
  }
  const std::string* body = nullptr;
  // The first text block is the reply and later ones are ignored, yet the loop runs on, because a
  // tool use anywhere voids the reply.
  for (const inference::InferenceContentBlock& block : reply.content) {
    if (std::holds_alternative<inference::ToolUseBlock>(block)) return std::nullopt;
    if (const auto* text = std::get_if<inference::TextBlock>(&block); text && body == nullptr) {
      body = &text->text;
    }
  }
  if (body == nullptr) return std::nullopt;
  const std::string_view text(*body);

  // Each heading is searched for behind the one before it, so a missing or misplaced one voids the
  // reply. Text ahead of the first heading is left out of the note.
  const size_t facts = text.find(kFactsHeading);
  if (facts == std::string_view::npos) return std::nullopt;
  const size_t preferences = text.find(kPreferencesHeading, facts + kFactsHeading.size());
  if (preferences == std::string_view::npos) return std::nullopt;
  const size_t open_threads =
      text.find(kOpenThreadsHeading, preferences + kPreferencesHeading.size());
  if (open_threads == std::string_view::npos) return std::nullopt;
  const size_t after = open_threads + kOpenThreadsHeading.size();

  // start is where the heading begins and so where the part before it ends; body is where its own
  // lines begin.
  struct Found {
    size_t start;
    size_t body;
    bool request_patterns;
  };
  std::vector<Found> found;
  // A section is searched for only if it was asked for. If the model writes one unasked, its
  // heading stays within the note and the heading check below refuses the reply.
  if (sections.memory_observations) {
    if (const size_t at = text.find(kMemoryObservationsHeading, after); at != std::string::npos) {
      found.push_back({at, at + kMemoryObservationsHeading.size(), false});
    }
  }
  if (sections.recurring_requests) {
    if (const size_t at = text.find(kRecurringRequestsHeading, after); at != std::string::npos) {
      found.push_back({at, at + kRecurringRequestsHeading.size(), true});
    }
  }
  // The model may write the two sections in either order, and each one ends where the next begins.
  // With starts at 1300 and 900, the note ends at 900, the first section at 1300 and the second
  // with the text.
  std::sort(found.begin(), found.end(),
            [](const Found& a, const Found& b) { return a.start < b.start; });

  const size_t note_end = found.empty() ? text.size() : found.front().start;
  const std::string_view note = text.substr(facts, note_end - facts);
  // The searches above also match inside a longer line, such as a heading with words added to it.
  // Comparing whole lines refuses those as well as foreign headings; a repeat of one of the three
  // passes.
  for (const std::string_view line : json::split_lines(note)) {
    if (!trim_start(line).starts_with('#')) continue;
    const std::string_view heading = json::trim_unicode(line);
    if (heading != kFactsHeading && heading != kPreferencesHeading &&
        heading != kOpenThreadsHeading) {
      return std::nullopt;
    }
  }

  CarryNote result;
  result.text = std::string(json::trim_unicode(note));
  for (size_t i = 0; i < found.size(); ++i) {
    // A section whose heading lies inside the one before it has no body of its own.
    const size_t end = i + 1 < found.size() ? found[i + 1].start : text.size();
    // The comparison keeps the unsigned subtraction from wrapping around when the next heading
    // begins before this body does.
    const std::string_view section =
        end > found[i].body ? text.substr(found[i].body, end - found[i].body) : std::string_view();
    std::vector<json::Value> entries = section_entries(section, found[i].request_patterns);
    (found[i].request_patterns ? result.recurring_requests : result.memory_observations) =
        std::move(entries);
  }
  return result;
}

}  // namespace norva::chat_sessions
