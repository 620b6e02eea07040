// The chat's pinned set of loan applications as the tools use it: finding the current set (the
// newest "los-pin" artifact of the chat), the cleaning of every pinned text, the default label,
// the automatic pin of the search and detail tools, the note for an application outside the set,
// and the per-chat pin lock that serialises every read-then-write of one chat's set.
//
// Threads: every function may be called from any thread at once; each blocks its own. The pin
// lock is held from the read of a set to its save and never across a call to an outside system.
// Errors: the readers throw LosToolsError PinSetUnreadable for a newest snapshot that does not
// read (its cause the reader's error) and pass the host's errors through; the automatic pin and
// the note never fail.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-error/src/error.hpp"
#include "norva-los-tools/src/pins.hpp"

namespace norva::los_tools {

enum class LosToolsErrorKind : uint8_t {
  // The newest "los-pin" artifact of a chat is not a pin snapshot.
  PinSetUnreadable,
  // A wait for a chat's pin lock ended because the call was stopped.
  Stopped,
};

class LosToolsError final : public KindedError<LosToolsErrorKind> {
 public:
  LosToolsError(LosToolsErrorKind kind, const std::string& display,
                std::exception_ptr cause = nullptr)
      : KindedError(kind, display, std::move(cause)) {}
  std::string_view domain() const noexcept override { return "los_tools"; }
};

// The artifact kind of a chat's pinned set.
inline constexpr std::string_view kPinKind = "los-pin";

// The chat's current pinned set: the newest "los-pin" artifact read as a snapshot; none when the
// chat has no such artifact or when the newest one holds no applications. Throws LosToolsError
// PinSetUnreadable "los-pin artifact is not valid JSON" (the reader's error as its cause) for a
// newest artifact that does not read.
std::optional<PinSnapshot> parse_pin_snapshot(const chat::ChatContext& context,
                                              std::stop_token stop = {});

// The display name of a provider: "Sync1" for "sync1", "MeridianLink" for "meridianlink", any
// other text as it is.
std::string provider_display_name(std::string_view provider);

// `text` with leading separators dropped and every later run of them made one space (separators:
// below U+0020, U+007F to U+009F, the space, U+2028 and U+2029), cut to `limit` characters (an
// inserted space counts), then trimmed of trailing Unicode white space.
std::string clean_pin_text(std::string_view text, size_t limit);
// Every field cleaned with the limit 64; a guid that cleans to nothing is left out.
PinnedApp clean_pinned_app(PinnedApp app);

// The default label of a set: "no applications"; "App #{id} · {provider}" or
// "App #{id} · {name} · {provider}" for one; "{n} apps", followed by " · " and the first name in
// the list, for more.
std::string pin_set_label(const std::vector<PinnedApp>& applications);

// The current UTC time on the host's clock, "YYYY-MM-DDTHH:MM:SSZ".
std::string now_utc_text(const chat::ChatContext& context);

// Saves `applications` as the chat's new pinned set: a "los-pin" artifact of the snapshot
// (version 1, the time now, `label`, {"kind": source_kind}) with the metadata ("label", …) and
// ("count", …) before the turn pairs. Answers the artifact's id; the host's errors pass through.
std::string save_pin_snapshot(const chat::ChatContext& context,
                              const std::vector<PinnedApp>& applications, const std::string& label,
                              std::string_view source_kind, std::stop_token stop = {});

// Pins `app` (cleaned) with the given source kind ("search" or "drill-down") when the chat has no
// pinned set, under the chat's pin lock. An unreadable set, a stopped wait and a failed save are
// dropped: the calling tool goes on.
void auto_pin_application(const chat::ChatContext& context, PinnedApp app,
                          std::string_view source_kind, std::stop_token stop = {});

// The refusal for an application the chat has not pinned, naming in turn the id, the provider's
// display name and the set's label. None if the chat has no set, if its set cannot be read, or when
// the set holds the application (by id or guid, or `alternate_id` as a pinned guid). Takes no lock.
std::optional<std::string> pinned_set_note(const chat::ChatContext& context,
                                           std::string_view provider,
                                           std::string_view application_id,
                                           std::optional<std::string_view> alternate_id,
                                           std::stop_token stop = {});

// What a read tool answers instead of reading the application: the note when the set exists and
// leaves it out, and, when the set cannot be read, a refusal naming the reason with its causes
// (a set that cannot be read limits every read: nothing is read until the user clears the pin).
// None when the read may go ahead.
std::optional<std::string> pinned_read_refusal(const chat::ChatContext& context,
                                               std::string_view provider,
                                               std::string_view application_id,
                                               std::optional<std::string_view> alternate_id,
                                               std::stop_token stop = {});

// The refusal of a read tool while the set cannot be read: `error` (the reader's) with its causes.
std::string unreadable_pin_set_text(const std::exception& error);

// One chat's pin lock: a single owner at a time; a wait leaves when its stop token is requested.
class PinLock {
 public:
  PinLock();
  ~PinLock();
  PinLock(const PinLock&) = delete;
  PinLock& operator=(const PinLock&) = delete;

  // Waits for ownership; false (not owned) when `stop` was requested first.
  bool acquire(std::stop_token stop);
  void release();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The pin lock of the chat `session_id`, made on first use and kept while the process lives.
PinLock& pin_lock(std::string_view session_id);

// Ownership of a chat's pin lock for one scope. Throws LosToolsError Stopped when the wait was
// stopped.
class PinLockHold {
 public:
  PinLockHold(std::string_view session_id, std::stop_token stop);
  ~PinLockHold();
  PinLockHold(const PinLockHold&) = delete;
  PinLockHold& operator=(const PinLockHold&) = delete;

 private:
  PinLock& lock_;
};

}  // namespace norva::los_tools
