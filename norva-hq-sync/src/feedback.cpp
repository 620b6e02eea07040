/*
 * Checks feedback events, stores them in the catalog, and reads, clears and counts them. Both ways
 * of writing run validate_feedback_event and then store_event: insert_checked_feedback_event lets
 * errors through to the caller, while record_feedback_event swallows them so that feedback cannot
 * disturb the work it describes. The catalog is reached through the kit, after its state lock has
 * been probed. feedback_summary needs no kit and counts whatever rows it is given.
 */
#include "norva-hq-sync/src/feedback.hpp"

#include <fmt/core.h>

#include <exception>
#include <string_view>

#include "norva-catalog-store/src/db.hpp"
#include "norva-catalog-store/src/error.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/log.hpp"
#include "norva-sdk/src/util.hpp"

namespace norva::hq_sync {

namespace {

constexpr std::string_view kLogTarget = "norva_hq_sync::feedback";
// Limits the kind, the three identifiers and also the keys of the detail object.
constexpr size_t kMaxIdentifierChars = 64;
// Counted in characters, not bytes: a text of 64 two-byte characters takes 128 bytes and still
// fits.
constexpr size_t kMaxDetailTextChars = 64;

// Narrower than the identifier set below: no capitals and no colon, so "skill.loaded" is a valid
// kind and "Skill.Loaded" is not.
bool is_kind_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
}

bool is_identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == ':' || c == '_';
}

// Every accepted character is ASCII, so a byte count is a character count once each byte passed.
template <class CharOk>
bool is_short_token(std::string_view text, CharOk ok) {
  // Empty text is refused, and the length is tested first so that overlong input is not scanned.
  if (text.empty() || text.size() > kMaxIdentifierChars) return false;
  for (const char c : text) {
    if (!ok(c)) return false;
  }
  return true;
}

// Marked noreturn because the checks below carry on after it as if the input were valid; it must
// always throw.
[[noreturn]] void refuse(std::string text) {
  throw sdk::SdkError::with_text(sdk::SdkErrorKind::Feedback, std::move(text));
}

// An absent identifier passes, but one that is present and empty is refused, so a caller with
// nothing to give must leave the field unset.
void check_identifier(std::string_view field, const std::optional<std::string>& value) {
  if (value && !is_short_token(*value, is_identifier_char)) {
    refuse(fmt::format("feedback {} '{}' must be a short identifier", field, *value));
  }
}

// Arrays and objects are refused because as_string returns null for them, which keeps the stored
// detail one level deep.
bool is_flat_detail_value(const json::Value& value) {
  if (value.is_null() || value.is_bool() || value.is_number()) return true;
  const json::String* text = value.as_string();
  if (text == nullptr) return false;
  return text->find('\n') == std::string_view::npos &&
         json::char_count(text->view()) <= kMaxDetailTextChars;
}

void store_event(sdk::NorvaKit& kit, std::string_view kind, const FeedbackEvent& event,
                 std::string_view detail_json) {
  // The lock is probed before the stores are touched, and both this and the missing catalog
  // surface as an SdkError, which record_feedback_event relies on.
  sdk::probe_sdk_state_lock(kit.state);
  catalog::CatalogStore& db = sdk::require_catalog_db(kit.stores().catalog);
  db.insert_feedback_event(kind, event.assistant_id, event.plugin_key, event.skill, detail_json);
}

}  // namespace

// As with the two descriptors below, the strings are the JSON keys and the descriptor is built
// once, on first use.
const json::RecordDesc& record_desc(const FeedbackEvent*) {
  static const NoDestructor<json::RecordDesc> desc(json::record<FeedbackEvent>(
      "FeedbackEvent",
      {
          json::field<&FeedbackEvent::kind>("kind"),
          json::field<&FeedbackEvent::assistant_id>("assistantId", json::default_none),
          json::field<&FeedbackEvent::plugin_key>("pluginKey", json::default_none),
          json::field<&FeedbackEvent::skill>("skill", json::default_none),
          json::field<&FeedbackEvent::detail>("detail", json::defaulted),
      }));
  return *desc;
}

const json::RecordDesc& record_desc(const FeedbackEventRow*) {
  static const NoDestructor<json::RecordDesc> desc(json::record<FeedbackEventRow>(
      "FeedbackEventRow",
      {
          json::field<&FeedbackEventRow::assistant_id>("assistantId", json::optional),
          json::field<&FeedbackEventRow::at>("at"),
          json::field<&FeedbackEventRow::detail_json>("detailJson"),
          json::field<&FeedbackEventRow::id>("id"),
          json::field<&FeedbackEventRow::kind>("kind"),
          json::field<&FeedbackEventRow::plugin_key>("pluginKey", json::optional),
          json::field<&FeedbackEventRow::skill>("skill", json::optional),
      }));
  return *desc;
}

const json::RecordDesc& record_desc(const FeedbackSummary*) {
  static const NoDestructor<json::RecordDesc> desc(json::record<FeedbackSummary>(
      "FeedbackSummary", {
                             json::field<&FeedbackSummary::events>("events"),
                             json::field<&FeedbackSummary::first_at>("firstAt", json::optional),
                             json::field<&FeedbackSummary::last_at>("lastAt", json::optional),
                             json::field<&FeedbackSummary::by_kind>("byKind"),
                             json::field<&FeedbackSummary::by_plugin>("byPlugin"),
                             json::field<&FeedbackSummary::skill_loads>("skillLoads"),
                         }));
  return *desc;
}

// Returns the detail as JSON text ready to store, and throws a feedback error on the first rule
// broken. The kind is checked in trimmed form but not returned, so each caller has to trim it
// again before storing: " skill.loaded " passes here and must be stored as "skill.loaded".
std::string validate_feedback_event(const FeedbackEvent& event) {
  const std::string_view kind = json::trim_unicode(event.kind);
  if (!is_short_token(kind, is_kind_char)) {
    refuse(fmt::format("feedback kind '{}' must be a short dotted lowercase identifier", kind));
  }
  check_identifier("assistantId", event.assistant_id);
  check_identifier("pluginKey", event.plugin_key);
  check_identifier("skill", event.skill);
  // The number of entries is checked before any of them is examined or copied.
  if (event.detail.size() > kMaxFeedbackDetailEntries) {
    refuse(fmt::format("feedback detail has {} keys; the limit is {}", event.detail.size(),
                       kMaxFeedbackDetailEntries));
  }
  json::Value::Object detail;
  for (const auto& [key, value] : event.detail) {  // std::map: key byte order
    // The message names only the key, although an overlong key is refused here as well as an
    // unsuitable value.
    if (!is_flat_detail_value(value) || json::char_count(key) > kMaxIdentifierChars) {
      refuse(fmt::format(
          "feedback detail '{}' must be a boolean, a number, or a short single-line string", key));
    }
    detail.insert_or_assign(key, value);
  }
  return json::to_string(json::Value(std::move(detail)));
}

// For callers that need to know the result: a refused event, an unusable kit or a failed insert
// all reach them as exceptions.
void insert_checked_feedback_event(sdk::NorvaKit& kit, const FeedbackEvent& event) {
  const std::string detail_json = validate_feedback_event(event);
  store_event(kit, json::trim_unicode(event.kind), event, detail_json);
}

// There are three layers of handling. The inner two tell a refused event from a failed insert, and
// the outer one catches whatever is left, such as an exception thrown while the warning is being
// built. Without it, such an exception would end the process, because the function is noexcept.
void record_feedback_event(sdk::NorvaKit& kit, const FeedbackEvent& event) noexcept {
  try {
    std::string detail_json;
    try {
      detail_json = validate_feedback_event(event);
    } catch (const std::exception& e) {
      // The whole event is logged in its original form, since nothing of it is stored.
      sdk::log_warn(kLogTarget, "feedback event refused error={:?} event={}", e.what(),
                    json::to_json(event));
      return;
    }
    try {
      // The order of the handlers matters: SdkError is caught first and dropped without a log
      // line, and only other exceptions produce the warning.
      store_event(kit, json::trim_unicode(event.kind), event, detail_json);
    } catch (const sdk::SdkError&) {
      // A poisoned lock or a kit without a catalog: the event is dropped.
    } catch (const std::exception& e) {
      sdk::log_warn(kLogTarget, "feedback event not recorded error={:?}", e.what());
    }
  } catch (...) {  // NOLINT(bugprone-empty-catch): the caller never sees an error
  }
}

std::vector<FeedbackEventRow> read_feedback_events(sdk::NorvaKit& kit) {
  std::vector<catalog::StoredFeedbackEvent> stored;
  {
    sdk::probe_sdk_state_lock(kit.state);
    stored = sdk::require_catalog_db(kit.stores().catalog).list_feedback_events();
  }
  std::vector<FeedbackEventRow> rows;
  rows.reserve(stored.size());
  for (auto& s : stored) {
    // The row is filled by position, so these values must follow the declaration order of
    // FeedbackEventRow; several neighbours are strings, and a swap could compile unnoticed. The
    // strings are moved out because stored is not used again.
    rows.push_back({std::move(s.assistant_id), std::move(s.at), std::move(s.detail_json), s.id,
                    std::move(s.kind), std::move(s.plugin_key), std::move(s.skill)});
  }
  return rows;
}

// Throws like the read above when the kit has no catalog, and passes the store's own result back
// unchanged.
int64_t clear_feedback_events(sdk::NorvaKit& kit) {
  sdk::probe_sdk_state_lock(kit.state);
  return sdk::require_catalog_db(kit.stores().catalog).clear_feedback_events();
}

FeedbackSummary feedback_summary(const std::vector<FeedbackEventRow>& rows) {
  FeedbackSummary summary;
  summary.events = rows.size();
  if (!rows.empty()) {
    // Takes the ends of the list and does not compare times, so the rows must come in time order.
    // With no rows both stay unset.
    summary.first_at = rows.front().at;
    summary.last_at = rows.back().at;
  }
  for (const FeedbackEventRow& row : rows) {
    // Each row counts once by kind, and by plugin only if it names one, so the plugin counts can
    // add up to less than the number of events.
    ++summary.by_kind[row.kind];
    if (row.plugin_key) ++summary.by_plugin[*row.plugin_key];
    // A load counts only with both plugin and skill present. Two "skill.loaded" rows for plugin
    // "docs" and skill "merge", plus one without a skill, give a by_kind count of 3 but
    // "docs/merge" a count of 2.
    if (row.kind == "skill.loaded" && row.plugin_key && row.skill) {
      ++summary.skill_loads[*row.plugin_key + "/" + *row.skill];
    }
  }
  return summary;
}

}  // namespace norva::hq_sync
