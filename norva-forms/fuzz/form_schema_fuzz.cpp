// libFuzzer target for the form reader: any bytes either become a checked form or fail with one
// FormSchemaError. A checked form keeps the format's limits, and is evaluated and its answers
// checked the ways callers do; the sensitive keys are read from the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "norva-forms/src/evaluate.hpp"
#include "norva-forms/src/field_format.hpp"
#include "norva-forms/src/validate.hpp"

using namespace norva::forms;

namespace {

void check_limits(const FormSchema& form) {
  if (form.fields.empty() || form.fields.size() > kMaxFields || form.version == 0) std::abort();
  std::set<std::string_view> keys;
  for (const FormField& field : form.fields) {
    if (!keys.insert(field.key).second || field.type == FieldType::Unknown) std::abort();
    if (field.type != FieldType::Select && !field.choices.empty()) std::abort();
    if (field.type == FieldType::Select && field.choices.empty()) std::abort();
    for (const FormCondition& c : field.applies_when) {
      if (!keys.count(c.key) || c.key == field.key) std::abort();  // an earlier field
    }
  }
  if (form.binding.kind == FormBinding::Kind::Record && !form.fixed_input.empty()) std::abort();
}

void evaluate(const FormSchema& form) {
  Answers answers;
  for (const FormField& field : form.fields) {
    for (const char* value : {"", "1", "yes", "2024-02-29", "a@b.c", "23:59"})
      (void)validate_field_format(form, field.key, value);
    for (const FormChoice& choice : field.choices) {
      if (validate_field_format(form, field.key, choice.value)) std::abort();
    }
    answers[field.key] = field.choices.empty() ? "yes" : field.choices.front().value;
  }
  (void)missing_fields(form, {});
  (void)missing_fields(form, answers);
  const std::vector<bool> flags = applicable_fields(form, &answers);
  if (flags.size() != form.fields.size()) std::abort();
  for (size_t i = 0; i < form.fields.size(); ++i)
    (void)field_required_now(form, form.fields[i], flags[i], std::nullopt, flags, answers);
  for (const auto& [role, key] : form.roles) {
    if (field_for_role(form, role) != key || !find_field(form, key)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)form_sensitive_keys(input);
  try {
    const FormSchema form = validate_form_schema(input);
    check_limits(form);
    evaluate(form);
  } catch (const FormSchemaError& e) {
    if (e.message().empty()) std::abort();
  }
  return 0;
}
