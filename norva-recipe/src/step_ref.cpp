/*
 * Replaces references inside a step's input with real values by walking the JSON recursively.
 * Arrays and plain objects are rebuilt from their resolved children, while an object holding a
 * reference is swapped for a step output, a bundle spec or a notebook artifact, then narrowed by
 * its field. Outputs and specs are looked up in memory; the host is asked only for an artifact
 * that no spec covers.
 */
#include "norva-recipe/src/step_ref.hpp"

#include <fmt/format.h>

#include "norva-chat/src/context/chat_host.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-recipe/src/errors.hpp"

namespace norva::recipe {

namespace {

// The string value of the member `key` of `object`, or null.
const json::String* string_member(const json::Value::Object& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : it->second.as_string();
}

// The parsed content of the newest artifact of `type`, or null when there is none or its content
// is not JSON.
json::Value artifact_value(chat::ChatHost& host, const RecipeRunContext& run, std::string_view type,
                           std::stop_token stop) {
  const std::optional<std::string> content =
      host.host_latest_artifact_text(run.artifact_notebook_id, type, std::move(stop));
  if (!content) return json::Value();
  try {
    return json::parse(*content);
  } catch (const json::Error&) {
    return json::Value();
  }
}

}  // namespace

// A `$field` that is not a string counts as absent, so the whole value comes back. For {"a": 1},
// the field "a" gives 1 and "b" gives null.
json::Value resolve_field_reference(json::Value value, const json::Value::Object& reference) {
  const json::String* field = string_member(reference, "$field");
  if (field == nullptr) return value;
  const json::Value::Object* object = value.as_object();
  if (object == nullptr) return json::Value();
  const auto it = object->find(field->view());
  return it == object->end() ? json::Value() : json::Value(it->second);
}

json::Value resolve_step_input(const json::Value& input, const StepOutputs& outputs,
                               const RecipeRunContext& run, chat::ChatHost& host,
                               std::stop_token stop) {
  if (const json::Value::Array* items = input.as_array()) {
    std::vector<json::Value> resolved;
    resolved.reserve(items->size());
    for (const json::Value& item : *items) {
      resolved.push_back(resolve_step_input(item, outputs, run, host, stop));
    }
    return json::Value(std::move(resolved));
  }
  const json::Value::Object* object = input.as_object();
  if (object == nullptr) return input;

  // Tested before `$artifact`, so an object with both follows `$from`. A `$from` that is not a
  // string is no reference, and the object goes on to the checks below.
  if (const json::String* step = string_member(*object, "$from")) {
    const auto it = outputs.find(step->view());
    if (it == outputs.end()) {
      throw RecipeError(RecipeErrorKind::Bundle,
                        fmt::format("input references unknown step: {}", step->view()));
    }
    // The output is inserted as it is, without another resolving pass: an object with `$from`
    // inside a tool's output stays plain data.
    return resolve_field_reference(it->second, *object);
  }
  if (const json::String* name = string_member(*object, "$artifact")) {
    const auto spec = run.sealed_specs->find(name->view());
    // A spec wins over a notebook artifact of the same name and saves the host request.
    if (spec != run.sealed_specs->end()) return resolve_field_reference(spec->second, *object);
    return resolve_field_reference(artifact_value(host, run, name->view(), stop), *object);
  }
  json::Value::Object resolved;
  for (const auto& member : *object) {
    resolved.emplace(member.first.view(),
                     resolve_step_input(member.second, outputs, run, host, stop));
  }
  return json::Value(std::move(resolved));
}

}  // namespace norva::recipe
