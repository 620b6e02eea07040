// Model replies turned into per-fact values, and the merging of one fact's results across the
// documents read for it.
//
// A fact result is a JSON object (see group_facts_by_document for the members read). Nothing
// here throws on malformed input: a reply without an object gives no values, results lacking
// members are grouped under empty texts. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "norva-json/src/value.hpp"

namespace norva::recipe {

// The object written in a model's reply: the text from the first "{" to the last "}" when it
// parses to an object, else the empty object. Prose and code fences around it are ignored.
json::Value first_json_object(std::string_view reply);

// Path -> value of a reply object: its `values` array of {path, value} elements when it has
// one (a later path replaces an earlier one; a missing value is null), else the object's own
// members.
std::map<std::string, json::Value, std::less<>> reply_values_map(const json::Value& reply);

// What an unreadable fact resolves to: {path, __factIndex, value null, found false,
// authoritativeDoc, document null, unresolved: reason}.
json::Value resolve_fact_paths(const json::Value& fact, size_t position,
                               std::string_view requested_type, std::string_view reason);

// A comparison key, equal for values we treat as the same: "date:YYYY-MM-DD" for a printed date,
// "num:{shortest decimal}" for a number or an amount, a folded text for other strings
// ("Acme, Inc." is "acme inc"), the compact JSON text for anything else.
std::string comparison_key(const json::Value& value);

struct GroupedFacts {
  std::vector<json::Value> results;    // one per fact (and requested type), in first-seen order
  std::vector<json::Value> conflicts;  // a "document-conflict" review item per disagreement
};

// Merges the results of each (authoritativeDoc, path, __factIndex) across documents: results
// from one document keep the best one; found values that agree keep the first, listing the
// documents in `documentsAgreed`; found values that disagree give a result with value null,
// its `conflict` list and `unresolved` text, and one conflict review item.
GroupedFacts group_facts_by_document(std::vector<json::Value> results);

}  // namespace norva::recipe
