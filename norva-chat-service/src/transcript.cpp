/*
 * Stores a conversation's messages as artifacts of its notebook file and reads them back as a
 * transcript. A message's text is the artifact's content, while role, turn, usage, kind and the
 * like are string refs, which are grouped by key into RowRefs before the small readers interpret
 * them. Loading yields a page sorted by turn, along with the numbering that lets a later append
 * pick its turn without counting again. The fresh-start functions look at that page, decide
 * whether the conversation should begin a new episode, and leave the boundary row to the
 * carry-note writer installed on the kit.
 */
#include "norva-chat-service/src/transcript.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <utility>

#include "norva-chat-service/src/chat_errors.hpp"
#include "norva-chat-service/src/ledger_entries.hpp"
#include "norva-chat/src/context/tool_helpers.hpp"
#include "norva-chat/src/widgets.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/mutex.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::chat_service {

namespace {

using notebook_file::NotebookDb;
using sdk::SdkError;
using sdk::SdkErrorKind;

// Ends in a blank line because carry_note_text appends the summary directly after it.
constexpr std::string_view kCarryNotePreamble =
    "This conversation continues from an earlier part that is no longer shown in full. What "
    "follows is a note written when that part closed: what the user wanted, what was found and "
    "decided, and what was still open. Treat it as your own memory of the conversation, rely on "
    "it where it answers a question, and ask the user when something it does not cover "
    "matters.\n\n";

// An optional sign ("+" or "-"), then one or more digits, within the signed 64-bit range.
std::optional<int64_t> parse_signed(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulated as a negative number, whose range holds the smallest value.
  int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Tested before the step, since signed overflow is undefined. With value -922337203685477580 a
    // digit 8 passes and gives exactly the smallest value; for a digit 9 the bound becomes
    // -922337203685477579 and the text is refused.
    if (value < (std::numeric_limits<int64_t>::min() + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  // "9223372036854775808" without a minus gets this far, but the smallest value has no positive
  // counterpart and negating it would overflow.
  if (value == std::numeric_limits<int64_t>::min()) return std::nullopt;
  return -value;
}

// An optional "+", then one or more digits, within the unsigned 64-bit range.
std::optional<uint64_t> parse_unsigned(std::string_view text) {
  // A minus is not stripped, so "-1" fails at the digit test below.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    // The largest value ends in ...1615: with value 1844674407370955161 a digit 5 still fits,
    // while a digit 6 lowers the bound to 1844674407370955160 and is refused before the
    // multiplication could wrap.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// A missing key and an empty list both give null. The pointer leads into `refs`, so it holds only
// while that map is alive and the key's list unchanged.
const std::string* first_value(const RowRefs& refs, std::string_view key) {
  const auto found = refs.find(key);
  if (found == refs.end() || found->second.empty()) return nullptr;
  return &found->second.front();
}

// Returns a copy, which may outlive the refs it came from.
std::optional<std::string> first_text(const RowRefs& refs, std::string_view key) {
  if (const std::string* value = first_value(refs, key)) return *value;
  return std::nullopt;
}

// A value that is not a plain unsigned number counts as missing, so the caller's fallback applies
// to both.
std::optional<uint64_t> first_unsigned(const RowRefs& refs, std::string_view key) {
  if (const std::string* value = first_value(refs, key)) return parse_unsigned(*value);
  return std::nullopt;
}

// The row's turn: its first "turn" value as a signed decimal, 0 when missing or not a number.
int64_t row_turn(const RowRefs& refs) {
  const std::string* value = first_value(refs, "turn");
  return value ? parse_signed(*value).value_or(0) : 0;
}

// What the row says of the next free turn: its turn + 1 (saturating at the largest signed
// value, at least 0).
uint64_t turn_after(int64_t turn) {
  // A negative turn must not reach the cast, where -1 would become the largest unsigned value and
  // push the numbering to its end.
  if (turn < 0) return 0;
  if (turn == std::numeric_limits<int64_t>::max()) return static_cast<uint64_t>(turn);
  return static_cast<uint64_t>(turn) + 1;
}

std::optional<ContextUsage> row_usage(const RowRefs& refs) {
  // The output count decides whether a row has usage at all; without it the other usage refs are
  // ignored. Unreadable output or input then counts as 0, while the context figures stay absent so
  // that "unknown" differs from zero.
  const std::string* output = first_value(refs, "usageOutput");
  if (output == nullptr) return std::nullopt;
  ContextUsage usage;
  usage.output = parse_unsigned(*output).value_or(0);
  usage.input = first_unsigned(refs, "usageInput").value_or(0);
  usage.context_tokens = first_unsigned(refs, "usageContext");
  usage.context_window = first_unsigned(refs, "usageWindow");
  return usage;
}

// The mode a message or attachment row keeps: "voice" only.
std::optional<std::string> voice_mode(const RowRefs& refs) {
  const std::string* mode = first_value(refs, "mode");
  if (mode != nullptr && *mode == "voice") return *mode;
  return std::nullopt;
}

// At most the first `limit` bytes of UTF-8 `text`, cut back to a character boundary.
std::string clip_bytes(std::string text, size_t limit) {
  if (text.size() <= limit) return text;
  // `text[cut]` is the first byte to be dropped. If it is a continuation byte (10xxxxxx), the cut
  // lies inside a character and moves back to its start: the two bytes C3 A9 with limit 1 leave an
  // empty text. The early return above guarantees that the index is in range.
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text;
}

ChatMessage boundary_row(const notebook_file::ArtifactRow& artifact, int64_t turn,
                         const RowRefs& refs) {
  ChatMessage row;
  row.id = artifact.id;
  row.turn = turn;
  row.role = "system";
  row.created_at = artifact.created_at;
  row.kind = "boundary";
  row.reason = first_text(refs, "reason");
  // Unlike a message row, a boundary keeps "chat" as well as "voice". Other values are dropped,
  // which makes the boundary modeless, and filter_voice_rows shows such a boundary on both sides.
  if (const std::string* mode = first_value(refs, "mode");
      mode != nullptr && (*mode == "chat" || *mode == "voice")) {
    row.mode = *mode;
  }
  // An empty summary is treated as none, so a reader need not tell the two apart.
  if (const std::string* summary = first_value(refs, "summary");
      summary != nullptr && !summary->empty()) {
    row.summary = *summary;
  }
  row.summary_kind = first_text(refs, "summaryKind");
  row.trimmed = first_unsigned(refs, "trimmed");
  return row;
}

std::optional<ChatMessage> attachment_row(const notebook_file::ArtifactRow& artifact, int64_t turn,
                                          std::string role, const RowRefs& refs) {
  // Without a file id the row cannot name its file, so it is left out of the page; load_rows has
  // counted it for the numbering by then.
  const std::string* file_id = first_value(refs, "fileId");
  if (file_id == nullptr) return std::nullopt;
  ChatMessage row;
  row.id = artifact.id;
  row.turn = turn;
  row.role = std::move(role);
  row.created_at = artifact.created_at;
  row.kind = "attachment";
  SentFile file;
  file.file_id = *file_id;
  // The name, type and size fall back to fixed values so that an older or partial row still shows,
  // whereas `sent_bytes` and `sent_id` stay absent when not recorded.
  file.file_name = first_text(refs, "fileName").value_or("attachment");
  file.mime_type = first_text(refs, "attMime").value_or("application/octet-stream");
  file.size_bytes = first_unsigned(refs, "sizeBytes").value_or(0);
  file.sent_bytes = first_unsigned(refs, "sentBytes");
  file.sent_id = first_text(refs, "sentId");
  row.attachment = std::move(file);
  row.usage = row_usage(refs);
  row.mode = voice_mode(refs);
  return row;
}

// The assistant row's widgets, ledger, reasoning and exchange.
void read_assistant_records(ChatMessage& row, const RowRefs& refs) {
  if (const auto widgets = refs.find(std::string_view("widget")); widgets != refs.end()) {
    // The limit is on values examined, not on widgets accepted: entries that do not parse use it
    // up too, which bounds the work for a row with a long list.
    const size_t examined = std::min(widgets->second.size(), kWidgetsReadPerRow);
    for (size_t i = 0; i < examined; ++i) {
      if (std::optional<chat::ChatWidget> widget = chat::parse_widget_kind(widgets->second[i])) {
        row.widgets.push_back(std::move(*widget));
      }
    }
  }
  if (const auto calls = refs.find(std::string_view("toolCall")); calls != refs.end()) {
    const size_t examined = std::min(calls->second.size(), kLedgerEntriesReadPerRow);
    for (size_t i = 0; i < examined; ++i) {
      // An entry that does not parse is skipped by itself, and the ones around it keep their
      // order.
      if (std::optional<chat::ToolLedgerEntry> entry = parse_ledger_entry(calls->second[i])) {
        row.tool_calls.push_back(std::move(*entry));
      }
    }
  }
  if (const std::string* reasoning = first_value(refs, "reasoning")) {
    row.reasoning = clip_bytes(*reasoning, kReasoningReadBytes);
  }
  row.exchange = first_text(refs, "exchange");
}

// The rows of the session, as the store orders them.
std::vector<notebook_file::ArtifactRow> session_rows(NotebookDb& notebook,
                                                     std::string_view session_id) {
  notebook_file::ArtifactFilter filter;
  // A conversation's rows carry the session id as their notebook id, which is also what
  // append_row_with_extras writes.
  filter.notebook_id = std::string(session_id);
  filter.artifact_type = std::string(kChatMessageType);
  return notebook.query_artifacts(filter);
}

notebook_file::NotebookMetadata read_metadata(NotebookDb& notebook) {
  return notebook.select_notebook_meta_metadata();
}

ChatMessage start_afresh(NotebookDb& notebook, std::string_view session_id, FreshStartReason reason,
                         const CarryNoteInputs& carry) {
  // kit_carry_note_inputs leaves the function empty when no writer is installed. A fresh start
  // that is due then fails with an error instead of passing as if none had been needed.
  if (!carry.write_carry_note) {
    throw SdkError::with_text(SdkErrorKind::WorkflowRun, std::string(kCarryNoteNotBuilt));
  }
  // The final `false` is the voice flag: the callers here judge the conversation with its voice
  // rows filtered out, and the note is asked for on the same terms.
  return carry.write_carry_note(notebook, session_id, reason, false);
}

void write_optional_text(json::Writer& w, std::string_view key,
                         const std::optional<std::string>& value) {
  // An absent value writes no key at all, not a null, so readers must test for the key.
  if (!value) return;
  w.key(key);
  w.string_value(*value);
}

void write_optional_u64(json::Writer& w, std::string_view key,
                        const std::optional<uint64_t>& value) {
  if (!value) return;
  w.key(key);
  w.u64_value(*value);
}

}  // namespace

// ---- JSON forms

void write_chat_message(json::Writer& w, const ChatMessage& message) {
  // The first five keys are written for each message, the rest when they hold something. The
  // provider, tool calls, exchange and an attachment's `sent_id` are loaded into the row but do
  // not appear in this form.
  w.begin_object();
  w.key("id");
  w.string_value(message.id);
  w.key("turn");
  w.i64_value(message.turn);
  w.key("role");
  w.string_value(message.role);
  w.key("text");
  w.string_value(message.text);
  w.key("createdAt");
  w.string_value(message.created_at);
  if (message.attachment) {
    const SentFile& file = *message.attachment;
    w.key("attachment");
    w.begin_object();
    w.key("fileId");
    w.string_value(file.file_id);
    w.key("fileName");
    w.string_value(file.file_name);
    w.key("mimeType");
    w.string_value(file.mime_type);
    w.key("sizeBytes");
    w.u64_value(file.size_bytes);
    write_optional_u64(w, "sentBytes", file.sent_bytes);
    w.end_object();
  }
  if (message.usage) {
    w.key("usage");
    w.begin_object();
    w.key("input");
    w.u64_value(message.usage->input);
    w.key("output");
    w.u64_value(message.usage->output);
    write_optional_u64(w, "contextTokens", message.usage->context_tokens);
    write_optional_u64(w, "contextWindow", message.usage->context_window);
    w.end_object();
  }
  write_optional_text(w, "kind", message.kind);
  write_optional_text(w, "reason", message.reason);
  write_optional_text(w, "mode", message.mode);
  write_optional_text(w, "summary", message.summary);
  write_optional_text(w, "summaryKind", message.summary_kind);
  write_optional_u64(w, "trimmed", message.trimmed);
  write_optional_text(w, "delivery", message.delivery);
  if (!message.widgets.empty()) {
    w.key("widgets");
    w.begin_array();
    for (const chat::ChatWidget& widget : message.widgets) {
      std::string text;
      chat::write_widget_json(widget, text);
      // The widget has already been written as complete JSON, so it goes in unquoted; a string
      // value here would escape it into text.
      w.raw_value(text);
    }
    w.end_array();
  }
  write_optional_text(w, "reasoning", message.reasoning);
  write_optional_u64(w, "reasoningMs", message.reasoning_ms);
  w.end_object();
}

void write_transcript_page(json::Writer& w, const TranscriptPage& page) {
  w.begin_object();
  w.key("messages");
  w.begin_array();
  for (const ChatMessage& message : page.messages) write_chat_message(w, message);
  w.end_array();
  w.key("nextTurn");
  w.u64_value(page.next_turn);
  w.end_object();
}

void write_queued_message(json::Writer& w, const QueuedMessage& message) {
  w.begin_object();
  w.key("id");
  w.string_value(message.id);
  w.key("turn");
  w.i64_value(message.turn);
  w.key("text");
  w.string_value(message.text);
  w.key("createdAt");
  w.string_value(message.created_at);
  w.key("delivery");
  w.string_value(message.delivery);
  w.end_object();
}

std::string transcript_page_json(const TranscriptPage& page) {
  std::string out;
  json::Writer w(out);
  write_transcript_page(w, page);
  return out;
}

std::string queued_messages_json(const std::vector<QueuedMessage>& messages) {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const QueuedMessage& message : messages) write_queued_message(w, message);
  w.end_array();
  return out;
}

// ---- appending

std::string append_row_with_extras(NotebookDb& notebook, std::string_view session_id,
                                   const NewRow& row, platform::Env& env) {
  notebook_file::NewArtifact artifact;
  artifact.row.id = env.new_uuid();
  artifact.row.notebook_id = std::string(session_id);
  artifact.row.provenance = "authored";
  artifact.row.artifact_type = std::string(kChatMessageType);
  artifact.row.mime_type = row.mime_type;
  artifact.row.created_at = platform::format_utc_millis(env.now());
  // The span points into `row.text` without copying it, so the row must stay alive until the
  // insert has run.
  artifact.content =
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(row.text.data()), row.text.size());

  std::vector<notebook_file::NewArtifactRef> refs;
  auto add = [&refs](std::string_view key, std::string value) {
    refs.push_back({std::string(key), std::move(value), "string"});
  };
  add("role", row.role);
  add("turn", std::to_string(row.turn));
  if (row.usage) {
    add("usageInput", std::to_string(row.usage->input));
    add("usageOutput", std::to_string(row.usage->output));
    add("usageCacheRead", std::to_string(row.usage->cache_read));
    add("usageCacheCreate", std::to_string(row.usage->cache_create));
  }
  // The loader picks up context and window through row_usage, which requires "usageOutput", so
  // these refs show in a transcript only for rows that were also given `usage`.
  if (row.context) {
    add("usageContext", std::to_string(row.context->context_tokens));
    add("usageReserve", std::to_string(row.context->reserve));
    if (row.context->window) add("usageWindow", std::to_string(*row.context->window));
  }
  if (row.mode) add("mode", *row.mode);
  // The loader gathers refs that share a key into one list, the form in which it reads "widget"
  // and "toolCall".
  for (const auto& [key, value] : row.extra_refs) add(key, value);
  // Set after the last add, so that it covers all of the refs.
  artifact.refs = refs;

  // Row, content and refs in one transaction: a row left without its refs would load as a user
  // row of turn 0.
  with_chat_errors(
      [&] { notebook.insert_new_artifact(artifact, notebook_file::ExistingArtifact::Fail); });
  return artifact.row.id;
}

std::string append_row(NotebookDb& notebook, std::string_view session_id, std::string_view role,
                       std::string_view text, uint64_t turn, const std::optional<RowUsage>& usage,
                       const std::optional<RowContext>& context, platform::Env& env) {
  // Mode, extra refs and content type keep the defaults of NewRow; a row that needs them goes
  // through append_row_with_extras directly.
  NewRow row;
  row.role = std::string(role);
  row.text = std::string(text);
  row.turn = turn;
  row.usage = usage;
  row.context = context;
  return append_row_with_extras(notebook, session_id, row, env);
}

// ---- loading

namespace {

TranscriptPage load_rows(NotebookDb& notebook, std::string_view session_id) {
  std::vector<notebook_file::ArtifactRow> artifacts = session_rows(notebook, session_id);
  // The rows' references and contents, each in one query; their texts are moved into the rows.
  std::vector<notebook_file::ArtifactRefRow> all_refs =
      notebook.select_refs_of_artifacts(session_id, kChatMessageType);
  // Maps an artifact id to its half-open range in `all_refs`: ids A, A, B give A (0, 2) and B (2,
  // 3). This relies on the refs of one artifact lying side by side. The keys are views of the
  // `artifact_id` strings, which must stay in place; the loop below moves out keys and values but
  // not those.
  std::unordered_map<std::string_view, std::pair<size_t, size_t>> refs_of;
  for (size_t at = 0; at < all_refs.size();) {
    size_t end = at;
    while (end < all_refs.size() && all_refs[end].artifact_id == all_refs[at].artifact_id) ++end;
    refs_of.emplace(all_refs[at].artifact_id, std::pair(at, end));
    at = end;
  }
  std::vector<std::pair<std::string, std::vector<uint8_t>>> contents =
      notebook.read_contents_of_artifacts(session_id, kChatMessageType);
  // Holds views of and pointers into `contents`, which must therefore not grow or be reordered
  // while the rows are built.
  std::unordered_map<std::string_view, std::vector<uint8_t>*> content_of;
  for (auto& [id, bytes] : contents) content_of.emplace(id, &bytes);

  TranscriptPage page;
  // Holds the next free turn seen so far, not the highest turn: a row of turn 4 raises it to 5.
  uint64_t turn_max = 0;
  uint64_t row_count = 0;
  for (notebook_file::ArtifactRow& artifact : artifacts) {
    RowRefs refs;
    if (const auto found = refs_of.find(artifact.id); found != refs_of.end()) {
      for (size_t i = found->second.first; i < found->second.second; ++i)
        refs[std::move(all_refs[i].ref_key)].push_back(std::move(all_refs[i].ref_value));
    }
    const int64_t turn = row_turn(refs);
    // Done before any row is skipped, so hidden rows still reserve their turns: a tool-context row
    // of turn 7 makes the next turn at least 8. A row without refs counts as turn 0 and thus gives
    // 1.
    turn_max = std::max(turn_max, refs.empty() ? uint64_t{1} : turn_after(turn));

    const std::string* kind = first_value(refs, "kind");
    // Tool context is left out of both the page and `row_count`, whereas a blank or unusable row
    // further down is left out of the page but counted.
    if (kind != nullptr && *kind == "tool-context") continue;
    const std::string* role_value = first_value(refs, "role");
    // Anything but "assistant", a missing role included, is shown as the user's.
    std::string role = role_value != nullptr && *role_value == "assistant" ? "assistant" : "user";
    ++row_count;

    if (kind != nullptr && *kind == "boundary") {
      page.messages.push_back(boundary_row(artifact, turn, refs));
      continue;
    }
    if (kind != nullptr && *kind == "attachment") {
      if (std::optional<ChatMessage> row = attachment_row(artifact, turn, std::move(role), refs)) {
        page.messages.push_back(std::move(*row));
      }
      continue;
    }

    const auto content = content_of.find(artifact.id);
    std::string text =
        content != content_of.end()
            ? json::utf8_lossy(std::string_view(
                  reinterpret_cast<const char*>(content->second->data()), content->second->size()))
            : std::string();
    // A row without content arrives here as an empty text and is skipped as well.
    if (json::is_blank(text)) continue;

    ChatMessage row;
    row.id = std::move(artifact.id);
    row.turn = turn;
    row.role = std::move(role);
    row.text = std::move(text);
    row.created_at = std::move(artifact.created_at);
    row.usage = row_usage(refs);
    row.mode = voice_mode(refs);
    row.delivery = first_text(refs, "delivery");
    row.provider = first_text(refs, "provider");
    row.reasoning_ms = first_unsigned(refs, "reasoningMs");
    // Widgets, ledger, reasoning and exchange are read for assistant rows; refs of those names on
    // a user row have no effect.
    if (row.role == "assistant") read_assistant_records(row, refs);
    page.messages.push_back(std::move(row));
  }
  // The sort must be stable: a question and its answer may share a turn, and the store's order is
  // then what keeps them in sequence.
  std::stable_sort(page.messages.begin(), page.messages.end(),
                   [](const ChatMessage& a, const ChatMessage& b) { return a.turn < b.turn; });
  // `next_turn` counts rows without tool context, `next_free` counts all of them. Rows of turns 0
  // and 1 plus a tool-context row of turn 1 give next_turn 2 (2 rows, next free 2) but next_free 3
  // (3 rows).
  page.next_turn = std::max(row_count, turn_max);
  page.numbering.rows = artifacts.size();
  page.numbering.next_free = std::max<uint64_t>(artifacts.size(), turn_max);
  // Taken inside the same read as the rows, so the version belongs to exactly the state that was
  // counted.
  page.numbering.file_version = notebook.data_version();
  return page;
}

}  // namespace

TranscriptPage load_transcript(NotebookDb& notebook, std::string_view session_id) {
  // One snapshot of the file for every query of the load.
  TranscriptPage page;
  with_chat_errors(
      [&] { notebook.read([&](NotebookDb& scope) { page = load_rows(scope, session_id); }); });
  return page;
}

uint64_t next_turn_number(NotebookDb& notebook, std::string_view session_id) {
  // Only each row's first "turn" ref is read: the rows' other refs (ledgers, exchanges) can be
  // large.
  const std::vector<std::optional<std::string>> turns =
      notebook.select_first_ref_values(session_id, kChatMessageType, "turn");
  // Starting from the row count keeps the result in step with `next_free` of load_rows, where rows
  // without a usable turn still take up a number.
  uint64_t next = turns.size();
  for (const std::optional<std::string>& value : turns) {
    const std::optional<int64_t> turn = value ? parse_signed(*value) : std::nullopt;
    // A missing or unreadable turn counts as turn 0 and so gives 1, as in load_rows. The values
    // "4", none and "x" start at 3 and end at 5.
    next = std::max(next, turn ? turn_after(*turn) : uint64_t{1});
  }
  return next;
}

bool file_unchanged_since(NotebookDb& scope, const TurnNumbering& seen) {
  // Numbering without a version cannot be compared, so it counts as changed and the caller reads
  // the rows again.
  return seen.file_version &&
         with_chat_errors([&] { return scope.data_version(); }) == *seen.file_version;
}

uint64_t next_turn_number_since(NotebookDb& scope, std::string_view session_id,
                                const TurnNumbering& seen) {
  // The shortcut rests on `seen` covering the rows as they are now; after appending a row of its
  // own, a caller must first pass the numbering through after_appended_row.
  if (file_unchanged_since(scope, seen)) return seen.next_free;
  return next_turn_number(scope, session_id);
}

TurnNumbering after_appended_row(TurnNumbering seen, uint64_t turn) {
  ++seen.rows;
  // With 3 rows and next_free 5, appending turn 5 gives 4 rows and next_free 6. The clamp keeps
  // the cast within the signed range, and turn_after stops at its upper end. `file_version` is
  // left as it was.
  seen.next_free =
      std::max({seen.next_free, seen.rows,
                turn_after(static_cast<int64_t>(std::min<uint64_t>(turn, INT64_MAX)))});
  return seen;
}

TranscriptPage filter_voice_rows(TranscriptPage page, bool voice_only) {
  std::erase_if(page.messages, [voice_only](const ChatMessage& row) {
    const bool voice = row.mode && *row.mode == "voice";
    // For the chat side the voice rows go and all else stays. The voice side keeps voice rows and
    // boundaries without a mode, so a modeless boundary divides both. Numbering and `next_turn`
    // are not recomputed, since hidden rows still occupy their turns.
    if (!voice_only) return voice;
    return !(voice || (row.is_boundary() && !row.mode));
  });
  return page;
}

// The result points into `page.messages` and is valid only while the page lives and its rows are
// not changed.
const ChatMessage* last_boundary_row(const TranscriptPage& page) {
  for (auto at = page.messages.rbegin(); at != page.messages.rend(); ++at) {
    if (at->is_boundary()) return &*at;
  }
  return nullptr;
}

FreshStartRows fresh_start_rows(NotebookDb& notebook, std::string_view session_id,
                                std::optional<bool> voice_only) {
  TranscriptPage page = load_transcript(notebook, session_id);
  // With a side given, filtering comes first, so "last row" below means the last one of that side.
  if (voice_only) page = filter_voice_rows(std::move(page), *voice_only);
  if (!page.messages.empty()) {
    const ChatMessage& last = page.messages.back();
    // Tests whether a side was given, not which one. Without a side, the unfiltered last row must
    // be a modeless boundary, so a voice row written after a boundary means that there is
    // something new to close. Returning the boundary tells the caller that the conversation
    // already stands at a fresh start.
    if (last.is_boundary() && (voice_only || !last.mode)) return last;
  }
  // Put off until here because the test above needs to see the voice rows; the page handed back is
  // then the chat side.
  if (!voice_only) page = filter_voice_rows(std::move(page), false);
  return page;
}

std::vector<QueuedMessage> load_chat_rows(sdk::NorvaKit& kit, std::string_view session_id) {
  NotebookDb notebook = notebooks::resolve_notebook_ref(kit, session_id);
  const TranscriptPage page = load_transcript(notebook, session_id);
  std::vector<QueuedMessage> queued;
  for (const ChatMessage& row : page.messages) {
    // A row without a delivery compares unequal to "queued" and is skipped too. The rest keep the
    // transcript's order, by turn and then as stored.
    if (row.role != "user" || row.delivery != "queued") continue;
    queued.push_back({row.id, row.turn, row.text, row.created_at, "queued"});
  }
  return queued;
}

// ---- fresh starts

std::string_view fresh_start_reason_name(FreshStartReason reason) noexcept {
  switch (reason) {
    case FreshStartReason::Idle: return "idle";
    case FreshStartReason::Budget: return "budget";
    case FreshStartReason::User: return "user";
    case FreshStartReason::Vendor: return "vendor";
  }
  // Reached only by a value outside the enumerators, which a cast could produce.
  return "user";
}

namespace {

struct CarryNoteWriterSlot {
  // The slot is shared by all users of the kit, so both installing and copying the writer take
  // this lock.
  Mutex mutex;
  CarryNoteWriter writer GUARDED_BY(mutex);
};

}  // namespace

void install_carry_note_writer(const sdk::NorvaKit& kit, CarryNoteWriter writer) {
  CarryNoteWriterSlot& slot = kit.slot<CarryNoteWriterSlot>();
  const MutexLock lock(slot.mutex);
  // Replaces an earlier writer. Inputs built before this keep the copy they took.
  slot.writer = std::move(writer);
}

CarryNoteInputs kit_carry_note_inputs(const sdk::NorvaKit& kit,
                                      std::optional<uint64_t> episodes_kept,
                                      std::optional<TurnNoteRequest> turn) {
  // The writer is copied under the lock and called later without it, so writing a note neither
  // blocks other users of the slot nor deadlocks if the writer comes back to it.
  CarryNoteWriter writer;
  {
    CarryNoteWriterSlot& slot = kit.slot<CarryNoteWriterSlot>();
    const MutexLock lock(slot.mutex);
    writer = slot.writer;
  }
  CarryNoteInputs inputs;
  inputs.episodes_kept = episodes_kept;
  // Without a writer the function stays empty, and start_afresh reports that when a fresh start
  // comes due.
  if (writer) {
    // The closure owns its writer and turn request, so the inputs remain usable after this call's
    // arguments are gone.
    inputs.write_carry_note = [writer = std::move(writer), episodes_kept, turn = std::move(turn)](
                                  NotebookDb& notebook, std::string_view session_id,
                                  FreshStartReason reason, bool voice_only) {
      // Points at the closure's own copy of the request, valid for the length of the call; null
      // tells the writer that there is none.
      return writer(notebook, session_id, reason, voice_only, episodes_kept,
                    turn ? &*turn : nullptr);
    };
  }
  return inputs;
}

namespace {

bool auto_compact_in(const notebook_file::NotebookMetadata& metadata) {
  const auto found = metadata.find(std::string(kAutoCompactKey));
  // Only the exact text "true" turns it on; a missing key or another spelling such as "1" leaves
  // it off.
  return found != metadata.end() && found->second == "true";
}

}  // namespace

bool auto_compact_flag(NotebookDb& notebook) { return auto_compact_in(read_metadata(notebook)); }

std::optional<ChatMessage> maybe_auto_compact(NotebookDb& notebook, std::string_view session_id,
                                              const CarryNoteInputs& carry, platform::Env& env) {
  // Checked first, so a conversation without the flag does not pay for loading its transcript.
  if (!auto_compact_flag(notebook)) return std::nullopt;
  const TranscriptPage page = filter_voice_rows(load_transcript(notebook, session_id), false);
  const auto now = env.now();
  // After a boundary there is nothing new to sum up; without this test an idle conversation could
  // gain another boundary at each call.
  if (page.messages.empty() || page.messages.back().is_boundary()) return std::nullopt;

  const ChatMessage& last = page.messages.back();
  // A time that does not parse skips the idle rule and leaves the decision to the token budget.
  // Reaching the limit exactly counts as idle.
  if (const auto written = chat::parse_rfc3339(last.created_at);
      written && now - *written >= kIdleFreshStart) {
    return start_afresh(notebook, session_id, FreshStartReason::Idle, carry);
  }

  std::optional<uint64_t> context_tokens;
  std::optional<uint64_t> window;
  // Walks from the newest row back and takes the two figures separately, so the window may come
  // from an older row when the newest usage does not state it.
  for (auto at = page.messages.rbegin(); at != page.messages.rend(); ++at) {
    if (!at->usage) continue;
    if (!context_tokens) context_tokens = at->usage->context_tokens;
    if (!window) window = at->usage->context_window;
    if (context_tokens && window) break;
  }
  if (!context_tokens) return std::nullopt;
  // A window of 200'000 gives a threshold of 100'000, one of 400'000 gives 180'000, and a larger
  // or unknown one keeps 250'000. Reaching the threshold is enough: 180'000 tokens in a 400'000
  // window start afresh, 179'999 do not.
  uint64_t threshold = 250'000;
  if (window && *window <= 250'000) {
    threshold = 100'000;
  } else if (window && *window <= 500'000) {
    threshold = 180'000;
  }
  if (*context_tokens < threshold) return std::nullopt;
  return start_afresh(notebook, session_id, FreshStartReason::Budget, carry);
}

VendorCheck session_vendor(NotebookDb& notebook, std::string_view session_id,
                           std::string_view provider, std::string_view fallback,
                           const CarryNoteInputs& carry, platform::Env& env) {
  const notebook_file::NotebookMetadata metadata = read_metadata(notebook);
  const auto stored_at = metadata.find(std::string(kVendorKey));
  const std::optional<std::string> stored =
      stored_at == metadata.end() ? std::nullopt : std::optional<std::string>(stored_at->second);

  VendorCheck out;
  std::vector<ChatMessage>& added = out.added;
  out.auto_compact = auto_compact_in(metadata);
  // Without a stored vendor the fallback stands for the one used so far. If it equals the new
  // provider no boundary is written, though the key is still stored below.
  if (provider != (stored ? std::string_view(*stored) : fallback)) {
    const TranscriptPage page = filter_voice_rows(load_transcript(notebook, session_id), false);
    auto episode_start = page.messages.begin();
    // Ends just past the last boundary, or at the first row when there is none, so the test below
    // looks at the current episode alone.
    for (auto at = page.messages.begin(); at != page.messages.end(); ++at) {
      if (at->is_boundary()) episode_start = std::next(at);
    }
    // Messages still queued have not been part of a turn yet, so an episode made up of them needs
    // no note.
    const bool has_turns = std::any_of(episode_start, page.messages.end(), [](const auto& row) {
      return !row.is_boundary() && row.delivery != "queued";
    });
    if (has_turns) {
      // Runs before the vendor key is updated: if writing the note throws, the old vendor stays
      // stored and the next call sees the change again.
      added.push_back(start_afresh(notebook, session_id, FreshStartReason::Vendor, carry));
    }
  }

  if (!stored || *stored != provider) {
    // Merged into the map as it is now: the fresh start may have changed it.
    notebook_file::NotebookMetadata current = read_metadata(notebook);
    current[std::string(kVendorKey)] = std::string(provider);
    const std::string now = platform::format_utc_millis(env.now());
    notebook.update_notebook_meta_metadata(current, now);
    // Read again from the fresh map, so the answer matches the metadata just stored and not the
    // copy taken at the start.
    out.auto_compact = auto_compact_in(current);
  }
  return out;
}

std::string carry_note_text(std::string_view summary) {
  std::string text(kCarryNotePreamble);
  text.append(summary);
  return text;
}

RowRefs index_row_refs(const std::vector<notebook_file::ArtifactRefRow>& refs) {
  RowRefs grouped;
  for (const notebook_file::ArtifactRefRow& ref : refs) {
    auto at = grouped.find(ref.ref_key);
    // The key is copied when it is first met; later refs with it join the same list in input
    // order, which is what makes "first value" mean the earliest ref.
    if (at == grouped.end()) at = grouped.emplace(ref.ref_key, std::vector<std::string>{}).first;
    at->second.push_back(ref.ref_value);
  }
  return grouped;
}

}  // namespace norva::chat_service
