// Reading and checking a form schema document: the only way a document becomes a `FormSchema`.
//
// Documents come from the program itself, from models and from plugins, so the reader bounds
// what it reads: more than 262144 bytes is refused before reading, nesting and numbers are held
// to the JSON reader's limits, and a form has at most 200 fields. The rules run in a fixed order
// and the first that fails is the one error; nothing of a failed document is kept.
//
// Reentrant; any thread may call it.
#pragma once

#include <cstddef>
#include <string_view>

#include "norva-forms/src/error.hpp"
#include "norva-forms/src/form_schema.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::forms {

inline constexpr size_t kMaxSchemaBytes = 262144;
inline constexpr size_t kMaxFields = 200;

// Reads `document` (UTF-8 JSON bytes) and checks every rule of the format; throws
// FormSchemaError with the first rule that fails.
FormSchema validate_form_schema(std::string_view document);

// One choice of a select from a JSON value: a text (value and label alike), or an object (or
// two-element array) with the texts `value` and `label`. Throws json::Error otherwise
// ("data did not match any variant of untagged enum RawChoice").
FormChoice parse_choice_option(const json::Value& value);

}  // namespace norva::forms
