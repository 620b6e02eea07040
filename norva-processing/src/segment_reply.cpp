/*
 * Builds the JSON schemas for the model's segment replies and turns those replies into raw chunk
 * segments. There are two reply shapes: a list of page ranges, read by segments_from_ranges, and a
 * verdict per page with separate document entries, read by segments_from_pages. Both readers
 * convert pages counted from 1 within the chunk to zero-based file pages and leave the descriptive
 * members to read_raw_chunk_segment. Members of the wrong type fall back to defaults instead of
 * failing. Pages that no segment covers can then be filled by pad_uncovered_pages, which works on
 * file pages.
 */
#include "norva-processing/src/segment_reply.hpp"

#include <algorithm>
#include <map>

#include "norva-json/src/text.hpp"
#include "norva-json/src/value.hpp"

namespace norva::processing {

namespace {

using json::Value;

Value text_property(std::string_view description) {
  return Value::Object{{"description", description}, {"type", "string"}};
}
Value integer_property(std::string_view description) {
  return Value::Object{{"description", description}, {"type", "integer"}};
}
Value list_property(std::string_view description) {
  return Value::Object{{"description", description},
                       {"items", Value::Object{{"type", "string"}}},
                       {"type", "array"}};
}
// Makes a plain array of strings, so it serves for enum values as well as for lists of required
// names.
Value required_list(std::initializer_list<std::string_view> names) {
  Value::Array list;
  for (std::string_view n : names) list.emplace_back(Value(n));
  return list;
}
// Closes the object to unlisted properties. The callers here name every property as required, so a
// text with nothing to say arrives as an empty string and not as a missing key.
Value object_schema(Value::Object properties, Value required) {
  return Value::Object{{"additionalProperties", false},
                       {"properties", std::move(properties)},
                       {"required", std::move(required)},
                       {"type", "object"}};
}

// The page descriptions promise counting from 1, and the readers subtract 1 on that basis; the two
// must change together.
Value segment_item_schema() {
  Value profile = text_property(
      "What the pages mostly hold: text for prose and forms, tabular for statements and "
      "tables, mixed for both.");
  // The same three words are tested in read_raw_chunk_segment. A word added only here would be
  // read back as "mixed".
  profile["enum"] = required_list({"text", "tabular", "mixed"});
  Value::Object properties{
      {"start_page",
       integer_property("First page of the document, counted from 1 within this chunk.")},
      {"end_page",
       integer_property("Last page of the document, counted from 1 within this chunk.")},
      {"printed_title",
       text_property("The title printed on the document, or an empty string when none.")},
      {"document_type",
       text_property("The document type, one of the listed labels when any fits.")},
      {"additional_types", list_property("Further listed document types the pages also serve as.")},
      {"description", text_property("One short sentence saying what the document is.")},
      {"keywords", list_property("Listed keywords that apply to the document.")},
      {"category", text_property("The category of the document type.")},
      {"parties", list_property("People and institutions named as parties to the document.")},
      {"content_profile", std::move(profile)},
  };
  return object_schema(
      std::move(properties),
      required_list({"start_page", "end_page", "printed_title", "document_type", "additional_types",
                     "description", "keywords", "category", "parties", "content_profile"}));
}

// A missing member and one that is not a number, such as "3" in quotes, both give no value, so
// callers need a single test.
std::optional<int64_t> integer_of(const Value* v) noexcept {
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->as_i64();
}

// The snake_case member, else the alias when the snake_case key is missing.
const Value* member(const Value& item, std::string_view key, std::string_view alias = {}) {
  // A key that is present wins even when its value has the wrong type: with start_page "2" as a
  // string and startPage 2 as a number, the caller sees the string and finds no integer.
  if (const Value* v = item.find(key)) return v;
  return alias.empty() ? nullptr : item.find(alias);
}

// Skips elements that are not strings and keeps the order and duplicates of the rest: ["a", 3,
// "a"] gives "a", "a". Anything but an array gives an empty list.
std::vector<std::string> strings_of(const Value* v) {
  std::vector<std::string> out;
  if (v == nullptr || !v->is_array()) return out;
  for (const Value& e : *v->as_array()) {
    if (const json::String* s = e.as_string()) out.push_back(s->str());
  }
  return out;
}

// An empty string is still a value here; only a missing or non-string member gives none.
std::optional<std::string> string_of(const Value* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->as_string()->str();
}

// Needs a page_count of at least 1, since the upper bound is page_count - 1. With 10 pages, -1
// becomes 0 and 12 becomes 9. Comparing in 64 bits keeps large numbers from wrapping before they
// are limited.
uint32_t clamp_local(int64_t value, uint32_t page_count) {
  if (value < 0) return 0;
  return static_cast<uint32_t>(std::min<int64_t>(value, int64_t{page_count} - 1));
}

bool iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// The array sits inside an object under "segments", while segments_from_ranges expects the array
// itself, so the caller must look that member up first.
json::Value segment_fields_schema() {
  Value::Object properties{
      {"segments", Value::Object{{"items", segment_item_schema()}, {"type", "array"}}}};
  return object_schema(std::move(properties), required_list({"segments"}));
}

// Documents carry a start page but no end page, because the end follows from the page verdicts;
// asking for both would let them disagree.
json::Value segment_reply_schema() {
  // The schema is a temporary that dies at the end of this statement, so the item is copied out; a
  // pointer or reference to it would dangle.
  Value document = *segment_fields_schema()["properties"]["segments"].find("items");
  document["properties"].as_object()->erase("end_page");
  Value::Array required;
  // The name must leave the required list as well as the properties. The object admits no unlisted
  // property, so a required end_page could never be satisfied.
  for (const Value& name : *document["required"].as_array()) {
    if (name != Value("end_page")) required.emplace_back(name);
  }
  document["required"] = Value(std::move(required));

  Value::Object page_properties{
      {"page", integer_property("The page, counted from 1 within this chunk.")},
      {"starts_new_document", Value::Object{{"type", "boolean"}}},
      {"document_type", text_property("The document type this page belongs to.")},
  };
  Value page = object_schema(std::move(page_properties),
                             required_list({"page", "starts_new_document", "document_type"}));
  Value::Object properties{
      {"pages", Value::Object{{"items", std::move(page)}, {"type", "array"}}},
      {"documents", Value::Object{{"items", std::move(document)}, {"type", "array"}}},
  };
  return object_schema(std::move(properties), required_list({"pages", "documents"}));
}

// Both pages are already zero-based file pages, and the item's own page numbers are ignored. An
// item that is not an object yields the page range and nothing else.
RawChunkSegment read_raw_chunk_segment(const json::Value& item, uint32_t first, uint32_t last) {
  RawChunkSegment s;
  s.start_page = first;
  s.end_page = last;
  if (!item.is_object()) return s;
  if (std::optional<std::string> title = string_of(member(item, "printed_title", "printedTitle"))) {
    // The trimmed view points into title, hence the copy below. A title of nothing but white space
    // is treated like the empty string the schema asks for when none is printed, and stays absent.
    std::string_view trimmed = json::trim_unicode(*title);
    if (!trimmed.empty()) s.printed_title = std::string(trimmed);
  }
  // The fallback "document" counts as untyped in is_untyped_document_type, so a missing type is
  // not mistaken for a real label.
  s.document_type = string_of(member(item, "document_type", "documentType")).value_or("document");
  s.additional_types = strings_of(member(item, "additional_types", "additionalTypes"));
  s.keywords = strings_of(member(item, "keywords"));
  s.parties = strings_of(member(item, "parties"));
  s.description = string_of(member(item, "description"));
  s.category = string_of(member(item, "category"));
  const std::optional<std::string> profile =
      string_of(member(item, "content_profile", "contentProfile"));
  // The match is exact, so "Tabular" with a capital becomes "mixed", as does a missing profile.
  s.content_profile =
      profile && (*profile == "text" || *profile == "tabular" || *profile == "mixed") ? *profile
                                                                                      : "mixed";
  return s;
}

// Gives one segment per item, in the order of the reply, without sorting or merging. Empty input
// or a page count of 0 gives an empty list, which also keeps the precondition of clamp_local.
std::vector<RawChunkSegment> segments_from_ranges(const json::Value* segments, uint32_t chunk_first,
                                                  uint32_t page_count) {
  std::vector<RawChunkSegment> out;
  if (segments == nullptr || !segments->is_array() || page_count == 0) return out;
  for (const Value& item : *segments->as_array()) {
    const Value* start = item.is_object() ? member(item, "start_page", "startPage") : nullptr;
    const Value* end = item.is_object() ? member(item, "end_page", "endPage") : nullptr;
    const std::optional<int64_t> s = integer_of(start);
    const std::optional<int64_t> e = integer_of(end);
    // With chunk_first 20 and 10 pages, start_page 3 and end_page 5 become local 2 and 4, then
    // file pages 22 and 24. A missing start means the chunk's first page and a missing end its
    // last, here 20 and 29.
    const uint32_t local_start = clamp_local(s ? *s - 1 : 0, page_count);
    const uint32_t local_end = clamp_local(e ? *e - 1 : int64_t{page_count} - 1, page_count);
    out.push_back(read_raw_chunk_segment(item, chunk_first + local_start, chunk_first + local_end));
  }
  return out;
}

// Collects verdicts and documents by page, joins the pages into runs, then describes each run by a
// document that starts inside it. Runs come out in page order and never overlap; pages without a
// verdict belong to none and are left for pad_uncovered_pages.
std::vector<RawChunkSegment> segments_from_pages(const json::Value& reply, uint32_t chunk_first,
                                                 uint32_t page_count) {
  struct Verdict {
    bool starts_new = false;
    std::optional<std::string> document_type;
  };
  std::map<uint32_t, Verdict> verdicts;
  if (const Value* pages = reply.is_object() ? reply.find("pages") : nullptr;
      pages != nullptr && pages->is_array()) {
    for (const Value& item : *pages->as_array()) {
      if (!item.is_object()) continue;
      const std::optional<int64_t> page = integer_of(item.find("page"));
      // Pages outside the chunk are dropped, not clamped, since a clamped verdict would speak for
      // the wrong page. The check also makes the later cast to 32 bits lossless.
      if (!page || *page < 1 || *page > int64_t{page_count}) continue;
      Verdict v;
      const Value* starts = item.find("starts_new_document");
      v.starts_new = starts != nullptr && starts->as_bool().value_or(false);
      v.document_type = string_of(item.find("document_type"));
      verdicts.emplace(static_cast<uint32_t>(*page), std::move(v));  // the first one stays
    }
  }
  // Keyed by start page within the chunk. The pointers refer into reply, which must stay unchanged
  // until the segments are built.
  std::map<uint32_t, const Value*> documents;
  if (const Value* docs = reply.is_object() ? reply.find("documents") : nullptr;
      docs != nullptr && docs->is_array()) {
    for (const Value& item : *docs->as_array()) {
      if (!item.is_object()) continue;
      const std::optional<int64_t> start = integer_of(member(item, "start_page", "startPage"));
      if (!start || *start < 1 || *start > int64_t{page_count}) continue;
      documents[static_cast<uint32_t>(*start)] = &item;  // a later one wins
    }
  }

  struct Run {
    uint32_t first;
    uint32_t last;
  };
  std::vector<Run> runs;
  bool previous_had_verdict = false;
  for (uint32_t p = 1; p <= page_count; ++p) {
    auto it = verdicts.find(p);
    if (it == verdicts.end()) {
      // A gap ends the run, so the next judged page opens a new one even if it does not claim to
      // start a document. For 5 pages with verdicts new, same, none, same, new the runs are 1-2,
      // 4-4 and 5-5.
      previous_had_verdict = false;
      continue;
    }
    if (!runs.empty() && previous_had_verdict && !it->second.starts_new) {
      runs.back().last = p;
    } else {
      runs.push_back({p, p});
    }
    previous_had_verdict = true;
  }

  std::vector<RawChunkSegment> out;
  for (const Run& run : runs) {
    const uint32_t first = chunk_first + run.first - 1;
    const uint32_t last = chunk_first + run.last - 1;
    // Finds the first document starting at or after the run's first page and accepts it only
    // within the run. For run 4-7 and documents starting at 3, 5 and 7, the one at 5 is used. It
    // supplies the description only; the pages stay those of the run.
    auto doc = documents.lower_bound(run.first);
    if (doc != documents.end() && doc->first <= run.last) {
      out.push_back(read_raw_chunk_segment(*doc->second, first, last));
    } else {
      // The lookup cannot throw, because a run is opened only at a page that has a verdict.
      // Without a matching document, that first page's type is all that is kept, and with no type
      // the reader falls back to "document".
      const std::optional<std::string>& type = verdicts.at(run.first).document_type;
      const Value fields = Value::Object{{"document_type", type ? Value(*type) : Value()}};
      out.push_back(read_raw_chunk_segment(fields, first, last));
    }
  }
  return out;
}

// Both bounds are inclusive file pages. With segments 0-2 and 5-6 and bounds 0 to 9, it adds
// placeholders 3-4 and 7-9.
void pad_uncovered_pages(std::vector<RawChunkSegment>& segments, uint32_t first, uint32_t last) {
  if (first > last) return;
  auto covered = [&](uint32_t p) {
    return std::any_of(segments.begin(), segments.end(), [p](const RawChunkSegment& s) {
      return s.start_page <= p && p <= s.end_page;
    });
  };
  std::vector<RawChunkSegment> placeholders;
  // The counter is 64 bits wide so that the loop ends even when last is 4294967295; a 32-bit
  // counter would wrap to 0 and never pass it.
  for (uint64_t p = first; p <= last; ++p) {
    if (covered(static_cast<uint32_t>(p))) continue;
    if (!placeholders.empty() && uint64_t{placeholders.back().end_page} + 1 == p) {
      placeholders.back().end_page = static_cast<uint32_t>(p);
      continue;
    }
    RawChunkSegment& pad = placeholders.emplace_back();
    pad.start_page = pad.end_page = static_cast<uint32_t>(p);
    pad.document_type = "document";
    // Sets the category to an empty string, which is present, unlike the absent category of a
    // segment whose reply gave none.
    pad.category.emplace();
    pad.content_profile = "mixed";
    pad.padded = true;
  }
  // Without gaps the list keeps the order it came in; sorting happens only when placeholders were
  // added.
  if (placeholders.empty()) return;
  segments.insert(segments.end(), placeholders.begin(), placeholders.end());
  // Places the placeholders among the segments by page. Being stable, the sort keeps segments with
  // the same range in their earlier order.
  std::stable_sort(segments.begin(), segments.end(),
                   [](const RawChunkSegment& a, const RawChunkSegment& b) {
                     return std::tie(a.start_page, a.end_page) < std::tie(b.start_page, b.end_page);
                   });
}

// Absent, blank and the three general labels all count as untyped, ignoring ASCII case and
// surrounding white space: " Image " is untyped, "invoice" is not. Placeholders from
// pad_uncovered_pages are therefore untyped too.
bool is_untyped_document_type(const std::optional<std::string_view>& type) noexcept {
  if (!type) return true;
  const std::string_view t = json::trim_unicode(*type);
  return t.empty() || iequals(t, "document") || iequals(t, "image") || iequals(t, "unclassified");
}

}  // namespace norva::processing
