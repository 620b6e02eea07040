/*
 * Answers a recipe's facts from the notebook's documents and reports the results, conflicts and
 * counts. Facts are grouped by governing document type and pinned ids, and plan_jobs turns the
 * groups into jobs, at least one per group. run_job then takes the jobs in order, and all of them
 * share one ExtractCall: results are appended there, counters add up, and the indexes of answered
 * facts decide what later jobs still ask. The shared conversation stays locked from before
 * planning until the answer is built. Regrouping and counting come last, because checks address
 * results by their position.
 */
#include "norva-recipe/src/tools/extract.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <utility>

#include "norva-catalog/src/catalog_host.hpp"
#include "norva-chat/src/context/chat_host.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-notebooks/src/document_host.hpp"
#include "norva-recipe/src/errors.hpp"
#include "norva-recipe/src/tools/extract_job.hpp"
#include "norva-recipe/src/values/fact_paths.hpp"

namespace norva::recipe {

namespace {

// Limits the documents tried for an unpinned group; pinned groups are read in full, however many
// ids they name.
constexpr size_t kMaxCandidates = 4;
constexpr std::string_view kUnspecified = "(unspecified)";
constexpr std::string_view kNoMatch = "no matching document in notebook";
constexpr std::string_view kPinnedToNone = "pinned to no documents";
constexpr std::string_view kPinMissing = "pinned document not found in notebook";
constexpr std::string_view kSkipped = "every fact was already answered by an earlier document";

// The answer when there are no facts. It has no `findings`, `resolution` or `unknownFormats`, and
// its summary holds four counts only, so readers of the result must accept those keys being
// absent.
json::Value empty_result() {
  return json::Value(json::Value::Object{
      {"construct", "extraction-result"},
      {"results", json::Value::array()},
      {"summary", json::Value(json::Value::Object{
                      {"documentsRead", 0}, {"facts", 0}, {"found", 0}, {"missing", 0}})},
  });
}

// The group of a fact: its governing document type and the ids it is pinned to (none when it is
// not pinned). Ordered by type, then unpinned before pinned, then by the pinned ids.
using GroupKey = std::pair<std::string, std::optional<std::vector<std::string>>>;
using FactGroups = std::map<GroupKey, std::vector<IndexedFact>>;

std::string path_or_unknown(const json::Value& fact) {
  return std::string(fact_text(fact, "path").value_or("?"));
}

// Treats null like an absent key, which lets a fact with `documents` null fall back to the pin of
// the whole request.
const json::Value* present(const json::Value& object, std::string_view key) {
  const json::Value* value = object.find(key);
  return value != nullptr && !value->is_null() ? value : nullptr;
}

// A fact's own pin replaces the request's pin; the two are not merged. The result has three
// states: nullopt means not pinned, an empty list means pinned to no documents, and otherwise the
// ids to read. Callers must keep the first two apart, since only an unpinned group is matched by
// type.
std::optional<std::vector<std::string>> pinned_ids(const json::Value& spec,
                                                   const json::Value& fact) {
  const json::Value* pin = present(fact, "documents");
  if (pin == nullptr) pin = present(spec, "documents");
  if (pin == nullptr) return std::nullopt;
  std::vector<std::string> ids;
  if (const json::String* id = pin->as_string()) {
    ids.push_back(id->str());
  } else if (const json::Array* list = pin->as_array()) {
    ids = check_documents_arg(*list, path_or_unknown(fact));
  } else {
    throw RecipeError(
        RecipeErrorKind::Tool,
        fmt::format("extract: `documents` for {} must be a document id or a list of them, got {}",
                    path_or_unknown(fact), json::to_string(*pin)));
  }
  // Drops repeats but keeps first-seen order: ["b", "a", "b"] becomes ["b", "a"]. The order is
  // part of the group key, so facts pinned to ["a", "b"] and to ["b", "a"] form separate groups.
  std::vector<std::string> unique;
  for (std::string& id : ids) {
    if (std::find(unique.begin(), unique.end(), id) == unique.end())
      unique.push_back(std::move(id));
  }
  return unique;
}

// Stores pointers to the facts, so the array must outlive the groups and everything planned from
// them. Each fact lands in exactly one group and keeps its position in the input, which later
// identifies it in `answered`.
FactGroups group_facts(const json::Value& spec, const json::Array& facts) {
  FactGroups groups;
  for (size_t i = 0; i < facts.size(); ++i) {
    const json::Value& fact = facts[i];
    std::string type(fact_text(fact, "authoritativeDoc").value_or(kUnspecified));
    groups[GroupKey{std::move(type), pinned_ids(spec, fact)}].push_back(IndexedFact{i, &fact});
  }
  return groups;
}

// A document job as made before any job runs.
struct PlannedJob {
  // Points into the FactGroups map, as `facts` does, so the map must stay alive and unchanged
  // while jobs exist.
  const GroupKey* group = nullptr;
  const std::vector<IndexedFact>* facts = nullptr;
  // Empty exactly when `none` is set; run_job relies on this when it dereferences either one.
  std::optional<DocumentCandidate> candidate;
  uint64_t dropped = 0;                  // candidates of the group over the limit
  std::optional<std::string_view> none;  // why a job without a document has none
};

// Requires a document that has an id. The search in plan_jobs ensures this, because an empty
// optional never equals the id looked for.
DocumentCandidate pinned_candidate(const HostDocument& document,
                                   std::span<const HostDocument> documents,
                                   const TaxonomyIndex& index) {
  DocumentCandidate candidate;
  candidate.id = *document.id;
  candidate.display_name = document_display_name(document, documents);
  candidate.document_type = document.document_type;
  if (document.document_type) {
    // A pinned document needs no matching term: an unknown type just leaves matched_term empty,
    // and the document is still read.
    if (const TaxonomyEntry* term = find_taxonomy_term(index, *document.document_type)) {
      candidate.matched_term = term->id;
    }
  }
  candidate.file_id = document.file_id;
  candidate.start_page = document.start_page;
  candidate.end_page = document.end_page;
  return candidate;
}

json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value();
}

struct Plan {
  std::vector<PlannedJob> jobs;
  std::vector<json::Value> missing_pins;  // the entries of pinned ids no document has
};

// The jobs of every group, in group order, and the resolution entries of pinned ids that no
// document has (made here, so they come before the entries of the jobs).
Plan plan_jobs(const FactGroups& groups, std::span<const HostDocument> documents,
               const TaxonomyIndex& index, ExtractCounters& counters) {
  Plan plan;
  for (const auto& [key, facts] : groups) {
    const std::string& type = key.first;
    if (key.second) {
      std::vector<DocumentCandidate> found;
      for (const std::string& id : *key.second) {
        auto it = std::find_if(documents.begin(), documents.end(),
                               [&](const HostDocument& d) { return d.id == id; });
        if (it != documents.end()) {
          found.push_back(pinned_candidate(*it, documents, index));
          continue;
        }
        // Counted per group, so one missing id that is pinned by facts of two document types adds
        // 2.
        counters.pinned_missing += 1;
        plan.missing_pins.emplace_back(json::Value::Object{
            {"authoritativeDoc", json::Value(type)},
            {"document", nullptr},
            {"documentId", json::Value(id)},
            {"facts", json::Value(static_cast<uint64_t>(facts.size()))},
            {"pinned", true},
            {"unresolved", json::Value(kPinMissing)},
        });
      }
      // A second loop, because the number found is known only after all ids were looked up. With
      // three pinned ids and one missing, both jobs get also_matched 1, which document_entry
      // reports as `documentsMatched` 2.
      for (DocumentCandidate& candidate : found) {
        candidate.also_matched = found.size() - 1;
        plan.jobs.push_back(PlannedJob{&key, &facts, std::move(candidate), 0, std::nullopt});
      }
      // The group still needs a job, or its facts would get no result entries. The reason tells an
      // empty pin list from ids that were all missing, and run_job treats the two differently.
      if (found.empty()) {
        plan.jobs.push_back(PlannedJob{&key, &facts, std::nullopt, 0,
                                       key.second->empty() ? kPinnedToNone : kPinMissing});
      }
      continue;
    }
    std::vector<json::Value> group_facts;
    for (const IndexedFact& fact : facts) group_facts.push_back(*fact.fact);
    std::vector<DocumentCandidate> candidates =
        match_acceptable_docs(documents, type, group_facts, index);
    uint64_t dropped = 0;
    // Keeps the first four in the matcher's order. With six candidates, dropped is 2: the counter
    // grows by 2 once, while each of the four jobs carries the 2 into its own resolution entry.
    if (candidates.size() > kMaxCandidates) {
      dropped = candidates.size() - kMaxCandidates;
      candidates.resize(kMaxCandidates);
    }
    counters.documents_dropped += dropped;
    for (DocumentCandidate& candidate : candidates) {
      plan.jobs.push_back(PlannedJob{&key, &facts, std::move(candidate), dropped, std::nullopt});
    }
    // The loop above moved the elements out but did not shrink the vector, so empty() still tells
    // whether anything matched.
    if (candidates.empty())
      plan.jobs.push_back(PlannedJob{&key, &facts, std::nullopt, 0, kNoMatch});
  }
  return plan;
}

// Requires a job with a candidate. `facts` is the number asked of this document, which for an
// unpinned group can be smaller than the group once earlier documents answered some.
json::Value::Object document_entry(const PlannedJob& job, size_t asked) {
  const DocumentCandidate& doc = *job.candidate;
  json::Value::Object entry{
      {"authoritativeDoc", json::Value(job.group->first)},
      {"facts", json::Value(static_cast<uint64_t>(asked))},
      {"document", json::Value(doc.display_name)},
      {"documentType", optional_text(doc.document_type)},
      {"matchedTerm", optional_text(doc.matched_term)},
      {"alsoMatched", json::Value(static_cast<uint64_t>(doc.also_matched))},
      {"documentsMatched", json::Value(static_cast<uint64_t>(doc.also_matched + 1))},
      {"documentsDropped", json::Value(job.dropped)},
  };
  if (job.group->second) {
    entry.insert_or_assign("pinned", true);
    entry.insert_or_assign("documentId", json::Value(doc.id));
  }
  return entry;
}

// Runs one job, appending its resolution entry (when it has one) and its result entries.
void run_job(ExtractCall& call, const PlannedJob& job, std::vector<json::Value>& resolution) {
  const bool pinned = job.group->second.has_value();
  const std::string& type = job.group->first;
  std::vector<IndexedFact> asked;
  for (const IndexedFact& fact : *job.facts) {
    // An unpinned group treats its documents as alternatives, so a fact found in one is not asked
    // of the next. A pinned group asks every fact of every pinned document, which can give several
    // results for one fact.
    if (pinned || !call.answered.contains(fact.index)) asked.push_back(fact);
  }
  if (asked.empty()) {
    if (!job.candidate) return;
    call.counters.documents_skipped += 1;
    resolution.emplace_back(json::Value::Object{
        {"authoritativeDoc", json::Value(type)},
        {"document", json::Value(job.candidate->display_name)},
        {"facts", 0},
        {"skipped", json::Value(kSkipped)},
    });
    return;
  }
  if (!job.candidate) {
    const std::string_view reason = *job.none;
    // plan_jobs already made one entry per missing id, so another here would report the same gap
    // twice. The facts below still get their results.
    if (reason != kPinMissing) {
      json::Value::Object entry{
          {"authoritativeDoc", json::Value(type)},
          {"document", nullptr},
          {"facts", json::Value(static_cast<uint64_t>(asked.size()))},
          {"unresolved", json::Value(reason)},
      };
      if (pinned) entry.insert_or_assign("pinned", true);
      resolution.emplace_back(std::move(entry));
    }
    for (const IndexedFact& fact : asked) {
      call.results.push_back(resolve_fact_paths(*fact.fact, fact.index, type, reason));
    }
    return;
  }

  // Built while `asked` still holds the facts, because the next statements move them away.
  json::Value::Object entry = document_entry(job, asked.size());
  // Marks where this job's results begin, so the scan at the end looks only at what this document
  // added.
  const size_t first_result = call.results.size();
  // The steps below write into `entry` through the job, as second_reading does with its outcome,
  // so `entry` may be moved into the list only after they are done.
  const DocumentJob document{type, std::move(asked), *job.candidate, entry};
  // Without a read outcome the checks are skipped, but the resolution entry is kept and results
  // already appended are still scanned.
  if (std::optional<ReadOutcome> read = read_document(call, document)) {
    plant_controls(call, read->lists);
    second_reading(call, document, read->lists);
    review_values(call, document, read->lists, read->text);
  }
  resolution.emplace_back(std::move(entry));
  // Only found facts are marked. One this document did not answer stays open for the group's next
  // candidate.
  for (size_t i = first_result; i < call.results.size(); ++i) {
    const json::Value& result = call.results[i];
    const json::Value* found = result.find("found");
    const json::Value* index = result.find("__factIndex");
    if (found != nullptr && found->as_bool() == true && index != nullptr && index->as_u64()) {
      call.answered.insert(static_cast<size_t>(*index->as_u64()));
    }
  }
}

// Counts over the final results.
struct Tally {
  uint64_t found = 0, retried = 0, sanitized = 0, invalid = 0, corrupted = 0;
  uint64_t corroborated = 0, uncorroborated = 0, no_text = 0, too_short = 0, not_transcribed = 0;
  uint64_t reviewed = 0, supported = 0, unsupported = 0, unanswered = 0;
  std::map<std::string, uint64_t, std::less<>> unanswered_reasons;
  uint64_t agreed = 0, disagreed = 0, label_mismatch = 0, not_read = 0, ineligible = 0,
           differential_unanswered = 0;
};

bool is_true(const json::Value& result, std::string_view key) {
  const json::Value* v = result.find(key);
  return v != nullptr && v->as_bool() == true;
}

// The view points into `object`, which must outlive it. A missing or non-text member gives an
// empty view, which equals none of the labels compared against.
std::string_view text_member(const json::Value* object, std::string_view key) {
  if (object == nullptr) return {};
  const json::Value* v = object->find(key);
  return v != nullptr && v->is_string() ? v->as_string()->view() : std::string_view();
}

Tally tally(const std::vector<json::Value>& results) {
  Tally t;
  for (const json::Value& result : results) {
    t.found += is_true(result, "found");
    t.retried += is_true(result, "retried");
    const bool invalid = result.find("invalid") != nullptr;
    // A result with both `rawValue` and `invalid` counts as invalid only, so the two counts do not
    // overlap.
    t.sanitized += result.find("rawValue") != nullptr && !invalid;
    t.invalid += invalid;
    t.corrupted += is_true(result, "corrupted");
    const std::string_view corroboration = text_member(&result, "corroboration");
    t.corroborated += corroboration == "confirmed";
    t.uncorroborated += corroboration == "absent-from-text";
    t.no_text += corroboration == "no-text";
    t.too_short += corroboration == "too-short";
    t.not_transcribed += corroboration == "not-transcribed";
    if (const json::Value* review = result.find("review")) {
      t.reviewed += 1;
      const std::string_view verdict = text_member(review, "verdict");
      t.supported += verdict == "supported";
      t.unsupported += verdict == "unsupported";
      // A reason that is not a text adds to the total but to no reason, so the reasons can sum to
      // less than `reviewUnanswered`.
      if (const json::Value* unanswered = review->find("unanswered")) {
        t.unanswered += 1;
        if (const json::String* reason = unanswered->as_string()) {
          const std::string_view r = reason->view();
          // Folding other texts into "other" limits the summary to four possible reason keys,
          // whatever text a result carries.
          const bool known = r == "omitted" || r == "refusal" || r == "max_tokens";
          t.unanswered_reasons[std::string(known ? r : "other")] += 1;
        }
      }
    }
    if (const json::Value* differential = result.find("differential")) {
      const std::string_view verdict = text_member(differential, "verdict");
      t.agreed += verdict == "agreed";
      t.disagreed += verdict == "disagreed";
      t.label_mismatch += verdict == "label-mismatch";
      t.not_read += verdict == "not-read";
      t.ineligible += verdict == "ineligible";
      // An unanswered second reading has no `verdict`, so it adds to none of the verdict counts
      // above.
      t.differential_unanswered += differential->find("unanswered") != nullptr;
    }
  }
  return t;
}

// Stops at 0 instead of wrapping around: minus(3, 5) is 0, not a huge number. This matters for
// `missing`, where the found results are counted per entry and the facts per input. For
// `reviewUncertain`, 10 reviewed with 6 supported, 2 unsupported and 1 unanswered leaves 1.
uint64_t minus(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

// Mixes two sources: the tally comes from the regrouped results passed in, the counters from what
// the jobs recorded in `call`. `call.results` must not be used here, as it has been moved out by
// now.
json::Value summary(const ExtractCall& call, const std::vector<json::Value>& results,
                    size_t conflicts, bool any_pinned) {
  const Tally t = tally(results);
  const ExtractCounters& c = call.counters;
  json::Value::Object reasons;
  for (const auto& [reason, count] : t.unanswered_reasons) {
    reasons.insert_or_assign(reason, json::Value(count));
  }
  json::Value::Object s{
      {"facts", json::Value(static_cast<uint64_t>(call.facts.size()))},
      {"found", json::Value(t.found)},
      {"foundOnRetry", json::Value(t.retried)},
      {"missing", json::Value(minus(call.facts.size(), t.found))},
      {"documentsRead", json::Value(static_cast<uint64_t>(call.documents_read.size()))},
      {"documentsSkipped", json::Value(c.documents_skipped)},
      {"documentsDropped", json::Value(c.documents_dropped)},
      {"conflicted", json::Value(static_cast<uint64_t>(conflicts))},
      {"sanitized", json::Value(t.sanitized)},
      {"invalid", json::Value(t.invalid)},
      {"corrupted", json::Value(t.corrupted)},
      {"corroborated", json::Value(t.corroborated)},
      {"uncorroborated", json::Value(t.uncorroborated)},
      {"noText", json::Value(t.no_text)},
      {"tooShort", json::Value(t.too_short)},
      {"notTranscribed", json::Value(t.not_transcribed)},
      {"reviewed", json::Value(t.reviewed)},
      {"reviewSupported", json::Value(t.supported)},
      {"reviewUnsupported", json::Value(t.unsupported)},
      {"reviewUnanswered", json::Value(t.unanswered)},
      {"reviewUncertain",
       json::Value(minus(minus(minus(t.reviewed, t.supported), t.unsupported), t.unanswered))},
      {"reviewUnansweredReasons", json::Value(std::move(reasons))},
      {"reviewSuppressed", json::Value(c.review_suppressed)},
      {"reviewSettledByDifferential", json::Value(c.review_settled_by_differential)},
      {"differential", json::Value(json::Value::Object{
                           {"enabled", call.run.differential_corroboration},
                           {"agreed", json::Value(t.agreed)},
                           {"disagreed", json::Value(t.disagreed)},
                           {"labelMismatch", json::Value(t.label_mismatch)},
                           {"notRead", json::Value(t.not_read)},
                           {"ineligible", json::Value(t.ineligible)},
                           {"unanswered", json::Value(t.differential_unanswered)},
                           {"documentsRan", json::Value(c.documents_ran)},
                           {"documentsUnavailable", json::Value(c.documents_unavailable)},
                           {"suppressed", json::Value(c.differential_suppressed)},
                       })},
      {"textCheckDisabled", !call.run.corroboration_text},
  };
  if (any_pinned) s.insert_or_assign("pinnedMissing", json::Value(c.pinned_missing));
  // These keys appear only in control mode, so their presence alone marks the summary as a control
  // run. `controlParity` is null when the control has no number.
  if (call.control_mode()) {
    s.insert_or_assign("CONTROL_RUN_NOT_A_REAL_VERIFICATION", true);
    s.insert_or_assign("controlParity",
                       call.control.numbered
                           ? json::Value(static_cast<uint64_t>(call.control.parity))
                           : json::Value());
    s.insert_or_assign("controlMutated", json::Value(c.control_mutated));
    s.insert_or_assign("controlUntouched", json::Value(c.control_untouched));
    s.insert_or_assign("reviewIsolated", c.review_isolated);
  }
  return json::Value(std::move(s));
}

// Only the choices that are set replace anything. The conversation is the run's shared one and is
// not restored here, so the new values remain after the extraction ends.
void apply_model_choice(RecipeConversation& conversation, const RecipeModelChoice& choice) {
  if (choice.model) conversation.model = *choice.model;
  if (choice.effort) conversation.effort = choice.effort;
  if (choice.inference_provider) conversation.provider = choice.inference_provider;
}

}  // namespace

json::Value ExtractTool::run(chat::ChatHost& host, const RecipeRunContext& run,
                             const json::Value& input, std::stop_token stop) const {
  const json::Value* facts_value = input.find("facts");
  const json::Array* facts = facts_value != nullptr ? facts_value->as_array() : nullptr;
  // Absent, non-array and empty `facts` all end here, before a host call or the lock.
  if (facts == nullptr || facts->empty()) return empty_result();

  std::vector<HostDocument> documents;
  for (const notebooks::DocumentSummary& summary :
       host.service<notebooks::DocumentHost>().host_list_documents(run.notebook_id, stop)) {
    documents.push_back(host_document(summary));
  }
  const TaxonomyIndex index =
      index_taxonomy_terms(host.service<catalog::CatalogHost>().host_document_types(stop));
  // Grouping throws on a malformed pin, so it comes before the lock and before the conversation's
  // model is changed.
  const FactGroups groups = group_facts(input, *facts);
  const bool any_pinned = std::any_of(groups.begin(), groups.end(), [](const auto& group) {
    return group.first.second.has_value();
  });

  SharedConversation& shared = *run.conversation;
  // Held until the function returns, across every job, so others that take this mutex wait for the
  // whole extraction and cannot slip turns in between its documents.
  const MutexLock lock(shared.mutex);
  RecipeConversation& conversation = shared.conversation;
  if (run.model_choice) apply_model_choice(conversation, *run.model_choice);

  ExtractCall call{host, run, conversation, env_, stop, *facts, review_control_setting(env_),
                   {},   {},  {},           {},   {}};
  // Needs `call` to exist, since planning already counts missing pins and dropped documents into
  // its counters.
  const Plan plan = plan_jobs(groups, documents, index, call.counters);

  // Starting from these entries puts missing pins ahead of the entries the jobs append.
  std::vector<json::Value> resolution = plan.missing_pins;
  for (const PlannedJob& job : plan.jobs) run_job(call, job, resolution);

  // Consumes the raw results, so it must follow the last job; later jobs and checks would
  // otherwise lose the positions they use.
  GroupedFacts grouped = group_facts_by_document(std::move(call.results));
  // Computed before the return statement moves the results and conflicts it counts.
  json::Value summary_value = summary(call, grouped.results, grouped.conflicts.size(), any_pinned);
  json::Array unknown_formats;
  for (const std::string& format : call.unknown_formats) unknown_formats.emplace_back(format);
  return json::Value(json::Value::Object{
      {"construct", "extraction-result"},
      {"findings", json::Value(std::vector<json::Value>(std::move(grouped.conflicts)))},
      {"resolution", json::Value(std::move(resolution))},
      {"results", json::Value(std::vector<json::Value>(std::move(grouped.results)))},
      {"summary", std::move(summary_value)},
      {"unknownFormats", json::Value(std::move(unknown_formats))},
  });
}

}  // namespace norva::recipe
