// The stored transcript of a chat session: one "chat-message" artifact per row in the session's
// notebook file, everything about a row but its text held in string refs (role, turn, kind,
// mode, usage, reasoning, provider, delivery, widgets, ledger entries, exchange, boundary and
// attachment fields). Appending rows, loading them back in turn order, giving out turn numbers,
// the voice filter, the rows a fresh start summarises, the outbox's queued rows, and the two
// automatic fresh starts of a conversation (a long pause or a full context, and a change of
// model provider).
//
// Ownership: every operation works on the session's open notebook file that the caller holds
// (notebook_file::NotebookDb) and keeps nothing. Threads: any thread; the file's handle
// serialises its callers; nothing here takes a lock of its own. Turn numbers are read and then
// written with no lock: one turn runs per session at a time (turn_guards.hpp).
//
// Errors: the notebook file's own errors, which the `chat` family maps to Store (chat_errors.hpp);
// load_transcript, which other components call, and the row writers throw sdk::SdkError Store
// ("notebook store error: {}") around them themselves. Loading is all or nothing. An unreadable
// value does not stop a load; each field falls back to the default listed below. A fresh start
// that falls due is the carry-note writer's (CarryNoteInputs, usually the kit's installed writer:
// kit_carry_note_inputs); without one it fails with WorkflowRun "the carry-note writer is not
// built into this addon yet".
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "norva-chat/src/records/transcript.hpp"
#include "norva-notebook-file/src/db.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::json {
class Writer;
}
namespace norva::sdk {
class NorvaKit;
}

namespace norva::chat_service {

inline constexpr std::string_view kChatMessageType = "chat-message";
inline constexpr std::string_view kAutoCompactKey = "norva.chat.autoCompact";
inline constexpr std::string_view kVendorKey = "norva.chat.vendor";
inline constexpr std::string_view kCarryNoteNotBuilt =
    "the carry-note writer is not built into this addon yet";

// Limits of the loader.
inline constexpr size_t kWidgetsReadPerRow = 8;
inline constexpr size_t kLedgerEntriesReadPerRow = 12;
inline constexpr size_t kReasoningReadBytes = 65536;
// The pause after which a conversation starts a fresh episode by itself.
inline constexpr std::chrono::seconds kIdleFreshStart{43200};

// An attachment row's file.
struct SentFile {
  std::string file_id;
  std::string file_name;
  std::string mime_type;
  uint64_t size_bytes = 0;
  std::optional<uint64_t> sent_bytes;
  std::optional<std::string> sent_id;  // not part of the JSON form
  bool operator==(const SentFile&) const = default;
};

// The usage an assistant row records.
struct ContextUsage {
  uint64_t input = 0;
  uint64_t output = 0;
  std::optional<uint64_t> context_tokens;
  std::optional<uint64_t> context_window;
  bool operator==(const ContextUsage&) const = default;
};

// One loaded row, fields in the order of its JSON form.
struct ChatMessage {
  std::string id;
  int64_t turn = 0;
  std::string role;  // "user", "assistant", or "system" for boundary rows
  std::string text;
  std::string created_at;
  std::optional<SentFile> attachment;
  std::optional<ContextUsage> usage;
  std::optional<std::string> kind;  // "boundary" or "attachment"
  std::optional<std::string> reason;
  std::optional<std::string> mode;
  std::optional<std::string> summary;
  std::optional<std::string> summary_kind;
  std::optional<uint64_t> trimmed;
  std::optional<std::string> delivery;
  std::vector<chat::ChatWidget> widgets;
  std::optional<std::string> reasoning;
  std::optional<uint64_t> reasoning_ms;
  // Not part of the JSON form.
  std::vector<chat::ToolLedgerEntry> tool_calls;
  std::optional<std::string> provider;
  std::optional<std::string> exchange;

  bool is_boundary() const noexcept { return kind && *kind == "boundary"; }
};

// What a load saw of a session's turn numbers, for a writer that takes the next free one later
// on the same handle: the file's data version then (NotebookDb::data_version), the rows counted
// and next_turn_number's answer then.
struct TurnNumbering {
  std::optional<uint64_t> file_version;  // none: unknown, the rows are read again
  uint64_t rows = 0;
  uint64_t next_free = 0;
};

// A session's transcript: every row of every episode in turn order, and the next free turn.
struct TranscriptPage {
  std::vector<ChatMessage> messages;
  uint64_t next_turn = 0;
  TurnNumbering numbering;  // not part of the JSON form
};

// One outbox entry.
struct QueuedMessage {
  std::string id;
  int64_t turn = 0;
  std::string text;
  std::string created_at;
  std::string delivery;  // "queued"
};

// JSON forms. A ChatMessage is {id, turn, role, text, createdAt, attachment, usage, kind, reason,
// mode, summary, summaryKind, trimmed, delivery, widgets, reasoning, reasoningMs}: the first five
// always, each absent optional member left out, `widgets` left out when empty; `attachment` is
// {fileId, fileName, mimeType, sizeBytes, sentBytes?}, `usage` {input, output, contextTokens?,
// contextWindow?}. A page is {messages, nextTurn}; a queued message {id, turn, text, createdAt,
// delivery}.
void write_chat_message(json::Writer& w, const ChatMessage& message);
void write_transcript_page(json::Writer& w, const TranscriptPage& page);
void write_queued_message(json::Writer& w, const QueuedMessage& message);
std::string transcript_page_json(const TranscriptPage& page);
std::string queued_messages_json(const std::vector<QueuedMessage>& messages);

// The token counts of a turn's model calls, as an assistant row stores them.
struct RowUsage {
  int64_t input = 0;
  int64_t output = 0;
  int64_t cache_read = 0;
  int64_t cache_create = 0;
};
// The context a turn occupied, the tokens held back for the answer, and the model's window.
struct RowContext {
  int64_t context_tokens = 0;
  int64_t reserve = 0;
  std::optional<int64_t> window;
};

// A row to append. Refs are written in this order: role, turn, the four usage counts (when
// `usage`), usageContext, usageReserve and usageWindow (when `context`; the window only when
// known), mode (when given), then the extra pairs in order.
struct NewRow {
  std::string role;
  std::string text;
  uint64_t turn = 0;
  std::optional<RowUsage> usage;
  std::optional<RowContext> context;
  std::optional<std::string> mode;
  std::vector<std::pair<std::string, std::string>> extra_refs;
  // "text/plain"; attachment rows "application/json".
  std::string mime_type = "text/plain";
};

// Appends the row (a new version 4 id, created now) with its content and refs in one
// transaction: all of it or nothing. Answers the new id.
std::string append_row_with_extras(notebook_file::NotebookDb& notebook, std::string_view session_id,
                                   const NewRow& row, platform::Env& env);
// The same without mode and extra refs.
std::string append_row(notebook_file::NotebookDb& notebook, std::string_view session_id,
                       std::string_view role, std::string_view text, uint64_t turn,
                       const std::optional<RowUsage>& usage,
                       const std::optional<RowContext>& context, platform::Env& env);

// Every row of the session, all episodes, stably sorted by turn; `nextTurn` is the larger of the
// rows counted and the highest turn + 1 (see the implementation for the reading rules).
TranscriptPage load_transcript(notebook_file::NotebookDb& notebook, std::string_view session_id);

// The next free turn number: the largest of the number of rows (every kind), turn + 1 of each
// row whose turn parses, and 1 for a row whose turn is missing or does not parse; 0 when empty.
uint64_t next_turn_number(notebook_file::NotebookDb& notebook, std::string_view session_id);
// Inside a transaction on the handle `seen` was taken on: whether no other connection has
// committed to the file since (the rows are as `seen` found them, with this handle's own writes).
bool file_unchanged_since(notebook_file::NotebookDb& scope, const TurnNumbering& seen);
// next_turn_number inside a write transaction on that handle: `seen`'s number when the file is
// unchanged since, without reading the rows again.
uint64_t next_turn_number_since(notebook_file::NotebookDb& scope, std::string_view session_id,
                                const TurnNumbering& seen);
// `seen` once this handle has appended one row of turn `turn`.
TurnNumbering after_appended_row(TurnNumbering seen, uint64_t turn);

// voice_only false: drops every row whose mode is "voice". True: keeps the rows whose mode is
// "voice" and the boundary rows without mode. `nextTurn` is unchanged.
TranscriptPage filter_voice_rows(TranscriptPage page, bool voice_only);

// The last boundary row of the page, or none.
const ChatMessage* last_boundary_row(const TranscriptPage& page);

// What a fresh start has to summarise: the trailing boundary row (nothing new since it), or the
// page (voice-filtered: with `voice_only` when given, else with false).
using FreshStartRows = std::variant<ChatMessage, TranscriptPage>;
FreshStartRows fresh_start_rows(notebook_file::NotebookDb& notebook, std::string_view session_id,
                                std::optional<bool> voice_only);

// The session's queued user rows, in page order, as outbox entries. Resolves the session through
// the kit (its error is returned unchanged).
std::vector<QueuedMessage> load_chat_rows(sdk::NorvaKit& kit, std::string_view session_id);

// Why an episode ended, as boundary rows store it.
enum class FreshStartReason : uint8_t { Idle = 0, Budget = 1, User = 2, Vendor = 3 };
std::string_view fresh_start_reason_name(FreshStartReason reason) noexcept;

struct ModelBinding;  // agents/model_choice.hpp

// The note of a fresh start that falls due at the start of a turn, asked as the turn asks its
// model: `binding` is the turn's model binding (none: the turn's provider binds no model, and the
// note is the clip), `page_images` the turn's decision for the conversation's messages.
struct TurnNoteRequest {
  std::shared_ptr<const ModelBinding> binding;
  bool page_images = false;
};

// What a fresh start needs: the episodes-kept setting and the carry-note writer of the session
// service, which writes the boundary row (with its summary) and answers it as loaded. Without a
// writer a fresh start that falls due fails with WorkflowRun kCarryNoteNotBuilt.
struct CarryNoteInputs {
  std::optional<uint64_t> episodes_kept;
  std::function<ChatMessage(notebook_file::NotebookDb& notebook, std::string_view session_id,
                            FreshStartReason reason, bool voice_only)>
      write_carry_note;
};

// The carry-note writer of a kit: the session service sits above this component, so whoever
// opens the kit installs it (the addon does). It writes the boundary row of `reason` for the
// chat stream (or the voice stream), trims old episodes to `episodes_kept`, and answers the
// boundary as loaded; `turn` is the turn's request when a turn's own fresh start falls due (null:
// the conversation's stored vendor decides how the note is asked). A later install replaces the
// writer.
using CarryNoteWriter = std::function<ChatMessage(
    notebook_file::NotebookDb& notebook, std::string_view session_id, FreshStartReason reason,
    bool voice_only, std::optional<uint64_t> episodes_kept, const TurnNoteRequest* turn)>;
void install_carry_note_writer(const sdk::NorvaKit& kit, CarryNoteWriter writer);
// The inputs of a fresh start through the kit's writer (none installed: no writer), for the turn
// `turn` when one is given.
CarryNoteInputs kit_carry_note_inputs(const sdk::NorvaKit& kit,
                                      std::optional<uint64_t> episodes_kept,
                                      std::optional<TurnNoteRequest> turn = std::nullopt);

// Whether norva.chat.autoCompact is exactly "true".
bool auto_compact_flag(notebook_file::NotebookDb& notebook);

// The automatic fresh start before a turn: with the flag on and a non-empty chat (non-voice)
// page that does not end with a boundary row, starts afresh with reason "idle" when the last
// row is at least 12 hours old (`env`'s clock), else with "budget" when the last known context
// size reaches the threshold of the last known window (<= 250,000: 100,000; <= 500,000: 180,000;
// larger or unknown: 250,000). Answers the new boundary row, or none.
std::optional<ChatMessage> maybe_auto_compact(notebook_file::NotebookDb& notebook,
                                              std::string_view session_id,
                                              const CarryNoteInputs& carry, platform::Env& env);

// The provider change check of a turn: when `provider` differs from the stored
// norva.chat.vendor (or from `fallback` when none is stored), a current episode holding a row
// that is neither a boundary nor a queued message starts afresh with reason "vendor". Stores
// `provider` when nothing is stored or it differs. Answers the rows added (none or one) and the
// automatic compaction flag (auto_compact_flag) of the metadata as the check leaves it.
struct VendorCheck {
  std::vector<ChatMessage> added;
  bool auto_compact = false;
};
VendorCheck session_vendor(notebook_file::NotebookDb& notebook, std::string_view session_id,
                           std::string_view provider, std::string_view fallback,
                           const CarryNoteInputs& carry, platform::Env& env);

// The text that opens an episode with a carry note: a fixed preamble, then the summary.
std::string carry_note_text(std::string_view summary);

// A row's refs grouped: key to its values in stored order.
using RowRefs = std::map<std::string, std::vector<std::string>, std::less<>>;
RowRefs index_row_refs(const std::vector<notebook_file::ArtifactRefRow>& refs);

}  // namespace norva::chat_service
