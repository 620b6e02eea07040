// Run parameters: the caller's run values bound against a script's PARAMS declarations, and the
// rows a list parameter takes from its prefill artifact.
//
// Pure functions; any thread. Failures throw DalvoError Run with one message.
#pragma once

#include <optional>
#include <vector>

#include "norva-json/src/value.hpp"
#include "norva-recipe-check/src/header.hpp"

namespace norva::dalvo {

// Parameter name -> bound value, keys in byte order: a string parameter binds a JSON string; a
// list parameter an array of row objects carrying just the declared columns; an optional
// string parameter without a value is left out.
using BoundParams = json::Value::Object;

// Binds `run_values` (parameter name -> value) against the header's declarations: unknown names
// first ("this recipe declares no parameter named {}"), then each declared parameter in order.
BoundParams bind_recipe_params(const recipe_check::DalvoHeader& header,
                               const json::Value::Object& run_values);

// The rows a list parameter with `columns` takes from the prefill artifact's JSON `content`
// (its "rows": elements whose first column holds non-blank text, each with exactly the declared
// columns), or none when the content gives no such row.
std::optional<json::Value> prefill_rows(const std::vector<recipe_check::ColumnDecl>& columns,
                                        const json::Value& content);

}  // namespace norva::dalvo
