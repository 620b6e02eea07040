// The value shapes that form schemas accept for a field's choices, a condition's operand and a
// field's `required` marker, each read from a JSON value shape by shape. When no shape reads,
// the error is json::Error "data did not match any variant of untagged enum RawChoice" (or
// RawOperand, RawRequired); the single shapes' errors are not reported.
//
// Pure functions; any thread.
#pragma once

#include "norva-forms/src/raw_schema.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::chat_service {

using forms::raw::RawChoice;
using forms::raw::RawOperand;
using forms::raw::RawRequired;

// A text, then an object {value, label} (both texts, each exactly once).
RawChoice parse_raw_choice(const json::Value& value);
// A text, then an array of texts.
RawOperand parse_raw_operand(const json::Value& value);
// A boolean, then an array of texts.
RawRequired parse_raw_required(const json::Value& value);

}  // namespace norva::chat_service
