// The rows of the institution memory as its store reads and writes them: observations and
// suppressions, topics and their lines, pins and their notices, pass leases, the owner's index
// state, the operations and outcomes of a memory pass, proposals, counts and chips.
//
// Plain values; any thread may build, read or write them. Times are texts in the callers' one
// format, which must sort in time order (the store compares them as text); days are YYYY-MM-DD.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace norva::memory {

// ---- observations and suppressions ---------------------------------------------------------

// The observation types the store itself tells apart.
inline constexpr std::string_view kUserPreference = "user_preference";
inline constexpr std::string_view kInstitutionFact = "institution_fact";

// The states of an observation; `inbox` and `folded` rows are live.
inline constexpr std::string_view kStateInbox = "inbox";
inline constexpr std::string_view kStateFolded = "folded";
inline constexpr std::string_view kStateExpired = "expired";
inline constexpr std::string_view kStateDeleted = "deleted";

// One observation, its 18 columns in the order of every SELECT and INSERT of the store. The
// pass bookkeeping (`defer_count`, `last_pass_at`) is not part of it: only the store's SQL
// writes it.
struct MemoryObservation {
  std::string id;
  std::string owner;
  std::string type;
  std::optional<std::string> pref_key;
  std::optional<std::string> pref_value;
  std::optional<std::string> statement;
  std::vector<std::string> keywords;  // an unreadable stored list reads as empty
  std::optional<std::string> topic_hint;
  std::string provider;
  std::optional<std::string> source_session;
  std::optional<int64_t> source_turn_from;
  std::optional<int64_t> source_turn_through;
  std::string created_at;
  std::string updated_at;
  int64_t revision = 1;
  std::string state{kStateInbox};
  bool user_confirmed = false;
  std::optional<std::string> topic_id;

  bool operator==(const MemoryObservation&) const = default;
};

// The never-deferred inbox rows of one provider: how many, and the oldest creation time.
struct InboxCount {
  int64_t count = 0;
  std::optional<std::string> oldest_created_at;
  bool operator==(const InboxCount&) const = default;
};

// An owner's inbox split by provider.
struct InboxProviderSplit {
  int64_t from_provider = 0;
  int64_t from_other_providers = 0;
  bool operator==(const InboxProviderSplit&) const = default;
};

// ---- topics ----------------------------------------------------------------------------------

inline constexpr std::string_view kTopicLive = "live";
inline constexpr std::string_view kTopicDeleted = "deleted";

// One line of a topic's body and the ids of the observations it rests on. Stored as the object
// {"text": ..., "evidence": [...]}.
struct TopicLine {
  std::string text;
  std::vector<std::string> evidence;
  bool operator==(const TopicLine&) const = default;
};

// One topic, its 15 columns in the order of every SELECT and INSERT of the store.
struct MemoryTopic {
  std::string id;
  std::string owner;
  std::string type;
  std::string slug;
  std::string title;
  std::string description;
  std::vector<TopicLine> body;        // an unreadable stored body reads as empty
  std::vector<std::string> keywords;  // an unreadable stored list reads as empty
  std::string provider;
  std::string injected_text_hash;  // '' while the topic is not in the index text
  std::string announced_hash;      // '' until first announced to a chat
  int64_t revision = 1;
  std::string created_at;
  std::string updated_at;
  std::string state{kTopicLive};

  bool operator==(const MemoryTopic&) const = default;
};

// ---- pins, leases and owner state ---------------------------------------------------------------

// A topic announced to a chat; stored as the array [topic id, title, description].
struct PinNotice {
  std::string topic_id;
  std::string title;
  std::string description;
  bool operator==(const PinNotice&) const = default;
};

// The memory index text a chat session has pinned. `epoch` records the index epoch at pinning
// time, or -1 after a later epoch bump has made the pin stale.
struct MemoryPin {
  std::optional<std::string> boundary_id;
  std::optional<std::string> provider;
  int64_t epoch = 0;
  std::string text;
  bool operator==(const MemoryPin&) const = default;
};

// The pass kinds the memory passes lease.
inline constexpr std::string_view kPassConsolidate = "consolidate";
inline constexpr std::string_view kPassMine = "mine";

// One owner's lease of one pass kind (the row after its key).
struct MemoryLease {
  std::optional<std::string> lease_owner;  // none while free
  std::optional<std::string> lease_expires_at;
  std::optional<std::string> last_pass_at;
  int64_t consecutive_rejections = 0;
  std::optional<std::string> paused_until;
  bool operator==(const MemoryLease&) const = default;
};

// How a pass gives its lease back: completed at a time, or rejected. A rejection that brings the
// count of rejections in a row to `threshold` pauses the pass kind until `pause_until` and
// starts the count again.
struct LeaseCompleted {
  std::string at;
};
struct LeaseRejected {
  int64_t threshold = 0;
  std::string pause_until;
};
using LeaseRelease = std::variant<LeaseCompleted, LeaseRejected>;

// An owner's index: its epoch (pins of an older epoch are stale), text and provider, and whether
// a compaction is pending. A new owner has epoch 0, no text, no provider, nothing pending.
struct OwnerIndexState {
  int64_t index_epoch = 0;
  std::string index_text;
  std::optional<std::string> index_provider;
  bool compaction_pending = false;
  bool operator==(const OwnerIndexState&) const = default;
};

// ---- applying a memory pass -------------------------------------------------------------------

// Makes a topic with the slug, or refreshes the live topic of the same type that has it.
struct TopicCreate {
  std::string id;
  std::string type;
  std::string slug;
  std::string title;
  std::string description;
  std::vector<TopicLine> lines;
  std::vector<std::string> keywords;
  std::string provider;
};
// Rewrites a live topic that still has the revision the plan saw.
struct TopicUpdate {
  std::string id;
  std::string title;
  std::string description;
  std::vector<TopicLine> lines;
  std::vector<std::string> keywords;
  int64_t revision = 0;
};
// Deletes a live topic that still has the revision and holds no confirmed notes.
struct TopicDelete {
  std::string id;
  int64_t revision = 0;
};
using TopicOp = std::variant<TopicCreate, TopicUpdate, TopicDelete>;

// What a plan decided for one inbox observation (which still has `revision`).
struct FoldIntoTopic {
  std::string topic_id;
  std::string observation_id;
  int64_t revision = 0;
};
// Folds into the topic that a create of the same plan made or refreshed under the slug.
struct FoldIntoSlug {
  std::string slug;
  std::string observation_id;
  int64_t revision = 0;
};
struct DeferObservation {
  std::string observation_id;
  int64_t revision = 0;
};
using ObservationOutcome = std::variant<FoldIntoTopic, FoldIntoSlug, DeferObservation>;

// What applying a plan did: operations that changed a topic or not, observations folded,
// deferred (those that expired by it included), and expired observations whose text was blanked.
struct TopicOpsReport {
  int64_t applied = 0;
  int64_t skipped = 0;
  int64_t folded = 0;
  int64_t deferred = 0;
  int64_t blanked = 0;
  bool operator==(const TopicOpsReport&) const = default;
};

// The hash of one topic's text in the index text.
struct InjectedTextHash {
  std::string topic_id;
  std::string hash;
};

// The index text built for an owner, its provider, and the topics it carries.
struct IndexBuild {
  std::string text;
  std::optional<std::string> provider;
  std::vector<InjectedTextHash> hashes;
};

// Builds an owner's index from its live topics (most recently updated first) and its folded
// observations. The store calls it inside its transaction, with the catalog store's connection
// in use: it must not call back into the catalog store or the memory store. What it throws
// ends the store operation, which rolls back.
using IndexBuilder = std::function<IndexBuild(std::span<const MemoryTopic> live_topics,
                                              std::span<const MemoryObservation> folded)>;

// ---- proposals, counts and chips ---------------------------------------------------------------

inline constexpr std::string_view kProposalRecipe = "recipe";
inline constexpr std::string_view kProposalQuickTool = "quick_tool";

inline constexpr std::string_view kProposalProposed = "proposed";
inline constexpr std::string_view kProposalSnoozed = "snoozed";
inline constexpr std::string_view kProposalAccepted = "accepted";
inline constexpr std::string_view kProposalDismissed = "dismissed";

// One proposal, its 14 columns in the store's column order.
struct MemoryProposal {
  std::string id;
  std::string owner;
  std::string agent_key;
  std::string provider;
  std::string kind;
  std::optional<std::string> pattern_key;  // none once forgotten or capped
  std::string pattern_hmac;
  std::string title;
  std::string evidence{"{}"};  // JSON text
  std::optional<std::string> draft_ref;
  std::string status{kProposalProposed};
  std::optional<std::string> snoozed_until;
  std::string created_at;
  std::string updated_at;

  bool operator==(const MemoryProposal&) const = default;
};

// One counted tool use of a turn.
struct ToolUse {
  std::string tool;
  std::string shape;
};
// One counted request pattern of a turn.
struct PatternUse {
  std::string slug;
  std::string label;
};

struct ToolRollupRow {
  std::string agent_key;
  std::string provider;
  std::string tool;
  std::string shape;
  std::string day;
  int64_t count = 0;
  bool operator==(const ToolRollupRow&) const = default;
};

struct SequenceRollupRow {
  std::string agent_key;
  std::string provider;
  std::string seq_key;
  std::string day;
  int64_t count = 0;
  bool operator==(const SequenceRollupRow&) const = default;
};

struct PatternTallyRow {
  std::string agent_key;
  std::string provider;
  std::string slug;
  std::string label;
  std::string day;
  int64_t count = 0;
  bool operator==(const PatternTallyRow&) const = default;
};

// A quick-tool chip of an agent.
struct QuickToolChip {
  std::string tool;
  std::string label;
  bool operator==(const QuickToolChip&) const = default;
};

// ---- shared rules
// --------------------------------------------------------------------------------

// The preferences in effect: for each preference (a key, and for `alias` the name before "=",
// ASCII case folded, for `confirm_before` the whole value) one observation of type
// user_preference with a key and a value; a confirmed one beats an unconfirmed one, between
// equals the later creation time wins, on equal times the later in the list. Ordered by key,
// then that discriminator.
std::vector<MemoryObservation> effective_preferences(
    std::span<const MemoryObservation> observations);

// `text` cut to at most `max_bytes` bytes, never inside a UTF-8 character.
std::string_view cut_at_char_boundary(std::string_view text, size_t max_bytes) noexcept;

}  // namespace norva::memory
