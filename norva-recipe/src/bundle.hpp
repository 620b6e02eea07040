// Reading recipe bundles and checking their seal.
//
// read_recipe_bundle reads a bundle's JSON text into a RecipeBundle: the text must be one JSON
// value followed only by white space (a key given twice keeps its last value); a value that is
// not an object reads as an object without keys. `mode` defaults to "declarative"; `steps` is
// decoded by the "Step" table (a missing `steps` is an empty list only when `mode` is exactly
// "starlark", else "recipe bundle has no steps"); `requires` must be a list of texts, split into
// the capabilities it names and the names it does not. The reader checks neither the seal nor
// that `mode` is known: the runners do.
//
// The seal (norva-catalog/src/bundle_seal.hpp) is an integrity check over the bundle's content,
// not a mark of trust: nothing treats a sealed bundle as trusted.
//
// Pure functions; any thread. Failures throw RecipeError: Bundle for the reader (the JSON
// reader's own message for the JSON and the steps), Seal for the seal.
#pragma once

#include <string_view>

#include "norva-json/src/value_fwd.hpp"
#include "norva-recipe/src/records.hpp"

namespace norva::recipe {

RecipeBundle read_recipe_bundle(std::string_view text);

// Succeeds when the stamp equals the seal computed over `document`, byte for byte. Throws
// "recipe bundle has no sha256 to verify" (no stamp or an empty one) or
// "recipe bundle sha256 mismatch: stamped {}, computed {}".
void verify_bundle_sha256(const RecipeBundle& bundle);

// The model choice of a `config` value: `model` when a string, `inferenceProvider` when a known
// provider name (or the one-member object {"name": null}), `effort` when exactly one of "low",
// "medium", "high", "xhigh", "max"; anything else is left unset. Never fails.
RecipeModelChoice read_model_choice(const json::Value& config);

}  // namespace norva::recipe
