/*
 * Holds the JSON tables of the memory and proposal records, and the functions that turn stored
 * rows into the answers those tables write. The tables tie struct members to JSON keys, and the
 * order of their rows is the order of the keys. For observations, the caller first finds which
 * source chats still open and passes that set on to the view builder. Topic views are assembled
 * from topics and observations together, and request patterns are folded from daily tally rows.
 * Apart from opening notebooks, the functions work on their arguments alone and keep no state
 * beyond the tables, which are built once.
 */
#include "norva-memory/src/records.hpp"

#include <algorithm>
#include <exception>
#include <map>
#include <utility>

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-notebooks/src/handles.hpp"

namespace norva::memory {

using json::field;
using json::record;

// ---- parameters ------------------------------------------------------------------------------

const json::RecordDesc& record_desc(const IdParams*) {
  using T = IdParams;
  // The table is a local static, built on the first call; the language makes concurrent first
  // calls wait for that one construction. The parameter has no name and is never read: its type
  // alone picks the overload. The other tables here follow the same pattern.
  static const NoDestructor<json::RecordDesc> d(record<T>("IdParams", {field<&T::id>("id")}));
  return *d;
}

const json::RecordDesc& record_desc(const EditParams*) {
  using T = EditParams;
  static const NoDestructor<json::RecordDesc> d(
      record<T>("EditParams", {field<&T::id>("id"), field<&T::value>("value")}));
  return *d;
}

const json::EnumDesc& enum_desc(const ForgetReason*) {
  // The names carry no explicit values, so their order has to stay that of the ForgetReason
  // enumerators. Swapping two of them would turn one reason into another without a compile error.
  static const NoDestructor<json::EnumDesc> d(
      json::enumeration("ForgetReason", {"user_request", "incorrect", "obsolete", "privacy"}));
  return *d;
}

// Parses through the enum table above instead of a record table, so the text is the bare reason
// and not an object with a "reason" key.
ForgetReason read_forget_reason(std::string_view json) {
  return json::parse_params<ForgetReason>(json);
}

const json::RecordDesc& record_desc(const ForgetParams*) {
  using T = ForgetParams;
  static const NoDestructor<json::RecordDesc> d(
      record<T>("ForgetParams", {field<&T::id>("id"), field<&T::reason>("reason")}));
  return *d;
}

const json::RecordDesc& record_desc(const SessionParams*) {
  using T = SessionParams;
  static const NoDestructor<json::RecordDesc> d(
      record<T>("SessionParams", {field<&T::session_id>("sessionId")}));
  return *d;
}

const json::RecordDesc& record_desc(const CaptureParams*) {
  using T = CaptureParams;
  static const NoDestructor<json::RecordDesc> d(record<T>("CaptureParams", {field<&T::on>("on")}));
  return *d;
}

const json::RecordDesc& record_desc(const ConsolidateParams*) {
  using T = ConsolidateParams;
  // The field is marked as defaulted, so a request may leave force out and gets the member's
  // initial value, false.
  static const NoDestructor<json::RecordDesc> d(
      record<T>("ConsolidateParams", {field<&T::force>("force", json::defaulted)}));
  return *d;
}

const json::RecordDesc& record_desc(const AcceptParams*) {
  using T = AcceptParams;
  // Only id is required. A request without chip or session is accepted and leaves those members
  // none.
  static const NoDestructor<json::RecordDesc> d(
      record<T>("AcceptParams", {field<&T::id>("id"), field<&T::chip>("chip", json::default_none),
                                 field<&T::session>("session", json::default_none)}));
  return *d;
}

// ---- answers ---------------------------------------------------------------------------------

const json::RecordDesc& record_desc(const ObservationView*) {
  using T = ObservationView;
  // Every json::optional mark sits on a std::optional member and every unmarked row on a plain
  // one. A member that changes its type in the struct needs its mark changed here too.
  static const NoDestructor<json::RecordDesc> d(
      record<T>("ObservationView", {
                                       field<&T::id>("id"),
                                       field<&T::type>("type"),
                                       field<&T::pref_key>("prefKey", json::optional),
                                       field<&T::pref_value>("prefValue", json::optional),
                                       field<&T::statement>("statement", json::optional),
                                       field<&T::keywords>("keywords"),
                                       field<&T::topic_hint>("topicHint", json::optional),
                                       field<&T::provider>("provider"),
                                       field<&T::source_session>("sourceSession", json::optional),
                                       field<&T::source_deleted>("sourceDeleted"),
                                       field<&T::created_at>("createdAt"),
                                       field<&T::updated_at>("updatedAt"),
                                       field<&T::state>("state"),
                                       field<&T::user_confirmed>("userConfirmed"),
                                   }));
  return *d;
}

const json::RecordDesc& record_desc(const TopicView*) {
  using T = TopicView;
  // The lines key holds text that topic_views has already composed, so a reader of the answer
  // needs no knowledge of how the two sorts of topic differ.
  static const NoDestructor<json::RecordDesc> d(
      record<T>("TopicView", {
                                 field<&T::id>("id"),
                                 field<&T::type>("type"),
                                 field<&T::title>("title"),
                                 field<&T::description>("description"),
                                 field<&T::lines>("lines"),
                                 field<&T::keywords>("keywords"),
                                 field<&T::confirmed>("confirmed"),
                                 field<&T::updated_at>("updatedAt"),
                             }));
  return *d;
}

const json::RecordDesc& record_desc(const PinNotice*) {
  using T = PinNotice;
  // The record is named TopicRef, after the alias in the header, although the C++ type is
  // PinNotice. Renaming the type therefore leaves this text as it is.
  static const NoDestructor<json::RecordDesc> d(
      record<T>("TopicRef", {field<&T::topic_id>("topicId"), field<&T::title>("title"),
                             field<&T::description>("description")}));
  return *d;
}

const json::RecordDesc& record_desc(const MemoryStatus*) {
  using T = MemoryStatus;
  static const NoDestructor<json::RecordDesc> d(
      record<T>("MemoryStatus",
                {field<&T::available>("available"), field<&T::capture>("capture"),
                 field<&T::proposals>("proposals"), field<&T::owner>("owner", json::optional)}));
  return *d;
}

const json::RecordDesc& record_desc(const MemoryBrief*) {
  using T = MemoryBrief;
  static const NoDestructor<json::RecordDesc> d(
      record<T>("MemoryBrief", {field<&T::agent_key>("agentKey"), field<&T::brief>("brief")}));
  return *d;
}

const json::RecordDesc& record_desc(const RequestPattern*) {
  using T = RequestPattern;
  static const NoDestructor<json::RecordDesc> d(record<T>(
      "RequestPattern",
      {field<&T::agent_key>("agentKey"), field<&T::slug>("slug"), field<&T::words>("words"),
       field<&T::label>("label"), field<&T::days>("days"), field<&T::last_seen>("lastSeen")}));
  return *d;
}

const json::RecordDesc& record_desc(const MemoryPassReport*) {
  using T = MemoryPassReport;
  // The counters are plain numbers that start at 0, so a report of a pass that did not run can
  // carry its reason in skipped and still write every key.
  static const NoDestructor<json::RecordDesc> d(record<T>(
      "MemoryPassReport", {field<&T::skipped>("skipped", json::optional),
                           field<&T::batches>("batches"), field<&T::rejections>("rejections"),
                           field<&T::topic_ops>("topicOps"), field<&T::dropped_ops>("droppedOps"),
                           field<&T::folded>("folded"), field<&T::deferred>("deferred")}));
  return *d;
}

const json::RecordDesc& record_desc(const MemorySweepReport*) {
  using T = MemorySweepReport;
  static const NoDestructor<json::RecordDesc> d(
      record<T>("MemorySweepReport",
                {field<&T::skipped>("skipped", json::optional), field<&T::purged>("purged"),
                 field<&T::woken>("woken"), field<&T::proposed>("proposed")}));
  return *d;
}

const json::RecordDesc& record_desc(const MemoryProposalView*) {
  using T = MemoryProposalView;
  // The vectors choices and tools are unmarked: having none is an empty list, while the marked
  // members are written as null when absent.
  static const NoDestructor<json::RecordDesc> d(
      record<T>("MemoryProposalView", {
                                          field<&T::id>("id"),
                                          field<&T::agent_key>("agentKey"),
                                          field<&T::kind>("kind"),
                                          field<&T::tool>("tool"),
                                          field<&T::title>("title"),
                                          field<&T::status>("status"),
                                          field<&T::days>("days", json::optional),
                                          field<&T::period_days>("periodDays", json::optional),
                                          field<&T::choices>("choices"),
                                          field<&T::chip>("chip", json::optional),
                                          field<&T::tools>("tools"),
                                          field<&T::source>("source", json::optional),
                                          field<&T::brief>("brief", json::optional),
                                          field<&T::draft_session>("draftSession", json::optional),
                                          field<&T::draftable>("draftable", json::optional),
                                          field<&T::snoozed_until>("snoozedUntil", json::optional),
                                          field<&T::created_at>("createdAt"),
                                      }));
  return *d;
}

// ---- filling the answers ---------------------------------------------------------------------

std::set<std::string> live_source_sessions(sdk::NorvaKit& kit, std::span<const std::string> ids) {
  // Many observations can come from one chat, so the ids are made distinct first and each notebook
  // is opened once: b, a, b leads to two openings, a and then b.
  const std::set<std::string> distinct(ids.begin(), ids.end());
  std::set<std::string> live;
  for (const std::string& id : distinct) {
    try {
      // The result is only tested and not kept. A false result and a thrown std::exception both
      // leave the id out, so one broken notebook does not stop the others from being tried.
      if (notebooks::open_run_notebook(kit, id)) live.insert(id);
    } catch (const std::exception&) {
      // a chat that cannot be opened counts as gone
    }
  }
  return live;
}

// Copies each row into a view field by field. The set in live has to be computed beforehand from
// the same rows' source sessions; a session missing from it is shown as deleted.
std::vector<ObservationView> observation_views(std::span<const MemoryObservation> rows,
                                               const std::set<std::string>& live) {
  std::vector<ObservationView> views;
  views.reserve(rows.size());
  for (const MemoryObservation& o : rows) {
    ObservationView& v = views.emplace_back();
    v.id = o.id;
    v.type = o.type;
    v.pref_key = o.pref_key;
    v.pref_value = o.pref_value;
    v.statement = o.statement;
    v.keywords = o.keywords;
    v.topic_hint = o.topic_hint;
    v.provider = o.provider;
    // The session id is passed on only while its chat is live, and the next line derives
    // source_deleted from the view's member, not from the row's. The order of the two lines
    // therefore matters. A row that never had a source session also ends up with source_deleted
    // true.
    if (o.source_session && live.contains(*o.source_session)) v.source_session = o.source_session;
    v.source_deleted = !v.source_session;
    v.created_at = o.created_at;
    v.updated_at = o.updated_at;
    v.state = o.state;
    v.user_confirmed = o.user_confirmed;
  }
  return views;
}

// Scans all observations once for every topic, so the cost grows with the product of the two
// counts. A topic without observations still gets a view, and an observation whose topic is not in
// the list adds to none.
std::vector<TopicView> topic_views(std::span<const MemoryTopic> topics,
                                   std::span<const MemoryObservation> observations) {
  std::vector<TopicView> views;
  views.reserve(topics.size());
  for (const MemoryTopic& topic : topics) {
    // Collected for both sorts of topic, because the confirmed flag below needs the observations
    // even when the lines come from the topic body.
    std::vector<MemoryObservation> own;
    for (const MemoryObservation& o : observations) {
      if (o.topic_id == topic.id) own.push_back(o);
    }
    TopicView& v = views.emplace_back();
    v.id = topic.id;
    v.type = topic.type;
    v.title = topic.title;
    v.description = topic.description;
    // The lines of a preference topic are rebuilt from its observations and its stored body is not
    // read. Other topics take the text of their body lines in order.
    if (topic.type == kUserPreference) {
      for (const MemoryObservation& chosen : effective_preferences(own)) {
        // Both sides are needed to write a line, so an observation lacking the key or the value is
        // passed over. Key k with value v gives "k=v".
        if (chosen.pref_key && chosen.pref_value) {
          v.lines.push_back(*chosen.pref_key + "=" + *chosen.pref_value);
        }
      }
    } else {
      for (const TopicLine& line : topic.body) v.lines.push_back(line.text);
    }
    v.keywords = topic.keywords;
    // Looks at all of the topic's observations, not just those that gave a line, so a single
    // confirmed one is enough. With no observations the result is false.
    v.confirmed = std::any_of(own.begin(), own.end(),
                              [](const MemoryObservation& o) { return o.user_confirmed; });
    v.updated_at = topic.updated_at;
  }
  return views;
}

// Replaces character for character, so the length stays the same: "weekly-parts-order" becomes
// "weekly parts order", and two dashes in a row become two spaces.
std::string slug_words(std::string_view slug) {
  std::string words(slug);
  std::replace(words.begin(), words.end(), '-', ' ');
  return words;
}

std::vector<RequestPattern> request_patterns(std::span<const PatternTallyRow> rows) {
  // Keyed by agent and slug together, so the same slug under two agents gives two patterns. The
  // map also hands them out sorted by agent key, which the final sort relies on for ties.
  std::map<std::pair<std::string, std::string>, RequestPattern> by_key;
  for (const PatternTallyRow& row : rows) {
    auto [at, fresh] = by_key.try_emplace({row.agent_key, row.slug});
    RequestPattern& pattern = at->second;
    if (fresh) {
      pattern.agent_key = row.agent_key;
      pattern.slug = row.slug;
      pattern.words = slug_words(row.slug);
    }
    // Counts a day when it differs from the last one seen, which is right only while rows of one
    // key arrive in day order. Days 1, 1, 3 give 2, but 1, 3, 1 would give 3. A new pattern has an
    // empty last_seen, so its first dated row counts. This must run before last_seen is updated
    // below.
    if (row.day != pattern.last_seen) ++pattern.days;
    // Days are compared as text, so their format has to sort by date. Equality is let through so
    // that, of several rows on the latest day, the last one supplies the label.
    if (row.day >= pattern.last_seen) {
      pattern.last_seen = row.day;
      pattern.label = row.label;
    }
  }
  std::vector<RequestPattern> patterns;
  patterns.reserve(by_key.size());
  for (auto& [key, pattern] : by_key) patterns.push_back(std::move(pattern));
  // The sort is stable and compares only day and slug, so patterns equal in both keep the map's
  // order by agent key.
  std::stable_sort(patterns.begin(), patterns.end(),
                   [](const RequestPattern& a, const RequestPattern& b) {
                     if (a.last_seen != b.last_seen) return a.last_seen > b.last_seen;
                     return a.slug < b.slug;
                   });
  return patterns;
}

}  // namespace norva::memory
