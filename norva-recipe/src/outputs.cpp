/*
 * Describes the JSON form of an output record and chooses the media type and text of a step's
 * artifact.
 */
#include "norva-recipe/src/outputs.hpp"

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::recipe {

// The pointer parameter is unnamed and only selects the overload. The description is built on the
// first call and then shared by later ones.
const json::RecordDesc& record_desc(const RecipeRunOutput*) {
  static const NoDestructor<json::RecordDesc> desc(json::record<RecipeRunOutput>(
      "RecipeRunOutput", {
                             json::field<&RecipeRunOutput::step_id>("stepId"),
                             json::field<&RecipeRunOutput::artifact_id>("artifactId"),
                             json::field<&RecipeRunOutput::artifact_type>("artifactType"),
                         }));
  return *desc;
}

StepOutputContent step_output_content(bool returns_text, const json::Value& output) {
  if (!returns_text) return {"application/json", json::to_pretty_string(output)};
  // A string is stored without JSON quotes or escapes, so Markdown stays readable; an array such
  // as [1,2] falls through to the compact form.
  if (const json::String* text = output.as_string()) return {"text/markdown", text->str()};
  return {"text/markdown", json::to_string(output)};
}

}  // namespace norva::recipe
