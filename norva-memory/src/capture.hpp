// After a chat turn, decides which candidates from the extraction call are kept as observations
// in the owner's memory inbox. This is where loose chat text could turn into stored memory, so
// every test must pass: the candidate cites turns the user typed, has an allowed type, gets past
// the screen, is not something the user suppressed, is new to the inbox, and the inbox still has
// space. No candidate text ever reaches the log: refusals are logged by their
// reason words, outcomes by their counts, both with the session id.
//
// Threads: any; blocks on the catalog and, for the suppression key, on the keychain. Gates and
// candidate checks need no lock. Storing takes the kit's memory lock before it reads the owner's
// observations and keeps it until the last insert, which stops two captures on one kit from
// mixing up each other's duplicate checks and inbox counts.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace norva::sdk {
class NorvaKit;
}

namespace norva::memory {

// One candidate memory, as the extraction call produced it.
struct CaptureCandidate {
  std::optional<std::pair<int64_t, int64_t>> cited_turns;  // from, through
  std::string type;  // "institution_fact" or "user_preference"
  std::vector<std::string> keywords;
  std::optional<std::string> pref_key;
  std::optional<std::string> pref_value;
  std::optional<std::string> statement;
  std::optional<std::string> topic_hint;
};

// What the capture reads of one transcript row of the session (boundary rows already left out).
struct CaptureRow {
  std::string role;  // "user" or "assistant"
  std::optional<std::string> kind;
  std::optional<std::string> provider;  // assistant replies
  int64_t turn = 0;
  bool typed = false;        // a user row whose text the user typed (not an attachment)
  std::string text;          // read only for being empty
  bool model_reply = false;  // an assistant row that carries a model's reply
};

// Turn numbers of every user row, plus those of typed rows: a user row counts as typed when it
// has non-empty typed text and an assistant reply from a provider answers it in that turn.
std::set<int64_t> user_turns(const std::vector<CaptureRow>& rows);
std::set<int64_t> user_typed_turns(const std::vector<CaptureRow>& rows);

// True if the cited range is made only of turns the user typed: `from` <= `through`, both ends
// typed, and every user turn between them typed as well.
bool cited_turns_user_typed(int64_t from, int64_t through, const std::set<int64_t>& typed,
                            const std::set<int64_t>& user);

// The preference check: the key and value to store, or the refusal text.
struct CheckedPreference {
  std::string key;
  std::string value;
};
using PreferenceCheck = std::function<std::variant<CheckedPreference, std::string>(
    std::string_view key, std::string_view value, const std::vector<std::string>& tool_names)>;

struct CaptureOutcome {
  // "no owner", "capture off", "chat not granted", "no single provider" or "inbox full".
  std::optional<std::string> reason;
  uint64_t written = 0;
  uint64_t skipped = 0;
  bool operator==(const CaptureOutcome&) const = default;
};

inline constexpr size_t kCandidatesExamined = 8;
inline constexpr uint64_t kAnthropicInboxCap = 1024;
inline constexpr uint64_t kOtherInboxCap = 512;

// Stores the accepted candidates in the owner's inbox. Preferences are checked with
// `check_preference`; without one, every preference is refused as "unknown preference key".
// Throws SdkError: the suppression key's errors, CatalogDisabled, Catalog ("catalog error: {}"),
// PoisonedLock; observations stored before a later store error stay stored.
CaptureOutcome capture_memory(sdk::NorvaKit& kit, std::string_view session_id,
                              const std::vector<CaptureRow>& rows,
                              const std::vector<CaptureCandidate>& candidates,
                              const PreferenceCheck& check_preference = {});

}  // namespace norva::memory
