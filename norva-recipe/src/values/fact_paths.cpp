/*
 * Cuts JSON objects out of model replies, makes path maps of them, and folds the results that
 * several documents gave for one fact into a single result. Grouping goes by key_of, and two found
 * values count as the same when comparison_key gives them equal text. Merging moves results out of
 * the input vector, so whatever is still needed from a result has to be read before its move.
 * Missing or malformed members are read as empty text, null or not found.
 */
#include "norva-recipe/src/values/fact_paths.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <tuple>

#include <fmt/format.h>

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-recipe/src/values/printed_date.hpp"
#include "norva-recipe/src/values/text_chars.hpp"
#include "norva-recipe/src/values/typed_values.hpp"

namespace norva::recipe {

namespace {

// The shortest decimal text of a number; -0 is 0.
std::string number_key(double value) {
  // -0.0 compares equal to 0, so the assignment drops the sign; without it the two zeros would
  // print differently and count as a disagreement.
  if (value == 0) value = 0;
  return fmt::format("num:{}", value);
}

// Lower-cased, only letters, digits and single spaces, trimmed: "Acme, Inc." is "acme inc".
std::string folded_text(std::string_view text) {
  const std::string lowered = text_chars::lower(text);
  std::string out;
  // A space is held back until the next letter or digit arrives, so a run of white space becomes
  // one space and none is left at the end. It is not noted while `out` is empty, so none leads
  // either.
  bool pending_space = false;
  for (size_t at = 0; at < lowered.size();) {
    const text_chars::Decoded d = text_chars::decode_at(lowered, at);
    if (text_chars::is_white(d.c)) {
      pending_space = !out.empty();
    } else if (text_chars::is_alnum(d.c)) {
      if (pending_space) out.push_back(' ');
      pending_space = false;
      out.append(lowered, at, d.len);
    }
    // Punctuation reaches this line without adding anything, not even a space: "A.B. Smith-Jones"
    // becomes "ab smithjones".
    at += d.len;
  }
  return out;
}

// The view points into `result`, so it must be copied before that result is moved or changed. A
// missing member and one that is not text both give the empty view.
std::string_view text_member(const json::Value& result, std::string_view key) {
  const json::Value* member = result.find(key);
  const json::String* text = member ? member->as_string() : nullptr;
  return text ? text->view() : std::string_view();
}

const json::Value& member_or_null(const json::Value& result, std::string_view key) {
  // One null for the whole program, so that the returned reference stays valid after the call.
  static const NoDestructor<json::Value> kNull;
  const json::Value* member = result.find(key);
  return member ? *member : *kNull;
}

bool is_found(const json::Value& result) {
  const json::Value* found = result.find("found");
  // A `found` that is missing or not a boolean counts as not found.
  return found && found->as_bool() == true;
}

// Lower is better: a result that says why its value was refused, then one tied to a document.
int keep_score(const json::Value& result) {
  // Presence is what counts here, whatever `invalid` holds.
  if (result.find("invalid")) return 0;
  return member_or_null(result, "document").is_null() ? 2 : 1;
}

size_t best_by_score(const std::vector<json::Value>& results, const std::vector<size_t>& group) {
  // The group must not be empty. The strict comparison below keeps the earliest result among equal
  // scores.
  size_t best = group.front();
  for (size_t i : group) {
    if (keep_score(results[i]) < keep_score(results[best])) best = i;
  }
  return best;
}

json::Value documents_of(const std::vector<json::Value>& results,
                         const std::vector<size_t>& which) {
  // One entry per result, with repeats and nulls kept, so the list runs parallel to `which`.
  json::Array documents;
  for (size_t i : which) documents.push_back(member_or_null(results[i], "document"));
  return json::Value(std::move(documents));
}

void set_member(json::Value& result, std::string_view key, json::Value value) {
  if (json::Value::Object* object = result.as_object()) {
    object->insert_or_assign(key, std::move(value));
  }
}

// "{document} reports {value}" for one found result.
std::string report_line(const json::Value& result) {
  const json::Value& document = member_or_null(result, "document");
  const json::Value& value = member_or_null(result, "value");
  const std::string_view who = document.as_string() ? document.as_string()->view() : "?";
  if (const json::String* text = value.as_string()) {
    return fmt::format("{} reports \"{}\"", who, text->view());
  }
  return fmt::format("{} reports {}", who, json::to_string(value));
}

using GroupKey = std::tuple<std::string, std::string, std::optional<uint64_t>>;

GroupKey key_of(const json::Value& result) {
  const json::Value* index = result.find("__factIndex");
  // A missing index stays apart from index 0, so results without one are not merged into the first
  // fact.
  return {std::string(text_member(result, "authoritativeDoc")),
          std::string(text_member(result, "path")), index ? index->as_u64() : std::nullopt};
}

}  // namespace

json::Value first_json_object(std::string_view reply) {
  const size_t open = reply.find('{');
  const size_t close = reply.rfind('}');
  // Also covers a reply such as "} {", where the last closing brace stands before the first
  // opening one.
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return json::Value::object();
  }
  try {
    // Braces in later prose widen the span: `{"a": 1} as in {x}` is parsed as a whole, fails and
    // gives the empty object.
    json::Value value = json::parse(reply.substr(open, close - open + 1));
    if (value.is_object()) return value;
  } catch (const json::Error&) {
  }
  return json::Value::object();
}

std::map<std::string, json::Value, std::less<>> reply_values_map(const json::Value& reply) {
  std::map<std::string, json::Value, std::less<>> values;
  const json::Value* list = reply.find("values");
  if (list && list->is_array()) {
    for (const json::Value& element : *list->as_array()) {
      const json::Value* path = element.find("path");
      if (!path || !path->as_string()) continue;
      values.insert_or_assign(path->as_string()->str(), member_or_null(element, "value"));
    }
    // An empty `values` array therefore gives an empty map; the reply's own members are read only
    // when `values` is missing or not an array.
    return values;
  }
  if (const json::Value::Object* object = reply.as_object()) {
    for (const json::Member& member : *object) values.emplace(member.first.str(), member.second);
  }
  return values;
}

json::Value resolve_fact_paths(const json::Value& fact, size_t position,
                               std::string_view requested_type, std::string_view reason) {
  // The path, index and requested type are what key_of reads, so this result joins the same fact's
  // results from other documents. Being not found and without a document, it supplies no value
  // there and has the worst keep_score.
  return json::Value(json::Value::Object{
      {"path", json::Value(text_member(fact, "path"))},
      {"__factIndex", json::Value(static_cast<unsigned long long>(position))},
      {"value", json::Value()},
      {"found", json::Value(false)},
      {"authoritativeDoc", json::Value(requested_type)},
      {"document", json::Value()},
      {"unresolved", json::Value(reason)},
  });
}

std::string comparison_key(const json::Value& value) {
  if (const json::String* text = value.as_string()) {
    // Dates come first, so "2024-03-05" and "March 5, 2024" both give "date:2024-03-05".
    if (const std::optional<CalendarDate> date = parse_full_date(*text)) {
      return "date:" + calendar_date_text(*date);
    }
    // Numbers must be tried before folding, which drops the decimal point: "12.50" would fold to
    // "1250" and match a different amount.
    if (const std::optional<double> number = parse_number_text(*text)) return number_key(*number);
    // Texts made only of punctuation fold to the empty text and so compare equal.
    return folded_text(*text);
  }
  if (value.is_number()) {
    // Uses the same form as numeric text, so a JSON 5 and the text "5" agree.
    if (const std::optional<double> number = value.as_f64()) return number_key(*number);
  }
  return json::to_string(value);
}

GroupedFacts group_facts_by_document(std::vector<json::Value> results) {
  std::vector<std::vector<size_t>> groups;
  std::map<GroupKey, size_t> group_of;
  for (size_t i = 0; i < results.size(); ++i) {
    // The map only finds a group; the order of the output comes from `groups`. The size passed in
    // is the index the new group gets when the key was not seen before.
    const auto [at, added] = group_of.try_emplace(key_of(results[i]), groups.size());
    if (added) groups.emplace_back();
    groups[at->second].push_back(i);
  }

  GroupedFacts out;
  for (const std::vector<size_t>& group : groups) {
    if (group.size() == 1) {
      // A lone result passes through unchanged, without `documentsSearched`.
      out.results.push_back(std::move(results[group.front()]));
      continue;
    }
    std::vector<std::string> documents;
    for (size_t i : group) {
      // Documents are compared by their JSON text, so null counts as one document of its own:
      // results from "a" and from null make two.
      const std::string document = json::to_string(member_or_null(results[i], "document"));
      if (std::find(documents.begin(), documents.end(), document) == documents.end()) {
        documents.push_back(document);
      }
    }
    std::vector<size_t> found;
    for (size_t i : group) {
      if (is_found(results[i])) found.push_back(i);
    }
    if (documents.size() < 2) {
      // With a single document there is nothing to compare: the first found value wins even if a
      // later one differs, and the score decides only when none was found.
      out.results.push_back(
          std::move(results[found.empty() ? best_by_score(results, group) : found.front()]));
      continue;
    }
    // Must be built before a result of the group is moved from, because it reads the document of
    // each.
    json::Value searched = documents_of(results, group);
    if (found.empty()) {
      json::Value kept = std::move(results[best_by_score(results, group)]);
      set_member(kept, "documentsSearched", std::move(searched));
      out.results.push_back(std::move(kept));
      continue;
    }
    const std::string first_key = comparison_key(member_or_null(results[found.front()], "value"));
    // Comparing with the first key is enough, since equal texts are all equal to each other. A
    // single found value agrees with itself and takes the branch below without `documentsAgreed`.
    const bool agree = std::all_of(found.begin(), found.end(), [&](size_t i) {
      return comparison_key(member_or_null(results[i], "value")) == first_key;
    });
    if (agree) {
      // Read ahead of the move on the next line, which empties the first found result.
      json::Value agreed = found.size() >= 2 ? documents_of(results, found) : json::Value();
      json::Value kept = std::move(results[found.front()]);
      set_member(kept, "documentsSearched", std::move(searched));
      if (found.size() >= 2) set_member(kept, "documentsAgreed", std::move(agreed));
      out.results.push_back(std::move(kept));
      continue;
    }

    // There is no majority vote: found values 10, 10 and 12 are a disagreement, and all three are
    // listed.
    std::string list;
    json::Array conflict;
    for (size_t i : found) {
      if (!list.empty()) list += "; ";
      list += report_line(results[i]);
      conflict.push_back(json::Value(json::Value::Object{
          {"document", member_or_null(results[i], "document")},
          {"value", member_or_null(results[i], "value")},
      }));
    }
    // Copies, not views, because the result they come from is moved two lines down and both texts
    // are needed for the conflict item.
    const std::string path(text_member(results[found.front()], "path"));
    const std::string wanted(text_member(results[found.front()], "authoritativeDoc"));
    json::Value kept = std::move(results[found.front()]);
    if (json::Value::Object* object = kept.as_object()) {
      // These members are dropped because the kept result no longer carries the value it had when
      // they were written.
      for (std::string_view key :
           {"retried", "rawValue", "corroboration", "review", "differential"}) {
        object->erase(key);
      }
      object->insert_or_assign("value", json::Value());
      object->insert_or_assign("found", json::Value(false));
      object->insert_or_assign("documentsSearched", std::move(searched));
      // Copied here because the conflict item below takes the list itself.
      object->insert_or_assign("conflict", json::Value(conflict));
      object->insert_or_assign("unresolved",
                               json::Value(fmt::format("documents disagree — {}", list)));
    }
    out.results.push_back(std::move(kept));
    out.conflicts.push_back(json::Value(json::Value::Object{
        {"code", json::Value("document-conflict")},
        {"rule", json::Value("document-conflict")},
        {"section", json::Value("Document consistency")},
        {"severity", json::Value("high")},
        {"message", json::Value(fmt::format(
                        "{}: {} documents classified as \"{}\" disagree — {}. No value was "
                        "taken from either; confirm which document governs.",
                        path, found.size(), wanted, list))},
        {"path", json::Value(path)},
        {"authoritativeDoc", json::Value(wanted)},
        {"conflict", json::Value(std::move(conflict))},
    }));
  }
  return out;
}

}  // namespace norva::recipe
