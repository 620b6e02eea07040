// The local log of product events: validation, recording, reading and summarising.
//
// Events live in the catalog's `feedback_events` table. Two writers exist: the desktop
// application's `feedback.record` (which reports a refused event) and record_feedback_event,
// for the kit's own subsystems, which cannot fail (an event that is refused or cannot be stored
// just goes to the log). Nothing here sends the log anywhere.
//
// Threads: any thread; the catalog store serialises its own statements.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "norva-json/src/record_fwd.hpp"
#include "norva-json/src/value.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::hq_sync {

// One event to store. `kind` is trimmed before it is checked and stored; the identifiers are
// kept as given. `detail` is a flat object (its keys in byte order).
struct FeedbackEvent {
  std::string kind;
  std::optional<std::string> assistant_id;
  std::optional<std::string> plugin_key;
  std::optional<std::string> skill;
  std::map<std::string, json::Value> detail;
};
const json::RecordDesc& record_desc(const FeedbackEvent*);

// One stored event as read back. Members (and the written keys) are in key order.
struct FeedbackEventRow {
  std::optional<std::string> assistant_id;  // "assistantId"
  std::string at;
  std::string detail_json;  // "detailJson": the stored compact JSON text
  int64_t id = 0;
  std::string kind;
  std::optional<std::string> plugin_key;  // "pluginKey"
  std::optional<std::string> skill;
};
const json::RecordDesc& record_desc(const FeedbackEventRow*);

// The counts of a list of rows; written as events, firstAt, lastAt, byKind, byPlugin,
// skillLoads.
struct FeedbackSummary {
  uint64_t events = 0;
  std::optional<std::string> first_at;
  std::optional<std::string> last_at;
  std::map<std::string, uint64_t> by_kind;
  std::map<std::string, uint64_t> by_plugin;
  std::map<std::string, uint64_t> skill_loads;  // "{pluginKey}/{skill}" of "skill.loaded" events
};
const json::RecordDesc& record_desc(const FeedbackSummary*);

// The most detail entries an event may carry.
inline constexpr size_t kMaxFeedbackDetailEntries = 8;

// Checks `event` (kind, the three identifiers, the number of detail entries, then each entry in
// key order) and returns its detail as compact JSON text. Throws SdkError Feedback with the
// first rule broken.
std::string validate_feedback_event(const FeedbackEvent& event);

// Validates and stores `event` for the kit's own callers. Never throws: a refused event is
// logged ("feedback event refused"), a failed insert too ("feedback event not recorded"); a
// kit without a catalog, or a poisoned state lock, drops the event silently.
void record_feedback_event(sdk::NorvaKit& kit, const FeedbackEvent& event) noexcept;

// Stores `event` for the desktop application: throws SdkError Feedback for a refused event,
// CatalogDisabled or PoisonedLock, and the catalog's CatalogStoreError for a failed insert (the
// feedback family's table makes it Catalog, "catalog error: {}").
void insert_checked_feedback_event(sdk::NorvaKit& kit, const FeedbackEvent& event);

// Every stored event by ascending id. Throws SdkError PoisonedLock or CatalogDisabled, or the
// catalog's CatalogStoreError.
std::vector<FeedbackEventRow> read_feedback_events(sdk::NorvaKit& kit);

// Deletes every stored event and returns how many went (ids are not reused). Throws as
// read_feedback_events.
int64_t clear_feedback_events(sdk::NorvaKit& kit);

// The summary of `rows` (taken in the given order for firstAt and lastAt).
FeedbackSummary feedback_summary(const std::vector<FeedbackEventRow>& rows);

}  // namespace norva::hq_sync
