/*
 * Turns the model's JSON values into key and text pairs for a form, one entry at a time, leaving
 * out entries that have no usable text.
 */
#include "norva-recipe-tools/src/prefill.hpp"

#include "norva-json/src/text.hpp"
#include "norva-json/src/value.hpp"

namespace norva::recipe_tools {

std::optional<std::pair<std::string, std::string>> recipe_form_prefill(std::string_view key,
                                                                       const json::Value& value) {
  // Stays unset for null, arrays, objects and blank strings, which all end in the same "none". "
  // 42 " gives "42", while false gives the text "false" and is kept.
  std::optional<std::string> text;
  if (const std::optional<bool> b = value.as_bool()) {
    text = *b ? "true" : "false";
  } else if (value.is_number()) {
    text = value.number_text();
  } else if (const json::String* s = value.as_string()) {
    const std::string_view trimmed = json::trim_unicode(s->view());
    if (!trimmed.empty()) text = std::string(trimmed);
  }
  if (!text) return std::nullopt;
  return std::pair<std::string, std::string>(std::string(key), std::move(*text));
}

std::vector<std::pair<std::string, std::string>> recipe_form_prefills(const json::Value& values) {
  std::vector<std::pair<std::string, std::string>> out;
  const json::Value::Object* object = values.as_object();
  if (!object) return out;
  for (const json::Member& m : *object) {
    // Skipped entries leave no gap or placeholder, so the result can be shorter than the object.
    if (auto pair = recipe_form_prefill(m.first.view(), m.second)) out.push_back(std::move(*pair));
  }
  return out;
}

}  // namespace norva::recipe_tools
