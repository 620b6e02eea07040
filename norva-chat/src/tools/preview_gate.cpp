/*
 * Keeps at most one pending preview for each scope and chat, and releases its payload once the
 * user has typed a newer message. stash records the ids of the chat messages that exist at that
 * moment; confirm takes the entry out, checks its age and action, and looks for a message outside
 * those ids. When the refusal may be overcome later, confirm puts the entry back. One mutex guards
 * the pending map, and the conversation is read outside it, so a slow host does not hold up other
 * chats.
 */
#include "norva-chat/src/tools/preview_gate.hpp"

#include <charconv>
#include <optional>
#include <vector>

#include "norva-error/src/error.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/text.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::chat {

namespace {

constexpr std::string_view kChatMessage = "chat-message";

PreviewRefusal refusal(PreviewRefusal::Kind kind, std::string host_error = {}) {
  return PreviewRefusal{kind, std::move(host_error)};
}

// Whether a preview made at `created` is past its lifetime at `now`; a preview from the future
// (the clock moved back) is past it too when `future_expires`.
bool expired(std::chrono::system_clock::time_point created,
             std::chrono::system_clock::time_point now, bool future_expires) {
  // The age is signed, so a clock that moved back gives a negative one, decided by the flag alone.
  // A preview exactly kPreviewLifetime old is still good.
  const auto age = now - created;
  if (age < decltype(age)::zero()) return future_expires;
  return age > kPreviewLifetime;
}

// A message's turn ref as an unsigned decimal with at most one leading "+"; 0 when it is
// missing, empty, not a number or too large.
uint64_t turn_number(std::string_view text) {
  // std::from_chars takes no leading "+", so one is removed here. "+12" gives 12, while "+", "++3"
  // and "-1" give 0.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return 0;
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end test demands that the whole text was read; without it "12a" would count as 12.
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

// Whether the refs are those of a message the user typed: ("role", "user") and no "mode" or
// "kind" ref.
bool typed_by_user(const ArtifactRefs& refs) {
  bool user = false;
  for (const auto& [key, value] : refs) {
    // Returns at once, so such a ref rules the message out wherever it stands, even after the user
    // role was found.
    if (key == "mode" || key == "kind") return false;
    if (key == "role" && value == "user") user = true;
  }
  return user;
}

std::optional<std::string> first_ref(const ArtifactRefs& refs, std::string_view key) {
  for (const auto& [k, value] : refs) {
    // When a key occurs more than once, the first value wins.
    if (k == key) return value;
  }
  return std::nullopt;
}

}  // namespace

PreviewGate::PreviewGate(platform::Env& env) : env_(env) {}

std::variant<bool, PreviewRefusal> PreviewGate::stash(const ChatContext& context,
                                                      std::string_view scope,
                                                      std::string_view action, json::Value payload,
                                                      StashMode mode, std::stop_token stop) {
  // Gives true when the preview is stored, false when the mode leaves an existing one in place,
  // and a refusal when nothing could be tried.
  if (context.direct_run) return refusal(PreviewRefusal::Kind::DirectRun);
  std::vector<ArtifactEntry> artifacts;
  try {
    artifacts = context.find_artifacts(stop);
  } catch (const HostError& e) {
    return refusal(PreviewRefusal::Kind::ConversationUnreadable, chain_text(e));
  }
  std::set<std::string, std::less<>> seen;
  for (ArtifactEntry& artifact : artifacts) {
    // These ids mark what was already said before the preview, so an earlier "yes" cannot confirm
    // it. The ids may be moved out because the list is not used again.
    if (artifact.artifact_type == kChatMessage) seen.insert(std::move(artifact.id));
  }

  Key key{std::string(scope), context.session_id()};
  const MutexLock lock(mutex_);
  const auto now = env_.now();
  // Sweeps the entries of all chats, so abandoned previews do not pile up, and an expired one
  // cannot block the modes below. Entries dated in the future stay here, though confirm refuses
  // them.
  std::erase_if(pending_,
                [&](const auto& entry) { return expired(entry.second.created, now, false); });
  if (const auto found = pending_.find(key); found != pending_.end()) {
    if (mode == StashMode::KeepPending) return false;
    // ReplaceSameAction lets a preview be refreshed by its own action but not pushed out by
    // another; Replace passes both tests.
    if (mode == StashMode::ReplaceSameAction && found->second.action != action) return false;
  }
  pending_.insert_or_assign(std::move(key), PendingPreview{std::string(action), std::move(payload),
                                                           std::move(seen), now});
  return true;
}

std::variant<json::Value, PreviewRefusal> PreviewGate::confirm(const ChatContext& context,
                                                               std::string_view scope,
                                                               std::string_view action,
                                                               std::stop_token stop) {
  if (context.direct_run) return refusal(PreviewRefusal::Kind::DirectRun);
  Key key{std::string(scope), context.session_id()};
  std::optional<PendingPreview> taken;
  {
    // Finding and removing the entry under one lock means that of two confirmations at the same
    // time only one gets the payload; the other finds nothing pending.
    const MutexLock lock(mutex_);
    if (auto found = pending_.find(key); found != pending_.end()) {
      taken = std::move(found->second);
      pending_.erase(found);
    }
  }
  if (!taken) return refusal(PreviewRefusal::Kind::NoPendingPreview);
  // An expired entry is not put back, so this refusal also removes it.
  if (expired(taken->created, env_.now(), true)) {
    return refusal(PreviewRefusal::Kind::NoPendingPreview);
  }
  if (taken->action != action) {
    // A confirmation for another action must not use up the preview, so it stays available to its
    // own action.
    put_back(std::move(key), std::move(*taken));
    return refusal(PreviewRefusal::Kind::NoPendingPreview);
  }

  std::vector<ArtifactEntry> artifacts;
  try {
    artifacts = context.find_artifacts(stop);
  } catch (const HostError& e) {
    // The entry goes back with its first creation time and seen ids, so a retry does not extend
    // its lifetime.
    put_back(std::move(key), std::move(*taken));
    return refusal(PreviewRefusal::Kind::ConversationUnreadable, chain_text(e));
  }
  std::optional<std::string> text;
  if (const auto latest = latest_user_message(context, artifacts, taken->seen, stop)) {
    try {
      text = context.read_artifact_text(*latest, stop);
    } catch (const HostError&) {
      // A message whose text cannot be read counts as no answer, and the preview stays pending.
      text.reset();
    }
  }
  // Only the newest typed message is judged. If it is a form submission, an earlier typed reply
  // does not count.
  if (!text || is_form_submission_text(*text)) {
    put_back(std::move(key), std::move(*taken));
    return refusal(PreviewRefusal::Kind::NotAnswered);
  }
  // The entry has already left the map, so the payload is handed out once; a further attempt needs
  // a new preview.
  return std::move(taken->payload);
}

bool PreviewGate::drop(std::string_view scope, std::string_view chat) {
  const MutexLock lock(mutex_);
  // True means that an entry was removed, whether or not it had expired.
  return pending_.erase(Key{std::string(scope), std::string(chat)}) > 0;
}

std::optional<std::string> PreviewGate::pending_action(std::string_view scope,
                                                       std::string_view chat) {
  const auto now = env_.now();
  const MutexLock lock(mutex_);
  const auto found = pending_.find(Key{std::string(scope), std::string(chat)});
  // Applies the same age rule as confirm, future dates included, so an action confirm would refuse
  // as too old is not reported. The expired entry itself stays in the map.
  if (found == pending_.end() || expired(found->second.created, now, true)) return std::nullopt;
  return found->second.action;
}

void PreviewGate::put_back(Key key, PendingPreview entry) {
  const MutexLock lock(mutex_);
  // try_emplace leaves an entry that is already there alone, so a preview stashed while confirm
  // was at work is not overwritten by the older one.
  pending_.try_emplace(std::move(key), std::move(entry));
}

PreviewGate& preview_gate() {
  // One gate serves the whole process and keeps its previews in memory only, so a restart loses
  // them.
  static NoDestructor<PreviewGate> gate(platform::default_env());
  return *gate;
}

std::variant<bool, PreviewRefusal> stash_preview(const ChatContext& context, std::string_view scope,
                                                 std::string_view action, json::Value payload,
                                                 StashMode mode, std::stop_token stop) {
  return preview_gate().stash(context, scope, action, std::move(payload), mode, std::move(stop));
}

std::variant<bool, PreviewRefusal> stash_preview_call(const ChatContext& context,
                                                      std::string_view scope,
                                                      std::string_view action, json::Value payload,
                                                      std::stop_token stop) {
  // Replace overwrites whatever is pending in this scope and chat, even a preview of another
  // action.
  return stash_preview(context, scope, action, std::move(payload), StashMode::Replace,
                       std::move(stop));
}

std::variant<json::Value, PreviewRefusal> confirm_preview(const ChatContext& context,
                                                          std::string_view scope,
                                                          std::string_view action,
                                                          std::stop_token stop) {
  return preview_gate().confirm(context, scope, action, std::move(stop));
}

std::optional<std::string> latest_user_message(const ChatContext& context,
                                               const std::vector<ArtifactEntry>& artifacts,
                                               const std::set<std::string, std::less<>>& seen,
                                               std::stop_token stop) {
  std::optional<std::string> best;
  uint64_t best_turn = 0;
  for (const ArtifactEntry& artifact : artifacts) {
    if (!is_unseen_chat_message(seen, artifact)) continue;
    ArtifactRefs refs;
    try {
      refs = context.read_artifact_refs(artifact.id, stop);
    } catch (const HostError&) {
      // One message with unreadable refs is passed over, so it does not spoil the search among the
      // others.
      continue;
    }
    if (!typed_by_user(refs)) continue;
    const uint64_t turn = turn_number(first_ref(refs, "turn").value_or(""));
    // On equal turns the later entry in the list wins: turns 3, 5, 5 pick the second 5. Messages
    // without a usable turn count as 0, so if none has one the last listed is taken.
    if (!best || turn >= best_turn) {
      best = artifact.id;
      best_turn = turn;
    }
  }
  return best;
}

bool is_unseen_chat_message(const std::set<std::string, std::less<>>& seen,
                            const ArtifactEntry& artifact) {
  // With no ids seen, each chat message counts as new.
  return artifact.artifact_type == kChatMessage && (seen.empty() || !seen.contains(artifact.id));
}

bool is_form_submission_text(std::string_view text) {
  const std::vector<std::string_view> lines = json::split_lines(json::trim_unicode(text));
  // A submission has at least one line before its JSON line, so the same JSON typed alone on a
  // single line is treated as an ordinary message.
  if (lines.size() < 2) return false;
  std::string_view last = lines.back();
  if (last.ends_with('\r')) last.remove_suffix(1);
  last = json::trim_unicode(last);
  // An opening brace and the quoted word tool already take 7 characters, so a shorter line cannot
  // match.
  if (json::char_count(last) <= 6) return false;
  // This is a text test, not a JSON parse, so a malformed last line with these marks also counts
  // as a submission.
  return last.starts_with('{') && last.find("\"tool\"") != std::string_view::npos;
}

std::string closing_service_refusal(const PreviewRefusal& refusal) {
  switch (refusal.kind) {
    case PreviewRefusal::Kind::DirectRun:
      return "Refused: MemberClose writes are previewed and confirmed in the conversation.";
    case PreviewRefusal::Kind::NoPendingPreview:
      return "Refused: there is no unsent preview of this to confirm (it was already sent, a "
             "newer preview replaced it, it is over 30 minutes old, or the app restarted). "
             "Preview again, show it to the user, and confirm only after they say yes.";
    case PreviewRefusal::Kind::NotAnswered:
      return "Refused: the user has not answered this preview yet. Show it to them and wait; "
             "confirm only after they say yes in a message they type in this chat.";
    case PreviewRefusal::Kind::ConversationUnreadable:
      // The only kind whose text uses host_error, which confirm and stash fill from the caught
      // error.
      return "Error: the conversation could not be read: " + refusal.host_error;
  }
  return {};
}

}  // namespace norva::chat
