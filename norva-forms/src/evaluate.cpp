/*
 * Works out from a checked form and a set of answers which fields apply and which still need an
 * answer. missing_fields settles the mode first, then has applicable_fields build one flag per
 * field, and passes those flags to field_required_now for each field. Both of these rest on
 * condition_holds, which compares by field type. Finding the sensitive keys is a separate path
 * that reads the raw JSON text and needs no checked form. Nothing is remembered between calls.
 */
#include "norva-forms/src/evaluate.hpp"

#include "norva-forms/src/field_format.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"

namespace norva::forms {

namespace {

// For numbers and booleans both sides must read as the type before they can match. In a number
// field the answer "1000.0" matches the condition value "1000", while "abc" matches nothing, not
// even "abc".
bool matches(FieldType type, std::string_view value, std::string_view answer) {
  if (is_number_type(type)) {
    const auto a = read_decimal(json::trim_unicode(value));
    const auto b = read_decimal(json::trim_unicode(answer));
    return a && b && *a == *b;
  }
  if (type == FieldType::Boolean) {
    const auto said = parse_yes_no(answer);
    return said && parse_yes_no(value) == said;
  }
  return json::trim_unicode(value) == json::trim_unicode(answer);
}

std::optional<size_t> index_of(const FormSchema& schema, std::string_view key) {
  for (size_t i = 0; i < schema.fields.size(); ++i) {
    if (schema.fields[i].key == key) return i;
  }
  return std::nullopt;
}

// The view points into `answers`, so it is good only while that map keeps the entry unchanged.
std::optional<std::string_view> answer_of(const Answers* answers, std::string_view key) {
  if (!answers) return std::nullopt;
  const auto it = answers->find(key);
  if (it == answers->end()) return std::nullopt;
  return std::string_view(it->second);
}

bool is_tax_id_type(const json::Value* v) {
  const auto* s = v ? v->as_string() : nullptr;
  if (!s) return false;
  std::string lowered(json::trim_unicode(*s));
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered == "tax-id";
}

}  // namespace

const FormField* find_field(const FormSchema& schema, std::string_view key) noexcept {
  for (const FormField& field : schema.fields) {
    if (field.key == key) return &field;
  }
  return nullptr;
}

std::vector<std::string> form_modes(const FormSchema& schema) {
  std::vector<std::string> modes;
  if (!schema.mode_field) return modes;
  if (const FormField* field = find_field(schema, *schema.mode_field)) {
    for (const FormChoice& choice : field->choices) modes.push_back(choice.value);
  }
  return modes;
}

bool condition_holds(const FormCondition& condition, FieldType type,
                     std::optional<std::string_view> answer) {
  // Dereferences `answer`, so each case below makes sure there is one before calling it.
  auto any_matches = [&] {
    for (const std::string& value : condition.values) {
      if (matches(type, value, *answer)) return true;
    }
    return false;
  };
  switch (condition.op) {
    case FormCondition::Op::Equals:
    case FormCondition::Op::In: return answer && any_matches();
    // A field without an answer counts as different, so this operator holds where the others fail.
    case FormCondition::Op::NotEquals: return !answer || !any_matches();
    case FormCondition::Op::IsTrue: return answer && parse_yes_no(*answer) == true;
  }
  return false;
}

std::vector<bool> applicable_fields(const FormSchema& schema, const Answers* answers) {
  std::vector<bool> flags;
  flags.reserve(schema.fields.size());
  for (size_t i = 0; i < schema.fields.size(); ++i) {
    bool applies = true;
    for (const FormCondition& condition : schema.fields[i].applies_when) {
      const std::optional<size_t> named = index_of(schema, condition.key);
      const FieldType type = named ? schema.fields[*named].type : FieldType::Text;
      std::optional<std::string_view> answer;
      // `*named < i` keeps the index inside the flags pushed so far, and leaves a condition on the
      // field itself or a later one without an answer. Say field 1 needs "yes" from field 0, and
      // field 2 needs "a" from field 1. With "no" for field 0, flag 1 is false, so an "a" still
      // stored for field 1 is ignored and field 2 does not apply either.
      if (named && *named < i && flags[*named]) answer = answer_of(answers, condition.key);
      if (!condition_holds(condition, type, answer)) {
        applies = false;
        break;
      }
    }
    flags.push_back(applies);
  }
  return flags;
}

bool field_required_now(const FormSchema& schema, const FormField& field, bool applies,
                        std::optional<std::string_view> mode, const std::vector<bool>& applicable,
                        const Answers& answers) {
  switch (field.required.kind) {
    case FormRequirement::Kind::Never: return false;
    case FormRequirement::Kind::InModes: {
      const auto& modes = field.required.modes;
      if (!mode || std::find(modes.begin(), modes.end(), *mode) == modes.end()) return false;
      break;
    }
    case FormRequirement::Kind::Always: break;
  }
  if (!applies) return false;
  if (!field.required_when) return true;
  const FormCondition& condition = *field.required_when;
  const std::optional<size_t> named = index_of(schema, condition.key);
  // An unknown key makes the field not required, even under not_equals, which would hold for a
  // missing answer.
  if (!named) return false;
  std::optional<std::string_view> answer;
  // Unlike in applicable_fields, the named field may come later in the form: missing_fields passes
  // the finished flags. An answer left in a field that no longer applies is ignored here too.
  if (*named < applicable.size() && applicable[*named]) answer = answer_of(&answers, condition.key);
  return condition_holds(condition, schema.fields[*named].type, answer);
}

std::vector<std::string> missing_fields(const FormSchema& schema, const Answers& answers) {
  std::optional<std::string_view> mode;
  if (schema.mode_field) {
    const std::vector<std::string> modes = form_modes(schema);
    const auto answer = answer_of(&answers, *schema.mode_field);
    // The comparison is exact and untrimmed, so " new" is not the mode "new". Without a mode the
    // InModes requirements cannot be decided, hence the early return.
    if (!answer || std::find(modes.begin(), modes.end(), *answer) == modes.end())
      return {*schema.mode_field};
    mode = answer;
  }
  const std::vector<bool> flags = applicable_fields(schema, &answers);
  std::vector<std::string> missing;
  for (size_t i = 0; i < schema.fields.size(); ++i) {
    const FormField& field = schema.fields[i];
    if (field_required_now(schema, field, flags[i], mode, flags, answers) &&
        !answers.contains(field.key)) {
      missing.push_back(field.key);
    }
  }
  return missing;
}

std::optional<std::string> sensitive_field_key(const json::Value& field) {
  if (!field.is_object()) return std::nullopt;
  const json::Value* flag = field.find("sensitive");
  // A value that is not a boolean yields no bool, which differs from false, so "sensitive": "no"
  // still marks the field.
  const bool flagged = flag && flag->as_bool() != std::optional<bool>(false);
  const bool sensitive =
      flagged || is_tax_id_type(field.find("type")) || is_tax_id_type(field.find("parent"));
  if (!sensitive) return std::nullopt;
  const json::Value* key = field.find("key");
  if (!key || !key->is_string()) return std::nullopt;
  return std::string(*key->as_string());
}

std::vector<std::string> form_sensitive_keys(std::string_view form_text) {
  json::Value form;
  try {
    form = json::parse(form_text);
  } catch (const json::Error&) {
    return {};
  }
  std::vector<std::string> keys;
  const json::Value* fields = form.find("fields");
  if (!fields || !fields->is_array()) return keys;
  for (const json::Value& field : *fields->as_array()) {
    if (auto key = sensitive_field_key(field)) keys.push_back(std::move(*key));
  }
  return keys;
}

}  // namespace norva::forms
