// The form schema document as written: the raw records that `validate_form_schema` reads before
// it applies the format's rules. Each record reads from an object (members by name, unknown ones
// skipped) or from an array (members by position, in declared order); three members take more
// than one JSON shape and are tried shape by shape.
//
// The nested records (fields, groups, the binding, conditions) read through kinds of their own:
// as records of the engine, except that an array form longer than the record's member list is
// refused with "invalid length {}, expected fewer elements in array" once its
// members have been read, as a reader of an already parsed value words it.
//
// Internal to the forms component. The tables are built once and read-only afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "norva-json/src/record_fwd.hpp"
#include "norva-json/src/value.hpp"

namespace norva::forms::raw {

// A choice: a text (value and label alike) or a labelled choice {value, label}.
struct RawChoice {
  std::string value;
  std::string label;
  bool labelled = false;
};

// A condition's value: one text, or a list of texts.
struct RawOperand {
  std::vector<std::string> values;
  bool list = false;
};

// A field's `required`: a boolean, or a list of mode names.
struct RawRequired {
  bool flag = false;
  std::optional<std::vector<std::string>> modes;
};

struct RawCondition {
  std::string key;
  std::string op;
  std::optional<RawOperand> value;
};
const json::RecordDesc& raw_table(const RawCondition*);

struct RawBinding {
  std::optional<std::string> record;
  std::optional<std::string> tool;
};
const json::RecordDesc& raw_table(const RawBinding*);

struct RawGroup {
  std::string key;
  std::string label;
  std::vector<std::string> fields;
};
const json::RecordDesc& raw_table(const RawGroup*);

struct RawField {
  std::string key;
  std::string label;
  std::string type;
  std::optional<std::string> parent;
  std::string doc;
  RawRequired required;
  std::optional<RawCondition> required_when;
  std::vector<RawChoice> choices;
  std::optional<double> max;
  bool positive = false;
  bool whole = false;
  std::optional<std::string> unit;
  bool sensitive = false;
  std::optional<std::string> hint;
  std::optional<std::vector<RawCondition>> applies_when;
};
const json::RecordDesc& raw_table(const RawField*);

struct RawSchema {
  std::string key;
  uint64_t version = 0;
  std::optional<std::string> label;
  std::optional<std::string> icon;
  std::vector<std::string> placements;
  RawBinding binding;
  std::map<std::string, json::Value, std::less<>> fixed_input;
  std::optional<std::string> mode_field;
  std::map<std::string, std::string, std::less<>> roles;
  std::vector<RawGroup> groups;
  std::vector<RawField> fields;
};
const json::RecordDesc& record_desc(const RawSchema*);

const json::Kind& raw_choice_kind();
const json::Kind& raw_condition_kind();
const json::Kind& raw_binding_kind();
const json::Kind& raw_group_kind();
const json::Kind& raw_field_kind();
const json::Kind& raw_operand_kind();
const json::Kind& raw_required_kind();

}  // namespace norva::forms::raw

namespace norva::json::detail {

template <>
struct KindOf<forms::raw::RawChoice> {
  static Kind make();
};
template <>
struct KindOf<forms::raw::RawOperand> {
  static Kind make();
};
template <>
struct KindOf<forms::raw::RawRequired> {
  static Kind make();
};
template <>
struct KindOf<forms::raw::RawCondition> {
  static Kind make();
};
template <>
struct KindOf<forms::raw::RawBinding> {
  static Kind make();
};
template <>
struct KindOf<forms::raw::RawGroup> {
  static Kind make();
};
template <>
struct KindOf<forms::raw::RawField> {
  static Kind make();
};

}  // namespace norva::json::detail
