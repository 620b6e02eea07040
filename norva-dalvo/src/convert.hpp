// Script values to JSON and back: the pair of conversions all members rely on.
//
// Both run on the evaluating thread (they allocate on, and read from, its heap). Failures of
// value_to_json are starlark::Error with the encoding message.
#pragma once

#include "norva-json/src/value_fwd.hpp"
#include "norva-starlark/src/interpreter.hpp"

namespace norva::dalvo {

// A JSON value as a script value: null None, booleans, a number that is a signed 64-bit integer
// an int, every other number a float, strings, arrays lists, objects dicts in key order.
starlark::Value json_to_value(starlark::Thread& thread, const json::Value& value);

// A script value as a JSON value: written with the interpreter's JSON encoding, then read back,
// so that object keys end in byte order. What has no JSON form (a function, a non-string key, a
// list or dict that contains itself) throws the interpreter's encoding error (starlark::Error).
json::Value value_to_json(starlark::Thread& thread, const starlark::Value& value);
// The same outside every call, for a value of `module` (a script's final value): encoding
// failures are starlark::Error; a text that does not read back is DalvoError Run.
json::Value value_to_json(starlark::Module& module, const starlark::Value& value);

}  // namespace norva::dalvo
