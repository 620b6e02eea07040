/*
 * Writes what is said in a voice session to the chat thread and reports it as events. User
 * transcripts wait in the tracker until they are flushed, then gather in the state's heard list,
 * which the end of the assistant's turn checks for echo, logs and clears. Finished tool calls stay
 * in the ledger until a saved assistant row can carry them. Thread failures are caught here, so a
 * failed write does not end the turn's handling.
 */
#include "norva-voice/src/session/thread_turns.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <set>
#include <utility>

#include "norva-chat-service/src/interaction_log.hpp"
#include "norva-chat-service/src/turn_records.hpp"
#include "norva-json/src/text.hpp"
#include "norva-platform/src/unicode_text.hpp"
#include "norva-sdk/src/log.hpp"

namespace norva::voice {

namespace {

constexpr std::string_view kLogTarget = "norva_sdk::voice";

// Splits on everything except letters, digits and the straight apostrophe, and lowercases, so
// "Don't stop!" gives "don't" and "stop". Punctuation and case therefore do not affect the echo
// check.
std::vector<std::string> echo_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    const uint32_t cp = json::next_code_point(text, pos);
    if (cp == '\'' || platform::is_alphanumeric(cp)) {
      word.append(text.substr(start, pos - start));
    } else if (!word.empty()) {
      words.push_back(platform::unicode_lower(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(platform::unicode_lower(word));
  return words;
}

// Needs i + 2 < w.size(). The zero byte cannot occur in a word from echo_words, so two different
// triples never share a key.
std::string run_key(const std::vector<std::string>& w, size_t i) {
  return w[i] + '\0' + w[i + 1] + '\0' + w[i + 2];
}

std::string joined_heard(const std::vector<std::string>& heard) {
  std::string out;
  for (const std::string& h : heard) {
    if (!out.empty()) out += ' ';
    out += h;
  }
  return out;
}

}  // namespace

std::string tool_calls_line(const std::vector<chat::ToolLedgerEntry>& entries) {
  std::string out;
  for (size_t i = 0; i < entries.size() && i < 12; ++i) {
    const chat::ToolLedgerEntry& e = entries[i];
    if (!out.empty()) out += " | ";
    out += e.name;
    // Input that carries no arguments is left out, so such a call reads as its name, the arrow and
    // the result.
    if (!e.input.empty() && e.input != "null" && e.input != "{}") out += " " + e.input;
    out += " \u2192 ";
    out += e.result.empty() ? "(no output)" : e.result;
  }
  return out;
}

bool looks_like_echo(std::string_view text, const std::vector<std::string>& recent_replies) {
  const std::vector<std::string> words = echo_words(text);
  // Also keeps the unsigned subtraction at the end from wrapping.
  if (words.size() < 6) return false;
  std::set<std::string> runs;
  for (const std::string& reply : recent_replies) {
    const std::vector<std::string> w = echo_words(reply);
    // Runs are taken within one reply, so none spans the end of one and the start of the next.
    for (size_t i = 0; i + 2 < w.size(); ++i) runs.insert(run_key(w, i));
  }
  size_t found = 0;
  for (size_t i = 0; i + 2 < words.size(); ++i) found += runs.contains(run_key(words, i)) ? 1 : 0;
  // A text of n words has n - 2 runs, and at least half must occur in the replies: 6 words give 4
  // runs and need 2, 7 words give 5 and need 3.
  return 2 * found >= words.size() - 2;
}

// Returns only the part that was kept. With room for 3 characters, a delta of 5 adds its first 3
// and marks the reply cut; later deltas then return empty. A delta that fits exactly does not mark
// it, as nothing was lost.
std::string_view SpokenReply::append(std::string_view delta) {
  if (cut_) return {};
  const size_t room = kSpokenReplyChars - chars_;
  const size_t count = json::char_count(delta);
  if (count > room) {
    delta = json::first_chars(delta, room);
    cut_ = true;
  }
  text_.append(delta);
  chars_ += std::min(count, room);
  return delta;
}

std::string SpokenReply::take() {
  std::string reply(json::trim_unicode(text_));
  // The marker goes only on a reply with text, so a blank one stays empty for the caller to
  // detect.
  if (!reply.empty() && cut_) reply += kCutMarker;
  clear();
  return reply;
}

void SpokenReply::clear() noexcept {
  text_.clear();
  chars_ = 0;
  cut_ = false;
}

void ThreadTurns::emit(VoiceEvent e) const {
  if (events) events(std::move(e));
}

// Gives the new row's id, or none both without a thread and after a failed save; callers count a
// turn only when they get an id.
std::optional<std::string> ThreadTurns::save_voice_turn(std::string_view role,
                                                        std::string_view text) const {
  if (!thread) return std::nullopt;
  try {
    return thread->save_row(role, text);
  } catch (const std::exception& e) {
    sdk::log_warn(kLogTarget, "voice: could not persist turn session={} role={} err={}", session_id,
                  role, e.what());
    emit(event::Error{
        fmt::format("The {} turn could not be saved to the thread: {}", role, e.what())});
    return std::nullopt;
  }
}

void ThreadTurns::flush_user_turn(UserTurnTracker& tracker, SessionTurnState& state) const {
  if (!tracker.pending) return;
  UserTurnTracker::Pending pending = std::move(*tracker.pending);
  // Moving the value out leaves the optional engaged, so it must be reset or the same turn would
  // be flushed again.
  tracker.pending.reset();
  const std::string text(json::trim_unicode(pending.text));
  if (text.empty()) return;
  if (std::optional<std::string> row = save_voice_turn("user", text)) {
    ++state.turns;
    // Remembering the row lets a later transcript of the same item update it instead of adding
    // another.
    if (pending.item_id) tracker.saved.insert_or_assign(*pending.item_id, std::move(*row));
  }
  // Done even when nothing was saved, so the echo check still sees what was heard.
  state.heard.push_back(text);
  emit(event::UserTranscript{text, true});
}

void ThreadTurns::update_user_turn(UserTurnTracker& tracker,
                                   const std::optional<std::string>& item_id,
                                   std::string_view transcript, bool response_pending,
                                   SessionTurnState& state) const {
  const std::string text(json::trim_unicode(transcript));
  if (item_id) {
    if (const auto saved = tracker.saved.find(*item_id); saved != tracker.saved.end()) {
      // An empty refinement leaves the saved text as it is.
      if (text.empty()) return;
      if (thread) {
        try {
          thread->update_row(saved->second, text);
        } catch (const std::exception& e) {
          sdk::log_warn(kLogTarget, "voice: could not update a user turn session={} err={}",
                        session_id, e.what());
          emit(event::Error{
              fmt::format("A refined transcript could not be saved to the thread: {}", e.what())});
        }
      }
      emit(event::UserTranscript{text, true});
      return;
    }
  }
  // A different item means the waiting one is complete. Two missing ids compare equal, so
  // transcripts without an id replace each other.
  if (tracker.pending && tracker.pending->item_id != item_id) flush_user_turn(tracker, state);
  if (text.empty()) return;
  tracker.pending = UserTurnTracker::Pending{item_id, text};
  // With a response pending the turn is saved at once, ahead of the row its reply will get;
  // otherwise it is shown as provisional and can still be replaced.
  if (response_pending) {
    flush_user_turn(tracker, state);
  } else {
    emit(event::UserTranscript{text, false});
  }
}

void ThreadTurns::finish_assistant_turn(std::string_view reply, bool interrupted,
                                        VoiceToolLedger& ledger, SessionTurnState& state) const {
  std::string stored(reply);
  if (interrupted) stored += kInterruptedMarker;
  // Must run before this reply joins recent_replies, or the user's words would be compared with
  // the answer to them.
  const bool echo = looks_like_echo(joined_heard(state.heard), state.recent_replies);
  if (echo) ++state.echo_turns;
  state.recent_replies.emplace_back(reply);
  if (state.recent_replies.size() > 2) state.recent_replies.erase(state.recent_replies.begin());
  if (std::optional<std::string> row = save_voice_turn("assistant", stored)) {
    ++state.turns;
    // Copied before filing, which clears the finished calls on success; the log below still needs
    // them.
    const std::vector<chat::ToolLedgerEntry> entries = ledger.entries();
    file_reply_tool_calls(*row, ledger);
    json::Value::Array tools;
    for (const chat::ToolLedgerEntry& e : entries) {
      tools.push_back(chat_service::ledger_entry_value(e));
    }
    try {
      // A row id exists only when there is a thread, so no null check is needed.
      thread->log_turn(json::Value(
          json::Value::Object{{"heard", chat_service::clip_log_text(joined_heard(state.heard))},
                              {"reply", chat_service::clip_log_text(reply)},
                              {"interrupted", json::Value(interrupted)},
                              {"likelyEcho", json::Value(echo)},
                              {"tools", json::Value(std::move(tools))}}));
    } catch (const std::exception& e) {
      sdk::log_warn(kLogTarget, "voice: could not log the turn session={} err={}", session_id,
                    e.what());
    }
  }
  state.heard.clear();
  emit(event::AssistantDone{std::string(reply), interrupted, echo});
}

void ThreadTurns::file_reply_tool_calls(std::string_view row_id, VoiceToolLedger& ledger) const {
  if (!thread || ledger.finished.empty()) return;
  const std::vector<chat::ToolLedgerEntry> entries = ledger.entries();
  try {
    thread->file_tool_calls(row_id, entries);
    // Cleared only after the thread accepted them; after a failure they stay for a later attempt.
    ledger.finished.clear();
  } catch (const std::exception& e) {
    sdk::log_warn(kLogTarget, "voice: could not file the turn's tool calls session={} err={}",
                  session_id, e.what());
    emit(event::Error{
        fmt::format("The reply's tool calls could not be saved to the thread: {}", e.what())});
  }
}

// Handles finished calls that no reply followed, by saving a placeholder assistant row to attach
// them to.
void ThreadTurns::file_unanswered_tool_calls(VoiceToolLedger& ledger,
                                             SessionTurnState& state) const {
  if (ledger.finished.empty()) return;
  // Set before the save, so the state keeps the calls even if no row can be written.
  state.filed_tool_lines = ledger.entries();
  const std::optional<std::string> row = save_voice_turn("assistant", kEndedBeforeReplying);
  if (!row) return;
  ++state.turns;
  file_reply_tool_calls(*row, ledger);
}

}  // namespace norva::voice
