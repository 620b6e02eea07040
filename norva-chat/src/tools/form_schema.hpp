// What the chat engine reads of quick-tool forms: the checked form (`FormSchema`) of the forms
// component, the reader seam that the tool registry is given, the standard reader, the sensitive
// keys of a form text and the safe-id rule.
//
// `form_sensitive_keys` reads a form text straight, without checking it, so that sensitive inputs
// are known even for forms that fail the check.
//
// All functions are pure; any thread may call them.
#pragma once

#include <functional>
#include <string_view>

#include "norva-forms/src/evaluate.hpp"
#include "norva-forms/src/form_schema.hpp"

namespace norva::chat {

using forms::FieldType;
using forms::form_sensitive_keys;
using forms::FormBinding;
using forms::FormChoice;
using forms::FormCondition;
using forms::FormField;
using forms::FormGroup;
using forms::FormRequirement;
using forms::FormSchema;
using forms::Placement;

// Reads and checks one form text; throws an error whose full message says what is wrong.
using FormSchemaReader = std::function<FormSchema(std::string_view text)>;

// The standard reader: the forms component's validate_form_schema, whose errors carry the first
// rule the form breaks (and the reader's error as cause where it has one).
FormSchemaReader form_schema_reader();

// True for 1 to 64 bytes of ASCII letters, digits, "-" and "_".
bool is_safe_id(std::string_view text) noexcept;

}  // namespace norva::chat
