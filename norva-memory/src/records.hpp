// The records of the `memory` and `proposals` families: the parameters their methods read, the
// answers they write (observations, topics, notices, status, drafting brief, recurring requests,
// the reports of the two passes, proposal views), the reason of a forget, and the edit of a
// browser recording, whose reader lives here with the other memory readers.
//
// Answers are compact JSON objects with camelCase keys in the order of their tables; an absent
// text is written as null. Parameters follow the record rules (norva-json/src/record.hpp):
// unknown keys are ignored, the array form is accepted, "missing field `{}`" and "duplicate
// field `{}`" refuse the whole text.
//
// Plain values and pure functions, except live_source_sessions, which opens notebook files.
// Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "norva-json/src/record_fwd.hpp"
#include "norva-memory-store/src/records.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::memory {

// ---- parameters ------------------------------------------------------------------------------

struct IdParams {
  std::string id;
};
const json::RecordDesc& record_desc(const IdParams*);

struct EditParams {
  std::string id;
  std::string value;
};
const json::RecordDesc& record_desc(const EditParams*);

// Why an observation is forgotten: "user_request", "incorrect", "obsolete" or "privacy", read
// as a name or as the one-member object {"privacy":null}. Only a privacy forget removes the row.
enum class ForgetReason : uint8_t { UserRequest, Incorrect, Obsolete, Privacy };
const json::EnumDesc& enum_desc(const ForgetReason*);
// The reason as one JSON text (leading white space skipped).
ForgetReason read_forget_reason(std::string_view json);

struct ForgetParams {
  std::string id;
  ForgetReason reason = ForgetReason::UserRequest;
};
const json::RecordDesc& record_desc(const ForgetParams*);

struct SessionParams {
  std::string session_id;  // "sessionId"
};
const json::RecordDesc& record_desc(const SessionParams*);

struct CaptureParams {
  bool on = false;
};
const json::RecordDesc& record_desc(const CaptureParams*);

struct ConsolidateParams {
  bool force = false;  // defaulted
};
const json::RecordDesc& record_desc(const ConsolidateParams*);

struct AcceptParams {
  std::string id;
  std::optional<std::string> chip;     // the quick-tool label chosen
  std::optional<std::string> session;  // the drafting chat
};
const json::RecordDesc& record_desc(const AcceptParams*);

// ---- answers ---------------------------------------------------------------------------------

// One live observation, as memory.list answers it.
struct ObservationView {
  std::string id;
  std::string type;
  std::optional<std::string> pref_key;
  std::optional<std::string> pref_value;
  std::optional<std::string> statement;
  std::vector<std::string> keywords;
  std::optional<std::string> topic_hint;
  std::string provider;
  std::optional<std::string> source_session;  // only while that chat still opens
  bool source_deleted = false;                // exactly when source_session is none
  std::string created_at;
  std::string updated_at;
  std::string state;
  bool user_confirmed = false;
};
const json::RecordDesc& record_desc(const ObservationView*);

// One live topic, as memory.topics answers it.
struct TopicView {
  std::string id;
  std::string type;
  std::string title;
  std::string description;
  std::vector<std::string> lines;
  std::vector<std::string> keywords;
  bool confirmed = false;
  std::string updated_at;
};
const json::RecordDesc& record_desc(const TopicView*);

// A topic announced to a chat (memory.notices): {topicId, title, description}.
using TopicRef = PinNotice;
const json::RecordDesc& record_desc(const PinNotice*);

struct MemoryStatus {
  bool available = false;
  bool capture = false;
  bool proposals = false;
  std::optional<std::string> owner;
};
const json::RecordDesc& record_desc(const MemoryStatus*);

// What proposals.draft hands to the drafting chat.
struct MemoryBrief {
  std::string agent_key;
  std::string brief;
};
const json::RecordDesc& record_desc(const MemoryBrief*);

// One recurring request, as memory.requests answers it.
struct RequestPattern {
  std::string agent_key;
  std::string slug;
  std::string words;
  std::string label;
  int64_t days = 0;
  std::string last_seen;
};
const json::RecordDesc& record_desc(const RequestPattern*);

// What a memory pass did, or why none ran: {skipped, batches, rejections, topicOps, droppedOps,
// folded, deferred}.
struct MemoryPassReport {
  std::optional<std::string> skipped;
  uint64_t batches = 0;
  uint64_t rejections = 0;
  uint64_t topic_ops = 0;
  uint64_t dropped_ops = 0;
  uint64_t folded = 0;
  uint64_t deferred = 0;
  bool operator==(const MemoryPassReport&) const = default;
};
const json::RecordDesc& record_desc(const MemoryPassReport*);

// What a proposals pass did, or why none ran: {skipped, purged, woken, proposed}.
struct MemorySweepReport {
  std::optional<std::string> skipped;
  uint64_t purged = 0;
  uint64_t woken = 0;
  uint64_t proposed = 0;
  bool operator==(const MemorySweepReport&) const = default;
};
const json::RecordDesc& record_desc(const MemorySweepReport*);

// One proposal, as proposals.list answers it.
struct MemoryProposalView {
  std::string id;
  std::string agent_key;
  std::string kind;
  std::string tool;
  std::string title;
  std::string status;
  std::optional<uint64_t> days;
  std::optional<uint64_t> period_days;
  std::vector<std::string> choices;
  std::optional<std::string> chip;
  std::vector<std::string> tools;
  std::optional<std::string> source;
  std::optional<std::string> brief;
  std::optional<std::string> draft_session;
  std::optional<bool> draftable;
  std::optional<std::string> snoozed_until;
  std::string created_at;
};
const json::RecordDesc& record_desc(const MemoryProposalView*);

// ---- filling the answers ---------------------------------------------------------------------

// The distinct ids, each kept when its notebook or chat session still opens, in byte order.
// Every id is tried once; a failure to open counts as gone.
std::set<std::string> live_source_sessions(sdk::NorvaKit& kit, std::span<const std::string> ids);

// The views of listed observations (in their order); `live` holds the source sessions that
// still open.
std::vector<ObservationView> observation_views(std::span<const MemoryObservation> rows,
                                               const std::set<std::string>& live);
// The views of live topics (in their order) over the listed live observations.
std::vector<TopicView> topic_views(std::span<const MemoryTopic> topics,
                                   std::span<const MemoryObservation> observations);
// The slug with every "-" made a space.
std::string slug_words(std::string_view slug);
// One pattern per (agent key, slug) of tally rows ordered by agent key, slug, day, provider:
// latest day first, then by slug.
std::vector<RequestPattern> request_patterns(std::span<const PatternTallyRow> rows);

}  // namespace norva::memory
