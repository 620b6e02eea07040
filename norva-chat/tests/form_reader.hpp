// A lenient reader of quick-tool form texts for the registry tests: it takes the members the chat
// engine reads and checks nothing else (the forms subsystem's reader checks the whole format).
#pragma once

#include <string_view>

#include "norva-chat/src/tools/form_schema.hpp"
#include "norva-error/src/error.hpp"
#include "norva-json/src/readers.hpp"

namespace norva::chat::testing {

// Inherits the base constructors, so it can be thrown with a message and the exception that caused
// it. The domain and code are fixed, as this reader has a single way to fail.
class TestFormError : public norva::Error {
 public:
  using Error::Error;
  std::string_view domain() const noexcept override { return "test-form"; }
  int kind_code() const noexcept override { return 0; }
};

// An absent member and one that is not a string both give nullopt, so each caller picks its own
// default.
inline std::optional<std::string> text_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m && m->is_string() ? std::optional<std::string>(*m->as_string()) : std::nullopt;
}

// Throws for text that is not JSON and otherwise leaves missing or mistyped members at their
// defaults. A test that needs a form refused for its content must therefore use another reader.
inline FormSchema read_test_form(std::string_view text) {
  json::Value v;
  try {
    v = json::parse(text);
  } catch (const std::exception&) {
    // Taken inside the handler, where the parse failure is still current, so the new error carries
    // it as its cause.
    throw TestFormError("a form schema is JSON", std::current_exception());
  }
  FormSchema form;
  form.key = text_member(v, "key").value_or("");
  form.label = text_member(v, "label");
  form.icon = text_member(v, "icon");
  form.mode_field = text_member(v, "modeField");
  // Other placements are dropped without an error: ["quick-tool","voice"] leaves just QuickTool.
  if (const json::Value* placements = v.find("placements"); placements && placements->is_array()) {
    for (const json::Value& p : *placements->as_array()) {
      if (p == json::Value("quick-tool")) form.placements.push_back(Placement::QuickTool);
      if (p == json::Value("inline")) form.placements.push_back(Placement::Inline);
    }
  }
  // The record is read second, so a binding that names both a tool and a record ends up bound to
  // the record.
  if (const json::Value* binding = v.find("binding")) {
    if (auto tool = text_member(*binding, "tool")) form.binding = {FormBinding::Kind::Tool, *tool};
    if (auto record = text_member(*binding, "record"))
      form.binding = {FormBinding::Kind::Record, *record};
  }
  if (const json::Value* fixed = v.find("fixedInput"); fixed && fixed->is_object()) {
    for (const auto& [key, value] : *fixed->as_object()) form.fixed_input.emplace(key, value);
  }
  if (const json::Value* fields = v.find("fields"); fields && fields->is_array()) {
    for (const json::Value& f : *fields->as_array()) {
      FormField field;
      field.key = text_member(f, "key").value_or("");
      field.label = text_member(f, "label").value_or("");
      // A field without a type is read as `text`.
      field.type = forms::parse_field_type(text_member(f, "type").value_or("text"));
      field.hint = text_member(f, "hint");
      // Requires the literal true; a false or non-boolean value leaves the requirement at its
      // default.
      if (f.find("required") && f.find("required")->as_bool() == std::optional<bool>(true)) {
        field.required.kind = FormRequirement::Kind::Always;
      }
      // Records that a condition exists, not what it says: an empty FormCondition stands in for
      // its content.
      if (f.find("requiredWhen")) field.required_when = FormCondition{};
      if (f.find("appliesWhen")) field.applies_when.push_back(FormCondition{});
      if (const json::Value* max = f.find("max")) field.max = max->as_f64();
      // The presence of `positive` or `whole` sets its flag whatever the value, unlike `required`
      // and `sensitive`, which need the literal true.
      field.positive = f.find("positive") != nullptr;
      field.whole = f.find("whole") != nullptr;
      // Holds what the form itself states; a `tax-id` field is not marked here because of its
      // type.
      field.sensitive =
          f.find("sensitive") && f.find("sensitive")->as_bool() == std::optional<bool>(true);
      // A plain choice such as "36" serves as both value and label; an object supplies each
      // separately, with empty text for a missing one.
      if (const json::Value* choices = f.find("choices"); choices && choices->is_array()) {
        for (const json::Value& c : *choices->as_array()) {
          if (c.is_string())
            field.choices.push_back({*c.as_string(), *c.as_string()});
          else
            field.choices.push_back(
                {text_member(c, "value").value_or(""), text_member(c, "label").value_or("")});
        }
      }
      form.fields.push_back(std::move(field));
    }
  }
  return form;
}

}  // namespace norva::chat::testing
