/*
 * Serves the JSON calls that add to, summarise, export and clear the kit's stored feedback events.
 * Only recording parses parameters; the summary and the export both begin with a full read of the
 * stored rows and derive their totals from it. The method table ties call names to handlers, and
 * the family's translator turns catalog store errors into the kit's Catalog kind.
 */
#include "norva-hq-sync/src/families/feedback.hpp"

#include <fmt/format.h>

#include <chrono>

#include "norva-catalog-store/src/error.hpp"
#include "norva-dispatch/src/error_translation.hpp"
#include "norva-dispatch/src/replies.hpp"
#include "norva-hq-sync/src/feedback.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::hq_sync {

namespace {

// The key is written in both cases, so an empty value shows as null and the set of members stays
// the same from row to row.
void optional_text(json::Writer& w, std::string_view key, const std::optional<std::string>& v) {
  w.key(key);
  if (v) {
    w.string_value(*v);
  } else {
    w.null_value();
  }
}

// std::map iterates in key order, so the names come out sorted; an empty map gives an empty
// object.
void counts(json::Writer& w, std::string_view key, const std::map<std::string, uint64_t>& map) {
  w.key(key);
  w.begin_object();
  for (const auto& [name, count] : map) {
    w.key(name);
    w.u64_value(count);
  }
  w.end_object();
}

// Whole seconds of UTC with "Z".
std::string exported_at(platform::Env& env) {
  // The first 19 characters run from the year to the seconds, so the fraction is cut off, not
  // rounded: a time of 12:00:07.950 is exported as 12:00:07.
  return platform::format_utc_millis(env.now()).substr(0, 19) + "Z";
}

std::string record(dispatch::Call& call) {
  auto event = json::parse_params<FeedbackEvent>(call.params);
  insert_checked_feedback_event(call.kit, event);
  return dispatch::reply_null();
}

std::string summary(dispatch::Call& call) {
  return dispatch::reply(feedback_summary(read_feedback_events(call.kit)));
}

std::string export_events(dispatch::Call& call) {
  const std::vector<FeedbackEventRow> rows = read_feedback_events(call.kit);
  // Totals come from the rows already read, not from a second read, so they match the events
  // listed below even if another is recorded meanwhile.
  const FeedbackSummary totals = feedback_summary(rows);
  std::string text;
  json::Writer w(text, json::Writer::Style::Pretty);
  w.begin_object();
  w.key("events");
  w.begin_array();
  // The document is written by hand, so the order of these calls is the order in the text:
  // alphabetical by key at each level.
  for (const FeedbackEventRow& row : rows) {
    w.begin_object();
    optional_text(w, "assistantId", row.assistant_id);
    w.key("at");
    w.string_value(row.at);
    w.key("detailJson");
    // Written as a string, so the JSON inside is escaped and a reader has to parse it a second
    // time.
    w.string_value(row.detail_json);
    w.key("id");
    w.i64_value(row.id);
    w.key("kind");
    w.string_value(row.kind);
    optional_text(w, "pluginKey", row.plugin_key);
    optional_text(w, "skill", row.skill);
    w.end_object();
  }
  w.end_array();
  w.key("exportedAt");
  w.string_value(exported_at(call.kit.env()));
  w.key("schema");
  w.string_value("norva.feedback/1");
  w.key("summary");
  w.begin_object();
  counts(w, "byKind", totals.by_kind);
  counts(w, "byPlugin", totals.by_plugin);
  w.key("events");
  w.u64_value(totals.events);
  optional_text(w, "firstAt", totals.first_at);
  optional_text(w, "lastAt", totals.last_at);
  counts(w, "skillLoads", totals.skill_loads);
  w.end_object();
  w.end_object();
  return dispatch::reply(std::string_view(text));
}

std::string clear(dispatch::Call& call) { return dispatch::reply(clear_feedback_events(call.kit)); }

constexpr dispatch::Method kMethods[] = {
    {"feedback.record", record},
    {"feedback.summary", summary},
    {"feedback.export", export_events},
    {"feedback.clear", clear},
};

}  // namespace

const dispatch::FamilyTable kFeedbackFamily{
    .name = "feedback",
    .json = kMethods,
    .translate = dispatch::translate_errors<
        dispatch::Wraps<catalog::CatalogStoreError, sdk::SdkErrorKind::Catalog>>};

}  // namespace norva::hq_sync
