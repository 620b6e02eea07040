#include "norva-chat-service/src/agents/views.hpp"

#include "norva-json/src/writer.hpp"

namespace norva::chat_service {

namespace {

void string_array(json::Writer& w, const std::vector<std::string>& texts) {
  w.begin_array();
  for (const std::string& text : texts) w.string_value(text);
  w.end_array();
}

}  // namespace

FieldKindView field_kind_view(forms::FieldType kind) noexcept {
  FieldKindView view;
  view.type = forms::field_type_name(kind);
  if (auto base = forms::field_type_base(kind)) view.parent = forms::field_type_name(*base);
  view.numeric = forms::is_number_type(kind);
  return view;
}

void write_field_view(json::Writer& w, const QuickToolField& field) {
  const FieldKindView kind = field_kind_view(field.kind);
  w.begin_object();
  w.key("name");
  w.string_value(field.name);
  w.key("label");
  w.string_value(field.label);
  w.key("type");
  w.string_value(kind.type);
  if (kind.parent) {
    w.key("parent");
    w.string_value(*kind.parent);
  }
  if (field.placeholder) {
    w.key("placeholder");
    w.string_value(*field.placeholder);
  }
  w.key("required");
  w.bool_value(field.required);
  w.key("numeric");
  w.bool_value(kind.numeric);
  w.key("sensitive");
  w.bool_value(field.sensitive);
  w.key("options");
  string_array(w, field.options);
  w.key("defaultOn");
  w.bool_value(field.on);
  w.end_object();
}

void write_quick_tool_view(json::Writer& w, const QuickTool& quick) {
  w.begin_object();
  w.key("tool");
  w.string_value(quick.tool);
  w.key("label");
  w.string_value(quick.label);
  w.key("icon");
  w.string_value(quick.icon);
  w.key("fields");
  w.begin_array();
  for (const QuickToolField& field : quick.fields) write_field_view(w, field);
  w.end_array();
  w.key("fixedInput");
  w.begin_object();
  for (const auto& [name, value] : quick.fixed_input) {
    w.key(name);
    w.value(value);
  }
  w.end_object();
  if (quick.settings_artifact_type) {
    w.key("settingsArtifactType");
    w.string_value(*quick.settings_artifact_type);
  }
  w.key("defaultOn");
  w.bool_value(quick.default_on);
  if (!quick.groups.empty()) {
    w.key("groups");
    w.begin_array();
    for (const forms::FormGroup& group : quick.groups) {
      w.begin_object();
      w.key("key");
      w.string_value(group.key);
      w.key("label");
      w.string_value(group.label);
      w.key("fields");
      string_array(w, group.fields);
      w.end_object();
    }
    w.end_array();
  }
  w.end_object();
}

}  // namespace norva::chat_service
