// Step outputs: how a tool's result becomes the content of the artifact its step saves, and the
// output record each saved artifact leaves for the run's events and result.
//
// Pure functions and plain values; any thread.
#pragma once

#include <string>

#include "norva-json/src/record_fwd.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::recipe {

// One artifact the recipe saved, in the order saved: the step that saved it ("recipe" for every
// artifact of a script), its id and its type. JSON: stepId, artifactId, artifactType.
struct RecipeRunOutput {
  std::string step_id;
  std::string artifact_id;
  std::string artifact_type;
};
const json::RecordDesc& record_desc(const RecipeRunOutput*);

// The media type and text of a step's artifact.
struct StepOutputContent {
  std::string media_type;
  std::string content;
};

// Text results are "text/markdown": a JSON string as itself, any other value as compact JSON.
// Other results are "application/json", written with two spaces per level.
StepOutputContent step_output_content(bool returns_text, const json::Value& output);

}  // namespace norva::recipe
