// Step input references: how a declarative step's `input` is resolved before its tool runs.
//
// Inside the input, an object with a string `$from` is replaced by the output of the step of that
// id that already ran in this run. An object with a string `$artifact` instead becomes the bundle's
// spec of that name if it has one; if not, the newest artifact of that type in the run's
// notebook, parsed (null if there is no such artifact or it is not JSON). Either reference may
// carry a string `$field`: the one top-level member to pick from the referenced value (null when
// the value is not an object or lacks it). Every other member of a reference object is ignored; any
// other value is copied, arrays element by element and objects member by member in ascending byte
// order of their names.
//
// Threads: one call resolves one input on the caller's thread, one host request at a time; the
// outputs and the specs are only read.
#pragma once

#include <map>
#include <stop_token>
#include <string>

#include "norva-json/src/value.hpp"
#include "norva-recipe/src/records.hpp"

namespace norva::chat {
class ChatHost;
}  // namespace norva::chat

namespace norva::recipe {

// Step id to the value that step's tool returned, for the steps run so far.
using StepOutputs = std::map<std::string, json::Value, std::less<>>;

// The resolved copy of `input`. Throws RecipeError Bundle "input references unknown step: {}"
// for a `$from` naming a step that has not run; a host failure while an artifact is read passes
// through unchanged.
json::Value resolve_step_input(const json::Value& input, const StepOutputs& outputs,
                               const RecipeRunContext& run, chat::ChatHost& host,
                               std::stop_token stop = {});

// `value`, or the member of it that `reference`'s string `$field` names (null when there is no
// such member or `value` is not an object).
json::Value resolve_field_reference(json::Value value, const json::Value::Object& reference);

}  // namespace norva::recipe
