/*
 * Builds the model-facing text and JSON schemas of extraction and review turns, and reads one kind
 * of reply back. Small helpers assemble the closed schemas. For the page-image pass, the preamble,
 * the schema and the reply reader must agree on member names, since the reader looks them up
 * literally. No state is kept between calls.
 */
#include "norva-recipe/src/tools/extract_prompts.hpp"

#include <fmt/format.h>

#include "norva-json/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-recipe/src/values/text_chars.hpp"

namespace norva::recipe {

namespace {

using Object = json::Value::Object;

json::Value type_of(std::string_view type) {
  return json::Value(Object{{"type", json::Value(type)}});
}

// The member may be null but, being listed as required by the schemas here, may not be left out.
json::Value text_or_null() {
  return json::Value(
      Object{{"type", json::Value(json::Array{json::Value("string"), json::Value("null")})}});
}

json::Value names(std::initializer_list<std::string_view> list) {
  json::Array out;
  for (std::string_view name : list) out.push_back(json::Value(name));
  return json::Value(std::move(out));
}

// An array of closed objects with these required members.
json::Value list_of(json::Value required, Object properties) {
  // No minimum length is set, so an empty list is valid; the turns rely on this when they ask for
  // an empty "verdicts" or "values" list.
  return json::Value(Object{
      {"type", json::Value("array")},
      {"items", json::Value(Object{
                    {"type", json::Value("object")},
                    {"additionalProperties", json::Value(false)},
                    {"required", std::move(required)},
                    {"properties", json::Value(std::move(properties))},
                })},
  });
}

// Keep both arguments in step: a name in `required` but not in `properties` makes a schema no
// reply can meet, because additional members are refused.
json::Value closed_object(json::Value required, Object properties) {
  return json::Value(Object{
      {"type", json::Value("object")},
      {"additionalProperties", json::Value(false)},
      {"required", std::move(required)},
      {"properties", json::Value(std::move(properties))},
  });
}

// Absent, null and non-text members all give none; text is copied, so it outlives the parsed
// reply.
std::optional<std::string> text_of(const json::Value& element, std::string_view key) {
  const json::Value* member = element.find(key);
  if (member && member->as_string()) return member->as_string()->str();
  return std::nullopt;
}

}  // namespace

// The returned views point at constants, so they stay valid for the whole program.
std::string_view review_values_framing(bool seen_as_image, bool has_transcription) noexcept {
  if (seen_as_image) return has_transcription ? kReviewValuesImageWithText : kReviewValuesImage;
  return has_transcription ? kReviewValuesTextWithText : kReviewValuesText;
}

std::string_view review_closing(bool seen_as_image) noexcept {
  return seen_as_image ? kReviewClosingImage : kReviewClosingText;
}

json::Value review_reply_schema() {
  return closed_object(
      names({"values", "verdicts"}),
      Object{
          {"values", list_of(names({"path", "value"}),
                             Object{{"path", type_of("string")}, {"value", text_or_null()}})},
          {"verdicts",
           list_of(names({"path", "verdict", "note", "observedInText"}),
                   Object{
                       {"path", type_of("string")},
                       {"verdict", json::Value(Object{{"enum", names({"supported", "unsupported",
                                                                      "uncertain"})}})},
                       {"note", text_or_null()},
                       {"observedInText", text_or_null()},
                   })},
      });
}

json::Value extraction_reply_schema() {
  return closed_object(names({"fields"}),
                       Object{{"fields", list_of(names({"path", "value", "label"}),
                                                 Object{{"path", type_of("string")},
                                                        {"value", text_or_null()},
                                                        {"label", text_or_null()}})}});
}

std::map<std::string, PageImageField, std::less<>> fact_fields_view(std::string_view reply) {
  std::map<std::string, PageImageField, std::less<>> fields;
  json::Value parsed;
  try {
    parsed = json::parse(text_chars::trim(reply));
  } catch (const json::Error&) {
    // A reply that is not JSON counts as one without fields, not as a failure.
    return fields;
  }
  const json::Value* list = parsed.find("fields");
  if (!list || !list->is_array()) return fields;
  for (const json::Value& element : *list->as_array()) {
    std::optional<std::string> path = text_of(element, "path");
    if (!path) continue;
    // A path enters even without a usable value: {"path": "a", "value": 12} gives "a" with no
    // value, as 12 is not text. A missing path therefore differs from one answered with null.
    fields.insert_or_assign(std::move(*path),
                            PageImageField{text_of(element, "value"), text_of(element, "label")});
  }
  return fields;
}

std::string page_images_preamble(std::string_view doc_name, std::span<const ReviewEntry> entries) {
  std::string text = fmt::format("These images are the pages of \"{}\", in order.\n\n", doc_name);
  // Appended rather than formatted, because its literal braces would be taken as fmt replacement
  // fields.
  text += kPageImagesInstruction;
  for (const ReviewEntry& entry : entries) {
    text += fmt::format("- {}: {}\n", entry.path, entry.gather);
  }
  return text;
}

// `count` only chooses the label form and does not limit the batches. Seven facts with size 3 and
// count 3 give batches of 3, 3 and 1, ending in #1, #2 and #3; no facts give no batches.
std::vector<FactBatch> extract_trace_tag(const std::vector<json::Value>& facts, size_t size,
                                         std::string_view base_label, size_t count) {
  // A step of 0 would keep the loop below from advancing.
  if (size == 0) size = 1;
  std::vector<FactBatch> batches;
  for (size_t start = 0; start < facts.size(); start += size) {
    const size_t end = std::min(facts.size(), start + size);
    FactBatch batch;
    batch.facts.assign(facts.begin() + static_cast<std::ptrdiff_t>(start),
                       facts.begin() + static_cast<std::ptrdiff_t>(end));
    batch.label = count < 2 ? fmt::format("recipe.extract:{}", base_label)
                            : fmt::format("recipe.extract:{}#{}", base_label, batches.size() + 1);
    batches.push_back(std::move(batch));
  }
  return batches;
}

}  // namespace norva::recipe
