// The Sync1 mapping as the institution's setup sees it: the check that says whether a mapping
// can be used (with every problem worded for staff), the conversions between a mapping and the
// answers of the Sync1 setup form, and the building blocks of the setup forms of every
// loan-origination system: the form, its questions and the readers that turn Sync1's list items
// into choices. The forms are records, written with their members in their declared order.
//
// Plain values; nothing here reaches Sync1 or fails on a value's shape (the check reports it).
// Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-json/src/record_fwd.hpp"
#include "norva-json/src/value.hpp"

namespace norva::loan_application {

// The problems of a mapping, in the order they are found; empty when usable. One message for a
// value that is no object, for a version other than 1 or 2 and for a mapping that does not
// read; "Choose {}." for each missing piece; otherwise the version checks against the form.
std::vector<std::string> parse_sync1_mapping(const json::Value& mapping);

// A version-2 mapping object made from setup values (none or an object). No value is judged
// here: parse_sync1_mapping judges the result.
json::Value sync1_mapping_from_setup(const json::Value* values);
// The setup values a mapping object (either version) stands for. Never fails.
json::Value sync1_setup_from_mapping(const json::Value& mapping);
// A mapping problem in the words of the setup form (member names become setup keys).
std::string reword_for_sync1_setup(std::string message);

// One products entry per member of `product` (an object), in key order: the member's value as
// `productId`, and a non-null member of the same key in `collateralType` (an object) as
// `collateralType`. Anything but objects gives an empty object.
json::Value sync1_product_entries(const json::Value* product, const json::Value* collateral_type);

// A copy of the member `key` of an object, or null.
json::Value setup_value_or_null(const json::Value& values, std::string_view key);
// Sets `key` of the object `values` to a copy of `value` unless it is absent or null.
void put_setup_value(json::Value& values, std::string_view key, const json::Value* value);

// The layout of a setup question: one answer, or one answer per row.
enum class FieldLayout : uint8_t { Single, PerRow };
const json::EnumDesc& enum_desc(const FieldLayout*);

// One choice of a setup question: the id to store, its label, and a note when there is one.
struct FieldNote {
  json::Value value;
  std::string label;
  std::optional<std::string> note;
};
const json::RecordDesc& record_desc(const FieldNote*);
// One row of a question asked per row (a loan kind, a member's answer).
struct ValueLabel {
  std::string value;
  std::string label;
};
const json::RecordDesc& record_desc(const ValueLabel*);
// One question of a setup form, written {key, label, help?, kind, rows?, choices, required}:
// help only when there is one, rows only when there are some.
struct FormFieldSpec {
  std::string key;
  std::string label;
  std::optional<std::string> help;
  FieldLayout kind = FieldLayout::Single;
  std::vector<ValueLabel> rows;
  std::vector<FieldNote> choices;
  bool required = false;
};
const json::RecordDesc& record_desc(const FormFieldSpec*);

FormFieldSpec setup_field(std::string key, std::string label, std::optional<std::string> help,
                          std::vector<FieldNote> choices, bool required);
FormFieldSpec setup_field_with_rows(std::string key, std::string label,
                                    std::optional<std::string> help, std::vector<ValueLabel> rows,
                                    std::vector<FieldNote> choices, bool required);

// The proposed setup of a provider: its name and the setup values.
struct ProviderValues {
  std::string provider;
  json::Value values;
};
const json::RecordDesc& record_desc(const ProviderValues*);
// A setup form, written {provider, slots, proposal: {provider, values}, notes}.
struct ProviderProposal {
  std::string provider;
  std::vector<FormFieldSpec> slots;
  ProviderValues proposal;
  std::vector<std::string> notes;
};
const json::RecordDesc& record_desc(const ProviderProposal*);
// The setup form of `provider`: its questions, the proposed values under the same provider name,
// and its notes.
ProviderProposal setup_form(std::string_view provider, std::vector<FormFieldSpec> slots,
                            json::Value values, std::vector<std::string> notes);

// One choice per text element of a list, in order (its text as value and label, no note);
// every other element, and a value that is not a list, gives none.
std::vector<FieldNote> text_choices(const json::Value& list);

// A loan product item {id, name, direct?}: its choice, noted as indirect when `direct` is
// false; none without an id or a text name.
std::optional<FieldNote> read_sync1_product_choice(const json::Value& item);
// An item {id, name}: its choice without a note; none without an id or a text name.
std::optional<FieldNote> read_sync1_id_name_choice(const json::Value& item);
// An item {value, label} of two texts: that row; none otherwise.
std::optional<ValueLabel> read_value_label_choice(const json::Value& item);

}  // namespace norva::loan_application
