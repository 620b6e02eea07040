// A voice call's turns in its chat thread: the user's spoken turns (kept up to date while the
// service refines their transcripts), the assistant's replies with the tool calls they made,
// the echo check, and the events that tell the application about each turn.
//
// Rows are written through a VoiceThread, the narrow interface to the conversation's stored
// thread; a session without one (its log flag off) writes nothing and still sends every event.
// Every operation runs on the session loop's thread and never throws: a failure is logged and
// reported as `voice:error`.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat/src/context/compaction.hpp"
#include "norva-chat/src/records/transcript.hpp"
#include "norva-json/src/value_fwd.hpp"
#include "norva-voice/src/events/events.hpp"
#include "norva-voice/src/records.hpp"
#include "norva-voice/src/session/tool_calls.hpp"

namespace norva::voice {

// The conversation's thread as a voice call writes it. Each operation throws on failure.
class VoiceThread {
 public:
  virtual ~VoiceThread() = default;
  // Appends a voice row ("user" or "assistant") with the thread's next turn number; its id.
  virtual std::string save_row(std::string_view role, std::string_view text) = 0;
  // Replaces the text of a row saved before.
  virtual void update_row(std::string_view row_id, std::string_view text) = 0;
  virtual void file_tool_calls(std::string_view row_id,
                               const std::vector<chat::ToolLedgerEntry>& entries) = 0;
  // A "voice.turn" entry of the conversation's interaction log.
  virtual void log_turn(json::Value data) = 0;
};

inline constexpr std::string_view kInterruptedMarker = "\n\n_[interrupted]_";
inline constexpr std::string_view kEndedBeforeReplying = "_[ended before replying]_";
// A spoken reply keeps at most this many characters (Unicode scalar values) of its transcript,
// the bound of a tool output kept in a chat transcript; a reply cut there ends with kCutMarker.
inline constexpr size_t kSpokenReplyChars = chat::kToolOutputLimit;
inline constexpr std::string_view kCutMarker = "\n\n_[the rest of this reply was not kept]_";

struct SessionTurnState {
  std::string session_id;
  std::vector<std::string> heard;
  std::vector<chat::ToolLedgerEntry> filed_tool_lines;
  std::vector<std::string> recent_replies;  // the last two, oldest first
  std::optional<PlaybackStats> playback;
  uint64_t turns = 0;
  uint64_t tool_calls = 0;
  uint64_t echo_turns = 0;
  bool stopped_by_host = false;
  bool ended_idle = false;
};

struct UserTurnTracker {
  struct Pending {
    std::optional<std::string> item_id;
    std::string text;
  };
  std::map<std::string, std::string, std::less<>> saved;  // item id → row id
  std::optional<Pending> pending;
};

// The turn operations of one session.
struct ThreadTurns {
  std::string session_id;
  VoiceEventSink events;
  std::shared_ptr<VoiceThread> thread;  // none: nothing is written

  std::optional<std::string> save_voice_turn(std::string_view role, std::string_view text) const;
  void flush_user_turn(UserTurnTracker& tracker, SessionTurnState& state) const;
  void update_user_turn(UserTurnTracker& tracker, const std::optional<std::string>& item_id,
                        std::string_view transcript, bool response_pending,
                        SessionTurnState& state) const;
  // `reply` is trimmed and not empty.
  void finish_assistant_turn(std::string_view reply, bool interrupted, VoiceToolLedger& ledger,
                             SessionTurnState& state) const;
  void file_reply_tool_calls(std::string_view row_id, VoiceToolLedger& ledger) const;
  void file_unanswered_tool_calls(VoiceToolLedger& ledger, SessionTurnState& state) const;

 private:
  void emit(VoiceEvent e) const;
};

// One response's reply as the loop collects it from the service's transcript deltas: its first
// kSpokenReplyChars characters. What comes past them is dropped as it arrives, so a service that
// goes on sending deltas grows neither the turn nor what the application is sent.
class SpokenReply {
 public:
  // The part of `delta` that is kept: all of it, its first characters when it reaches the bound,
  // nothing once the bound was reached.
  std::string_view append(std::string_view delta);
  // Whether a delta was cut or dropped since the last take.
  bool cut() const noexcept { return cut_; }
  // The reply trimmed, followed by kCutMarker when it was cut (empty when it is blank); the
  // collector starts again empty.
  std::string take();
  void clear() noexcept;

 private:
  std::string text_;
  size_t chars_ = 0;
  bool cut_ = false;
};

// The one-line form of a row's tool calls: the first 12, each "name input → result" (the input
// left out when empty, "null" or "{}"; "(no output)" for an empty result), joined with " | ".
std::string tool_calls_line(const std::vector<chat::ToolLedgerEntry>& entries);

// Whether `text` is the assistant's own voice coming back: six words at least, and at least
// half of its three-word runs found in the recent replies.
bool looks_like_echo(std::string_view text, const std::vector<std::string>& recent_replies);

}  // namespace norva::voice
