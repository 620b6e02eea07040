// The state of one call of the extract tool and of the document job it is working on, shared by
// the steps of a job: reading the document (extract_read.cpp), the second reading of its page
// images (differential.cpp) and the review of its values (review.cpp).
//
// Everything here lives for one call of the tool and belongs to the thread that runs it; the
// run's conversation is held under its lock for the whole call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "norva-json/src/value.hpp"
#include "norva-platform/src/environment.hpp"
#include "norva-recipe/src/conversation.hpp"
#include "norva-recipe/src/doc_type/doc_type.hpp"
#include "norva-recipe/src/records.hpp"
#include "norva-recipe/src/tools/extract_review_control.hpp"
#include "norva-recipe/src/values/typed_values.hpp"

namespace norva::chat {
class ChatHost;
}  // namespace norva::chat

namespace norva::recipe {

// One fact of the spec: its index in `facts` and the fact object as the recipe wrote it.
struct IndexedFact {
  size_t index = 0;
  const json::Value* fact = nullptr;
};

// An accepted text value the second reader is not asked about, with the shape that keeps it out.
struct IneligibleValue {
  size_t position = 0;
  std::string reason;
};

// The work lists one document job hands from its reading to its second reading and review.
// Entries hold the cleaned text and the position of their result entry in the call's results.
struct WorkLists {
  std::vector<ReviewEntry> eligible;  // for the second reading
  std::vector<IneligibleValue> ineligible;
  std::vector<ReviewEntry> review;   // the value shown to the reviewer
  std::vector<ControlItem> control;  // control mode only
};

// The counters of one call, reported in the summary.
struct ExtractCounters {
  uint64_t documents_skipped = 0;
  uint64_t pinned_missing = 0;
  uint64_t documents_dropped = 0;
  uint64_t documents_ran = 0;
  uint64_t documents_unavailable = 0;
  uint64_t differential_suppressed = 0;
  uint64_t review_suppressed = 0;
  uint64_t review_settled_by_differential = 0;
  uint64_t control_mutated = 0;
  uint64_t control_untouched = 0;
  bool review_isolated = false;
};

// One call of the tool.
struct ExtractCall {
  chat::ChatHost& host;
  const RecipeRunContext& run;
  RecipeConversation& conversation;  // the run's, locked for the call
  const platform::Environment& env;
  std::stop_token stop;
  const json::Array& facts;  // every fact of the spec
  ReviewControlSetting control;

  std::vector<json::Value> results;  // result entries, in the order they were made
  std::set<size_t> answered;         // indexes of facts a document has answered
  std::set<std::string, std::less<>> unknown_formats;
  std::set<std::string, std::less<>> documents_read;
  ExtractCounters counters;

  bool control_mode() const noexcept { return control.enabled; }
};

// One document job: the group's requested type, the facts asked of the document, the document
// and the resolution entry that the job's steps complete.
struct DocumentJob {
  std::string authoritative_doc;
  std::vector<IndexedFact> facts;
  const DocumentCandidate& candidate;
  json::Value::Object& resolution;
};

// Reads the job's document: attaches it, fetches its corroboration text, asks the model for the
// facts in batches, retries the missing ones, checks every value and appends one result entry
// per fact. Answers the work lists for the second reading and the review, and the
// corroboration text; throws the failures that end the tool. A document without readable
// content gets unresolved entries and answers none.
struct ReadOutcome {
  WorkLists lists;
  std::optional<std::string> text;  // the corroboration text
};
std::optional<ReadOutcome> read_document(ExtractCall& call, const DocumentJob& job);

// The second reading of the job's page images (differential.cpp): marks the eligible and
// ineligible values and records the outcome in the resolution entry.
void second_reading(ExtractCall& call, const DocumentJob& job, const WorkLists& lists);

// Controls, settling by the second reading and the review of the job's values (review.cpp).
void plant_controls(ExtractCall& call, WorkLists& lists);
void review_values(ExtractCall& call, const DocumentJob& job, WorkLists& lists,
                   const std::optional<std::string>& text);

// `instruction` with every "{doc_name}" replaced by the document's display name.
std::string doc_name_placeholder(std::string_view instruction, std::string_view display_name);

// The text of a fact member, or none when it is absent or not text.
std::optional<std::string_view> fact_text(const json::Value& fact, std::string_view key);

// Whether an environment switch that skips a step is on: set to a non-empty value other than
// exactly "0".
bool skip_switch_on(const platform::Environment& env, std::string_view name);

}  // namespace norva::recipe
