// The preview-and-confirm gate of the tools that write to an outside system.
//
// A writing tool never writes on the model's first call: it shows the user a preview and stashes
// the write here under (scope, chat), the scope naming its family of tools ("memberclose",
// "sync1", "loan_mod") and the chat being the conversation's session id. A later call with the
// confirmation asks the gate for the write, and gets it exactly once, only when the user has
// answered in the conversation with a message of their own, typed after the preview was made,
// and only within 1800 seconds of the preview. Each chat holds at most one pending preview per
// scope, whatever its action.
//
// The gate reads the conversation through the call's ChatContext: every transcript message is a
// "chat-message" artifact of the chat's own notebook whose refs carry its "role", its "turn" and,
// for messages the user did not type, a "kind" or "mode".
//
// State: one map for the whole process (`preview_gate()`), in memory only: a restart forgets
// every pending preview. Tests build gates of their own over a manual clock.
//
// Threads: any thread, many at once. The gate's one mutex is held only for a few map operations
// and never while the host is called; a confirmation takes its entry out before it reads the
// conversation, so two confirmations of one preview cannot both succeed.
//
// Errors: refusals are answers (`PreviewRefusal`), not exceptions. Host failures other than the
// conversation's listing, message refs and message text, which the rules below absorb, pass
// through.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-json/src/value.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/mutex.hpp"

namespace norva::chat {

// How long a preview may wait for its confirmation.
inline constexpr std::chrono::seconds kPreviewLifetime{1800};

// How a stash treats a preview already pending in the chat for that scope: replace it, keep it
// and drop the new one, or replace it only if both are for the same action.
enum class StashMode : uint8_t { Replace, KeepPending, ReplaceSameAction };

// Reasons for a refusal: the tool was run directly, with no conversation; there is no live
// pending preview for this action; the user's reply to the preview was not typed; or reading the
// conversation failed (`host_error` holds the host error's text and causes).
struct PreviewRefusal {
  enum class Kind : uint8_t { DirectRun, NoPendingPreview, NotAnswered, ConversationUnreadable };
  Kind kind = Kind::NoPendingPreview;
  std::string host_error;
  bool operator==(const PreviewRefusal&) const = default;
};

// A stashed write: its action, the write itself, the ids of the chat messages that existed when
// it was made, and when it was made.
struct PendingPreview {
  std::string action;
  json::Value payload;
  std::set<std::string, std::less<>> seen;
  std::chrono::system_clock::time_point created;
};

class PreviewGate {
 public:
  // `env` gives the wall clock; it must outlive the gate.
  explicit PreviewGate(platform::Env& env);

  // Stores the write under (scope, the context's session id), after sweeping every preview older
  // than kPreviewLifetime out of the map. Answers whether it was stored (see StashMode).
  // Refuses a direct run before anything is read, and a conversation whose artifacts cannot be
  // listed (nothing is stored).
  std::variant<bool, PreviewRefusal> stash(const ChatContext& context, std::string_view scope,
                                           std::string_view action, json::Value payload,
                                           StashMode mode, std::stop_token stop = {});

  // Hands back the stashed write of `action` and consumes it, when the user's latest typed
  // message is newer than the preview and is no form submission. A preview that is too old, or
  // made later than now by the clock, is dropped; a refusal for any other reason leaves the
  // preview pending (unless a newer one was stashed meanwhile).
  std::variant<json::Value, PreviewRefusal> confirm(const ChatContext& context,
                                                    std::string_view scope, std::string_view action,
                                                    std::stop_token stop = {});

  // Removes the chat's pending preview of the scope; answers whether there was one.
  bool drop(std::string_view scope, std::string_view chat) EXCLUDES(mutex_);

  // The action of the chat's pending preview of the scope while it may still be confirmed (not
  // older than kPreviewLifetime, not made later than now), or none.
  std::optional<std::string> pending_action(std::string_view scope, std::string_view chat)
      EXCLUDES(mutex_);

 private:
  using Key = std::pair<std::string, std::string>;

  // Puts a taken entry back unless a newer preview holds its key.
  void put_back(Key key, PendingPreview entry) EXCLUDES(mutex_);

  platform::Env& env_;
  Mutex mutex_;
  std::map<Key, PendingPreview> pending_ GUARDED_BY(mutex_);
};

// The process-wide gate, on the real clock; never destroyed.
PreviewGate& preview_gate();

// The process-wide gate's stash and confirmation; `stash_preview_call` stashes with Replace.
std::variant<bool, PreviewRefusal> stash_preview(const ChatContext& context, std::string_view scope,
                                                 std::string_view action, json::Value payload,
                                                 StashMode mode, std::stop_token stop = {});
std::variant<bool, PreviewRefusal> stash_preview_call(const ChatContext& context,
                                                      std::string_view scope,
                                                      std::string_view action, json::Value payload,
                                                      std::stop_token stop = {});
std::variant<json::Value, PreviewRefusal> confirm_preview(const ChatContext& context,
                                                          std::string_view scope,
                                                          std::string_view action,
                                                          std::stop_token stop = {});

// Whether an artifact is a chat message the preview did not see: its type is "chat-message" and
// `seen` is empty or does not hold its id.
bool is_unseen_chat_message(const std::set<std::string, std::less<>>& seen,
                            const ArtifactEntry& artifact);

// The id of the user's latest typed message among the unseen chat messages of `artifacts` (the
// chat's listing, oldest first): ("role", "user") and no "mode" or "kind" ref, the greatest
// "turn" (an unsigned decimal, one "+" allowed; anything else counts as 0), the later one in the
// listing on a tie. A message whose refs cannot be read is passed over.
std::optional<std::string> latest_user_message(const ChatContext& context,
                                               const std::vector<ArtifactEntry>& artifacts,
                                               const std::set<std::string, std::less<>>& seen,
                                               std::stop_token stop = {});

// Tells a form or chip submission apart from typed text: after trimming, the message spans
// several lines, and its last line (trimmed, any "\r" removed) starts with "{" and contains the
// word "tool" in quotes.
bool is_form_submission_text(std::string_view text);

// The closing-service tools' words for a refusal.
std::string closing_service_refusal(const PreviewRefusal& refusal);

}  // namespace norva::chat
