/*
 * Turns the text of a form schema into a checked FormSchema, throwing FormSchemaError at the first
 * broken rule. The text is parsed to a JSON value, its format and required features are checked on
 * that value, and only then is it read into a RawSchema. The schema's own members, groups and
 * fields are next checked one by one and copied into the result. Links that need the complete
 * field list, such as conditions, modes, roles and group members, are checked afterwards, followed
 * by the features in use. The sets of string views used to find repeats point into the raw or
 * finished schema, so that data must stay in place while they are in use.
 */
#include "norva-forms/src/validate.hpp"

#include <cmath>
#include <unordered_set>

#include <fmt/format.h>

#include "norva-forms/src/field_format.hpp"
#include "norva-forms/src/raw_schema.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/text.hpp"

namespace norva::forms {

namespace {

using raw::RawCondition;
using raw::RawField;
using raw::RawSchema;

// Compared with a byte count, which equals the character count for an accepted key because
// check_key admits ASCII only.
constexpr size_t kMaxKeyChars = 64;
// This limit and the next are counted with json::char_count rather than in bytes. Labels, units,
// hints and a field's doc share this one.
constexpr size_t kMaxLabelChars = 600;
constexpr size_t kMaxChoiceChars = 500;

// The optional features a document may require, and the conditions' ops, in code order.
constexpr std::string_view kFeatureAppliesWhen = "appliesWhen";
// Indexed by the numeric value of FormCondition::Op, so the order here must follow that enum. The
// empty first entry stands for equals, which needs no feature.
constexpr std::string_view kFeatureOf[] = {"", "condition.not_equals", "condition.in",
                                           "condition.is_true"};
constexpr std::string_view kOpNames[] = {"equals", "not_equals", "in", "is_true"};

[[noreturn]] void refuse(const std::string& message) {
  throw FormSchemaError(FormSchemaErrorKind::Rule, message);
}

// Call this only inside a catch handler: std::current_exception() attaches the JSON error being
// handled as the cause, and outside a handler it would be null.
[[noreturn]] void refuse_read(const std::string& message) {
  throw FormSchemaError(FormSchemaErrorKind::Read, message, std::current_exception());
}

// Which characters a key may hold besides ASCII digits.
enum class KeyChars : uint8_t {
  LowerDash,        // "a" to "z" and "-"
  LetterUnderscore  // ASCII letters of either case and "_"
};

// `word` is the phrase that opens the message, such as "a field key". Empty text is refused, and
// 64 characters is the longest accepted.
void check_key(std::string_view word, std::string_view text, KeyChars chars) {
  bool ok = !text.empty() && text.size() <= kMaxKeyChars;
  for (const char c : text) {
    const bool digit = c >= '0' && c <= '9';
    const bool lower = c >= 'a' && c <= 'z';
    const bool upper = c >= 'A' && c <= 'Z';
    // Digits and lower-case letters pass in both modes; only the rest depends on `chars`. So
    // "ab-1" passes as LowerDash and fails as LetterUnderscore, while "Ab_1" does the reverse. One
    // bad byte keeps `ok` false for the rest of the loop.
    ok = ok && (digit || lower || (chars == KeyChars::LowerDash ? c == '-' : (upper || c == '_')));
  }
  if (!ok) {
    refuse(fmt::format("{} {} is 1 to {} letters, digits and separators", word,
                       json::debug_quoted(text), kMaxKeyChars));
  }
}

// Blank text is refused, but surrounding spaces are accepted here; the schema's own label has a
// further check for them in validate_form_schema.
void check_label_text(std::string_view owner, std::string_view word, std::string_view text) {
  if (json::is_blank(text) || json::char_count(text) > kMaxLabelChars) {
    refuse(fmt::format("{}: {} is up to {} characters{}", owner, word, kMaxLabelChars,
                       " and not empty"));
  }
}

void check_choice_text(std::string_view owner, std::string_view word, std::string_view text) {
  // Text made only of spaces also fails, since trimming leaves it empty and so different from the
  // original.
  if (text.empty() || json::trim_unicode(text) != text ||
      json::char_count(text) > kMaxChoiceChars) {
    refuse(fmt::format("{}: {} is 1 to {} characters with no surrounding spaces", owner, word,
                       kMaxChoiceChars));
  }
}

// ---- the document before its shape ------------------------------------------------------------

json::Value read_document(std::string_view document) {
  // The size is tested before parsing, so an oversized document costs no parse. A document of
  // exactly kMaxSchemaBytes is accepted.
  if (document.size() > kMaxSchemaBytes) {
    refuse(fmt::format("a form schema is at most {} bytes", kMaxSchemaBytes));
  }
  try {
    return json::parse(document);
  } catch (const json::Error&) {
    refuse_read("a form schema is JSON");
  }
}

// Works on the parsed value, before the shape is read, so a document in another format gets the
// "needs a newer app" message rather than a complaint about its shape. A format that is absent or
// not an unsigned whole number is refused first.
void check_format(const json::Value& doc) {
  const json::Value* format = doc.find("format");
  const std::optional<uint64_t> number = format ? format->as_u64() : std::nullopt;
  if (!number) refuse("a form schema needs a whole-number format");
  if (*number != 1) refuse(fmt::format("form schema format {} needs a newer app", *number));
}

// The features the document requires.
std::vector<std::string> read_requires(const json::Value& doc) {
  const json::Value* requires_member = doc.find("requires");
  // An absent or null member means no features are required, which differs from a malformed list,
  // refused below.
  if (!requires_member || requires_member->is_null()) return {};
  std::vector<std::string> features;
  try {
    features = json::read_from_value<std::vector<std::string>>(*requires_member);
  } catch (const json::Error&) {
    refuse_read("requires is a list of features");
  }
  for (const std::string& feature : features) {
    bool known = feature == kFeatureAppliesWhen;
    // The empty entry for equals is skipped, otherwise a document requiring "" would count as
    // naming a known feature.
    for (const std::string_view f : kFeatureOf) known = known || (!f.empty() && feature == f);
    // Checked before read_shape, so a document that depends on an unknown feature is told so even
    // if its records would not read.
    if (!known) refuse(fmt::format("this form needs a newer app (it requires {})", feature));
  }
  return features;
}

RawSchema read_shape(const json::Value& doc) {
  try {
    return json::read_from_value<RawSchema>(doc);
  } catch (const json::Error&) {
    refuse_read("the form schema's shape");
  }
}

// ---- the schema's own members ------------------------------------------------------------------

[[noreturn]] void refuse_binding() { refuse("binding names exactly one record type or tool"); }

// Exactly one of record and tool must be present and not blank. Having both or neither passes over
// the two branches and reaches the final refusal.
FormBinding check_binding(const RawSchema& raw) {
  const auto& [record, tool] = raw.binding;
  if (record && !tool) {
    if (json::is_blank(*record)) refuse_binding();
    // Only a tool binding may carry fixed inputs; an empty fixedInput is accepted with a record.
    if (!raw.fixed_input.empty()) refuse("fixedInput needs a tool binding");
    return {FormBinding::Kind::Record, *record};
  }
  if (tool && !record) {
    if (json::is_blank(*tool)) refuse_binding();
    for (const auto& [name, value] : raw.fixed_input) {
      check_key("a fixedInput key", name, KeyChars::LetterUnderscore);
      // Compares with the raw fields because the checked ones are built later. A name may be
      // supplied by a fixed input or by a field, but not by both.
      for (const RawField& field : raw.fields) {
        if (field.key == name) refuse(fmt::format("{}: a field cannot also be a fixedInput", name));
      }
    }
    return {FormBinding::Kind::Tool, *tool};
  }
  refuse_binding();
}

// Checks each group by itself. Whether the listed fields exist, and belong to one group only,
// waits for check_form_links, which has the finished fields.
std::vector<FormGroup> check_groups(const RawSchema& raw) {
  std::vector<FormGroup> groups;
  std::unordered_set<std::string_view> seen;
  for (const raw::RawGroup& group : raw.groups) {
    check_key("a group key", group.key, KeyChars::LowerDash);
    check_label_text(group.key, "label", group.label);
    if (!seen.insert(group.key).second) refuse(fmt::format("group {} appears twice", group.key));
    if (group.fields.empty()) refuse(fmt::format("group {} lists its fields", group.key));
    groups.push_back({group.key, group.label, group.fields});
  }
  return groups;
}

// ---- fields ------------------------------------------------------------------------------------

FormCondition convert_condition(std::string_view owner, std::string_view word,
                                const RawCondition& raw) {
  FormCondition out;
  out.key = raw.key;
  const raw::RawOperand* value = raw.value ? &*raw.value : nullptr;
  // Stays empty while the value suits the op; otherwise it holds the phrase for the message. For
  // example, equals with the list ["a"] is refused with "takes one value", even though the list
  // has a single entry.
  std::string_view shape;
  if (raw.op == "equals" || raw.op == "not_equals") {
    out.op = raw.op == "equals" ? FormCondition::Op::Equals : FormCondition::Op::NotEquals;
    if (!value || value->list) shape = "one value";
  } else if (raw.op == "in") {
    out.op = FormCondition::Op::In;
    // An empty list is refused along with a missing value or a single text, so an accepted `in`
    // has at least one value.
    if (!value || !value->list || value->values.empty()) shape = "a list of values";
  } else if (raw.op == "is_true") {
    out.op = FormCondition::Op::IsTrue;
    if (value) shape = "no value";
  } else {
    refuse(fmt::format("{}: {} op {} needs a newer app", owner, word, raw.op));
  }
  if (!shape.empty()) refuse(fmt::format("{}: {} {} takes {}", owner, word, raw.op, shape));
  // For is_true the value is absent by now, so out.values stays empty and the loop below does
  // nothing.
  if (value) out.values = value->values;
  const std::string value_word = fmt::format("the {} value", word);
  std::unordered_set<std::string_view> seen;
  for (const std::string& v : out.values) {
    check_choice_text(owner, value_word, v);
    if (!seen.insert(v).second) refuse(fmt::format("{}: {} lists {} twice", owner, word, v));
  }
  return out;
}

// A declared parent lets a field with an unknown type be read as its parent type. Without a
// parent, an unknown type is refused.
FieldType check_type(const RawField& raw) {
  const FieldType written = parse_field_type(raw.type);
  if (!raw.parent) {
    if (written == FieldType::Unknown)
      refuse(fmt::format("{}: type {} needs a newer app", raw.key, raw.type));
    return written;
  }
  const FieldType parent = parse_field_type(*raw.parent);
  if (parent == FieldType::Unknown)
    refuse(fmt::format("{}: parent {} is not a type", raw.key, *raw.parent));
  // The fallback: the written type is unknown but the parent is known, so the field takes the
  // parent's type and is checked by that type's rules from here on.
  if (written == FieldType::Unknown) return parent;
  const std::optional<FieldType> base = field_type_base(written);
  // A known type must state its real base. A type with no base has an empty optional, which never
  // equals `parent`, so giving such a type any parent is refused.
  if (base != parent) {
    const std::string shown =
        base ? fmt::format("Some(\"{}\")", field_type_name(*base)) : std::string("None");
    refuse(fmt::format("{}: {} has parent {}", raw.key, raw.type, shown));
  }
  return written;
}

// A mode list takes precedence over the flag. An empty list still becomes InModes here and is
// refused in check_field_links.
FormRequirement convert_requirement(const raw::RawRequired& raw) {
  if (raw.modes) return {FormRequirement::Kind::InModes, *raw.modes};
  return {raw.flag ? FormRequirement::Kind::Always : FormRequirement::Kind::Never, {}};
}

// Needs field.type to be set already, and appends the accepted choices to `field`. Repeats are
// judged by value, so two choices may share a label.
void check_choices(const RawField& raw, FormField& field) {
  const std::string& key = raw.key;
  if (field.type != FieldType::Select && !raw.choices.empty())
    refuse(fmt::format("{}: only a select has choices", key));
  if (field.type == FieldType::Select && raw.choices.empty())
    refuse(fmt::format("{}: a select lists its choices", key));
  std::unordered_set<std::string_view> seen;
  for (const raw::RawChoice& choice : raw.choices) {
    check_choice_text(key, "a choice value", choice.value);
    check_label_text(key, "a choice label", choice.label);
    if (!seen.insert(choice.value).second)
      refuse(fmt::format("{}: choice {} appears twice", key, choice.value));
    field.choices.push_back({choice.value, choice.label});
  }
}

void check_numbers_and_texts(const RawField& raw, const FormField& field) {
  const std::string& key = raw.key;
  // Reads the limits from `raw`, since check_field copies them into `field` only after this call.
  // On a field that is not a number, `positive` or `whole` written as false passes, because only a
  // true value counts.
  const bool number = is_number_type(field.type);
  if (!number && (raw.max || raw.positive || raw.whole))
    refuse(fmt::format("{}: max, positive and whole apply to numbers only", key));
  // Zero is allowed. The isfinite test is needed for NaN, which would pass the comparison with 0.
  if (number && raw.max && (!std::isfinite(*raw.max) || *raw.max < 0))
    refuse(fmt::format("{}: max is a non-negative number", key));
  // Narrower than the number test above: the unit needs the Number type itself, not just a type
  // that is_number_type accepts.
  if (raw.unit && field.type != FieldType::Number)
    refuse(fmt::format("{}: only a plain number names a unit", key));
  if (raw.unit) check_label_text(key, "unit", *raw.unit);
  if (raw.hint) check_label_text(key, "hint", *raw.hint);
}

// Checks one field without looking at the others. The type is settled first among the converted
// members because the choice and number checks depend on it, and the requirement is converted
// before requiredWhen, which is judged against it.
FormField check_field(const RawField& raw) {
  const std::string& key = raw.key;
  check_key("a field key", key, KeyChars::LetterUnderscore);
  check_label_text(key, "label", raw.label);
  // Unlike a label, doc may be empty, so only its length is tested.
  if (json::char_count(raw.doc) > kMaxLabelChars)
    refuse(fmt::format("{}: {} is up to {} characters{}", key, "doc", kMaxLabelChars, ""));
  FormField field;
  field.key = key;
  field.label = raw.label;
  field.doc = raw.doc;
  field.type = check_type(raw);
  field.required = convert_requirement(raw.required);
  if (raw.required_when) {
    // requiredWhen is accepted with `required` set to true or to a list of modes, and refused when
    // it is false.
    if (field.required.kind == FormRequirement::Kind::Never) {
      refuse(fmt::format("{}: requiredWhen narrows a requirement, so the field needs `required`",
                         key));
    }
    field.required_when = convert_condition(key, "requiredWhen", *raw.required_when);
  }
  if (raw.applies_when) {
    // Leaving appliesWhen out means no conditions; writing it as an empty list is refused. So an
    // empty field.applies_when in the result always means the member was not given.
    if (raw.applies_when->empty()) refuse(fmt::format("{}: appliesWhen lists its conditions", key));
    for (const RawCondition& condition : *raw.applies_when)
      field.applies_when.push_back(convert_condition(key, "appliesWhen", condition));
  }
  check_choices(raw, field);
  check_numbers_and_texts(raw, field);
  field.max = raw.max;
  field.positive = raw.positive;
  field.whole = raw.whole;
  field.sensitive = raw.sensitive;
  field.unit = raw.unit;
  field.hint = raw.hint;
  return field;
}

// A repeated key is refused before any field's own checks, so two fields with the same badly
// formed key are reported as a repeat.
std::vector<FormField> check_fields(const RawSchema& raw) {
  std::unordered_set<std::string_view> seen;
  for (const RawField& field : raw.fields) {
    if (!seen.insert(field.key).second)
      refuse(fmt::format("{}: a field key appears twice", field.key));
  }
  std::vector<FormField> fields;
  for (const RawField& field : raw.fields) fields.push_back(check_field(field));
  return fields;
}

// ---- links between fields ----------------------------------------------------------------------

// The index of the first field with `key`, or none.
std::optional<size_t> field_index(const std::vector<FormField>& fields, std::string_view key) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].key == key) return i;
  }
  return std::nullopt;
}

// Returns the index of the field that the condition names, once that field exists, is not the
// owner and can be tested this way. `owner` is an index into the same list.
size_t resolve_condition_field(const std::vector<FormField>& fields, size_t owner,
                               std::string_view word, const FormCondition& condition) {
  const std::string& owner_key = fields[owner].key;
  const std::optional<size_t> named = field_index(fields, condition.key);
  if (!named) refuse(fmt::format("{}: {} names unknown field {}", owner_key, word, condition.key));
  if (*named == owner) refuse(fmt::format("{}: {} cannot name the field itself", owner_key, word));
  const FormField& field = fields[*named];
  if (condition.op == FormCondition::Op::IsTrue && field.type != FieldType::Boolean) {
    refuse(fmt::format("{}: is_true tests a boolean, and {} is not one", owner_key, field.key));
  }
  // Each value must be one the named field would accept, so a comparison that could never match is
  // refused. This calls for fully built fields, with their choices and limits in place. An is_true
  // condition has no values to try.
  for (const std::string& value : condition.values) {
    if (const auto refusal = check_field_value(field, value)) {
      refuse(
          fmt::format("{}: {} value {} can never be saved: {}", owner_key, word, value, *refusal));
    }
  }
  return *named;
}

using ModeSet = std::unordered_set<std::string_view>;

// The mode names: the choice values of the mode field.
ModeSet check_mode_field(const std::optional<std::string>& mode_field,
                         const std::vector<FormField>& fields) {
  if (!mode_field) return {};
  const std::optional<size_t> index = field_index(fields, *mode_field);
  if (!index) refuse(fmt::format("modeField {} is not a field", *mode_field));
  const FormField& field = fields[*index];
  // Always being required rules out InModes as well, so the mode field's own requirement cannot
  // depend on the mode.
  if (field.type != FieldType::Select || field.required.kind != FormRequirement::Kind::Always)
    refuse(fmt::format("modeField {} must be a select that is always required", *mode_field));
  ModeSet modes;
  for (const FormChoice& choice : field.choices) modes.insert(choice.value);
  return modes;
}

void check_field_links(const std::optional<std::string>& mode_field, const ModeSet& modes,
                       const std::vector<FormField>& fields, size_t i) {
  const FormField& field = fields[i];
  const std::string& key = field.key;
  if (field.required.kind == FormRequirement::Kind::InModes) {
    // Tested before the names, so a schema without a mode field gets this message rather than one
    // saying that a name is not a mode.
    if (!mode_field)
      refuse(fmt::format("{}: required names modes, but the schema has no modeField", key));
    if (field.required.modes.empty()) refuse(fmt::format("{}: required lists no modes", key));
    for (const std::string& name : field.required.modes) {
      if (!modes.contains(name)) refuse(fmt::format("{}: {} is not a mode", key, name));
    }
  }
  if (mode_field && key == *mode_field) {
    if (field.required_when) refuse(fmt::format("{}: the mode field is always required", key));
    if (!field.applies_when.empty()) refuse(fmt::format("{}: the mode field always applies", key));
  }
  // No order is imposed here: requiredWhen may name a field that comes later, unlike appliesWhen
  // below.
  if (field.required_when) {
    const size_t named = resolve_condition_field(fields, i, "requiredWhen", *field.required_when);
    const FieldType type = fields[named].type;
    if (type != FieldType::Select && type != FieldType::Boolean) {
      refuse(
          fmt::format("{}: requiredWhen compares against a select or a boolean, and {} is neither",
                      key, fields[named].key));
    }
  }
  for (const FormCondition& condition : field.applies_when) {
    const size_t named = resolve_condition_field(fields, i, "appliesWhen", condition);
    // Conditions may only point backwards, which rules out cycles: the field at index 2 may name
    // those at 0 and 1, but not 3. Naming itself has already been refused by
    // resolve_condition_field.
    if (named >= i) {
      refuse(fmt::format("{}: appliesWhen names {}, which must come before it", key,
                         fields[named].key));
    }
  }
}

void check_form_links(const FormSchema& form) {
  const ModeSet modes = check_mode_field(form.mode_field, form.fields);
  for (size_t i = 0; i < form.fields.size(); ++i)
    check_field_links(form.mode_field, modes, form.fields, i);
  // Several roles may name the same field; only a blank role or an unknown field is refused.
  for (const auto& [role, key] : form.roles) {
    if (json::is_blank(role) || !field_index(form.fields, key))
      refuse(fmt::format("role {} must name a field", role));
  }
  // Shared by all groups, so a repeat is caught both across groups and within one. A field that is
  // in no group is accepted.
  std::unordered_set<std::string_view> grouped;
  for (const FormGroup& group : form.groups) {
    for (const std::string& member : group.fields) {
      if (!field_index(form.fields, member))
        refuse(fmt::format("group {} names unknown field {}", group.key, member));
      if (!grouped.insert(member).second)
        refuse(fmt::format("{}: a field is in one group at most", member));
    }
  }
}

// Every feature the form uses must be listed in its `requires`.
void check_features_in_use(const FormSchema& form, const std::vector<std::string>& listed) {
  // Indexed like kFeatureOf. A new op needs this size, the loop bound below, kFeatureOf and
  // convert_condition changed together.
  bool uses[4] = {};  // by condition op; Equals needs no feature
  bool applies_when = false;
  for (const FormField& field : form.fields) {
    applies_when = applies_when || !field.applies_when.empty();
    if (field.required_when) uses[static_cast<size_t>(field.required_when->op)] = true;
    for (const FormCondition& c : field.applies_when) uses[static_cast<size_t>(c.op)] = true;
  }
  auto is_listed = [&](std::string_view feature) {
    return std::find(listed.begin(), listed.end(), feature) != listed.end();
  };
  // Only use without listing is refused; a listed feature that goes unused is fine. A field whose
  // appliesWhen uses `in` needs both "appliesWhen" and "condition.in" listed.
  if (applies_when && !is_listed(kFeatureAppliesWhen))
    refuse(fmt::format("this form uses {}, so its requires lists it", kFeatureAppliesWhen));
  for (size_t op = 1; op < 4; ++op) {
    if (uses[op] && !is_listed(kFeatureOf[op]))
      refuse(fmt::format("this form uses {}, so its requires lists it", kFeatureOf[op]));
  }
}

}  // namespace

// The order of steps decides which message a document with several faults gets, and some steps
// rely on earlier ones, so take care when moving them.
FormSchema validate_form_schema(std::string_view document) {
  const json::Value doc = read_document(document);
  check_format(doc);
  const std::vector<std::string> features = read_requires(doc);
  const RawSchema raw = read_shape(doc);

  FormSchema form;
  check_key("the schema key", raw.key, KeyChars::LowerDash);
  form.key = raw.key;
  if (raw.version == 0) refuse("a form schema's version starts at 1");
  form.version = raw.version;
  if (raw.label) {
    check_label_text("the schema", "label", *raw.label);
    if (json::trim_unicode(*raw.label) != *raw.label)
      refuse("the schema label has no surrounding spaces");
  }
  form.label = raw.label;
  if (raw.icon) check_key("an icon", *raw.icon, KeyChars::LowerDash);
  form.icon = raw.icon;
  form.binding = check_binding(raw);
  // Needs the binding set just above. For a record binding, check_binding has already made sure
  // that there are no fixed inputs to copy.
  if (form.binding.kind == FormBinding::Kind::Tool) form.fixed_input = raw.fixed_input;
  form.placements = parse_placement(raw.placements);
  // Bounds the field count before the group and field checks run.
  if (raw.fields.empty() || raw.fields.size() > kMaxFields)
    refuse(fmt::format("a form schema has 1 to {} fields", kMaxFields));
  form.groups = check_groups(raw);
  form.fields = check_fields(raw);
  form.mode_field = raw.mode_field;
  form.roles = raw.roles;
  // Needs the fields, groups, roles and mode field all in place in `form`.
  check_form_links(form);
  check_features_in_use(form, features);
  return form;
}

// Reads one choice in either of its forms, as in a schema's own list. The length, space and label
// rules of check_choices are not applied here, and a read error leaves as the JSON reader threw
// it, not as a FormSchemaError.
FormChoice parse_choice_option(const json::Value& value) {
  raw::RawChoice choice = json::read_from_value<raw::RawChoice>(value);
  return {std::move(choice.value), std::move(choice.label)};
}

}  // namespace norva::forms
