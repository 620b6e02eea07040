// The checked form: what a form schema document becomes once `validate_form_schema`
// (validate.hpp) has read it and every rule of the format has passed.
//
// A document describes one form: the record type or chat tool it fills, its fields (each with a
// type and limits), presentation groups, the field whose answer selects a mode, the fields that
// play named roles and the surfaces that offer the form. A `FormSchema` owns all its texts and
// lists and never changes once built; any thread may read it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-json/src/value.hpp"

namespace norva::forms {

// Field types, with their codes. `Unknown` is any other name; a checked form holds none.
enum class FieldType : uint8_t {
  Text = 0,
  Number = 1,
  Money = 2,
  Percent = 3,
  Phone = 4,
  Vin = 5,
  TaxId = 6,
  Select = 7,
  Date = 8,
  Email = 9,
  Time = 10,
  Boolean = 11,
  Unknown = 12,
};

// The type of an exact (case-sensitive, untrimmed) type name; `Unknown` for any other text.
FieldType parse_field_type(std::string_view name) noexcept;
// The name of a known type ("tax-id"); "" for `Unknown`.
std::string_view field_type_name(FieldType type) noexcept;
// The only parent a known type may name: "number" for money and percent, "text" for phone, vin,
// tax-id, date, email, time and boolean; none for text, number, select (and `Unknown`).
std::optional<FieldType> field_type_base(FieldType type) noexcept;
// Number, money and percent: the types whose answers are numbers.
bool is_number_type(FieldType type) noexcept;

// Surfaces that offer a form.
enum class Placement : uint8_t { QuickTool = 0, Inline = 1, Artifact = 2, Voice = 3 };

// The placements of the names it knows ("quick-tool", "inline", "artifact", "voice"), in their
// order, repeats kept; other names are dropped.
std::vector<Placement> parse_placement(const std::vector<std::string>& names);

// What the form fills: a record type or a chat tool, named as written.
struct FormBinding {
  enum class Kind : uint8_t { Record, Tool };
  Kind kind = Kind::Tool;
  std::string name;
};

// A condition on the answer to one field. equals and not_equals compare with the single text in
// `values`, in checks against one or more, and is_true uses none.
struct FormCondition {
  enum class Op : uint8_t { Equals = 0, NotEquals = 1, In = 2, IsTrue = 3 };
  std::string key;
  Op op = Op::Equals;
  std::vector<std::string> values;
};

// One option of a select; a plain-text choice has its text as both value and label.
struct FormChoice {
  std::string value;
  std::string label;
};

// Whether a field must be answered: never, always, or while the mode is one of `modes` (kept as
// written, order and repeats included).
struct FormRequirement {
  enum class Kind : uint8_t { Never, Always, InModes };
  Kind kind = Kind::Never;
  std::vector<std::string> modes;
};

struct FormField {
  std::string key;
  std::string label;
  std::string doc;  // possibly empty
  // The written type, or its parent when this build does not know the written one.
  FieldType type = FieldType::Text;
  FormRequirement required;
  // Narrows a requirement: the field is required only while this holds.
  std::optional<FormCondition> required_when;
  // The field applies only while every condition holds; empty: always.
  std::vector<FormCondition> applies_when;
  std::vector<FormChoice> choices;
  std::optional<double> max;  // finite, 0 or more
  bool positive = false;
  bool whole = false;
  bool sensitive = false;  // as written; tax-id fields are sensitive whatever it says
  std::optional<std::string> unit;
  std::optional<std::string> hint;
};

struct FormGroup {
  std::string key;
  std::string label;
  std::vector<std::string> fields;  // field keys, each in one group at most
};

struct FormSchema {
  FormBinding binding;
  std::string key;
  uint64_t version = 1;
  std::optional<std::string> label;
  std::optional<std::string> icon;
  std::vector<Placement> placements;
  // Tool input members the form always sends; empty unless the binding is a tool.
  std::map<std::string, json::Value, std::less<>> fixed_input;
  std::optional<std::string> mode_field;
  std::map<std::string, std::string, std::less<>> roles;  // role name → field key
  std::vector<FormGroup> groups;
  std::vector<FormField> fields;  // 1 to 200, in display and evaluation order
};

}  // namespace norva::forms
