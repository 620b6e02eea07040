// Questions a checked form can answer about a set of answers: looking up fields, modes,
// conditions, which fields are in play, which of them must be answered now and which of those
// still lack an answer; and the keys of
// a form's sensitive fields, read straight from its text.
//
// Answers are field key -> answer text. Having the key at all makes a field answered, even with
// an empty text. Everything here is pure and cannot fail; an unknown field key just yields
// nothing or false. Any thread may call them.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-forms/src/form_schema.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::forms {

using Answers = std::map<std::string, std::string, std::less<>>;

// The first field whose key is `key` exactly, or null.
const FormField* find_field(const FormSchema& schema, std::string_view key) noexcept;

// The choice values of the mode field, in order; empty without a mode field.
std::vector<std::string> form_modes(const FormSchema& schema);

// Whether `condition` holds for `answer`, the answer of the field it names (none when that
// field has no answer that counts), matched by that field's `type`: numbers as numbers, yes/no
// answers as yes or no, every other type as trimmed text.
bool condition_holds(const FormCondition& condition, FieldType type,
                     std::optional<std::string_view> answer);

// One flag per field, in field order: whether the field applies. A condition's answer counts
// only when the field it names comes earlier and applies itself; `answers` none means no field
// is answered.
std::vector<bool> applicable_fields(const FormSchema& schema, const Answers* answers);

// Whether `field` of `schema` must be answered now, given whether it applies, the current mode
// (none when the mode field's answer is not a mode) and the flags of applicable_fields.
bool field_required_now(const FormSchema& schema, const FormField& field, bool applies,
                        std::optional<std::string_view> mode, const std::vector<bool>& applicable,
                        const Answers& answers);

// The keys of the fields that must be answered and are not, in field order. Without a valid
// mode (no answer for the mode field, or one that is not exactly a mode) only the mode field's
// key.
std::vector<std::string> missing_fields(const FormSchema& schema, const Answers& answers);

// The key of a field object of a form text when the field is sensitive (its `sensitive` member
// present and not false, or its `type` or `parent` reading "tax-id" trimmed and in any ASCII
// case) and its key is a text; otherwise none.
std::optional<std::string> sensitive_field_key(const json::Value& field);

// The keys of the sensitive fields of a form text, in field order, repeats kept; the text is not
// checked. Not JSON, or `fields` not a list: none.
std::vector<std::string> form_sensitive_keys(std::string_view form_text);

}  // namespace norva::forms
