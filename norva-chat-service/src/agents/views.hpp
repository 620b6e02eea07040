// The quick tools of an agent as the desktop application receives them: each field with its
// kind's type name, its base kind (for kinds that have one) and whether its answer is a number,
// so the application can draw the form without the form-schema tables.
//
// Pure; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "norva-chat-service/src/agents/quick_tools.hpp"
#include "norva-forms/src/form_schema.hpp"

namespace norva::json {
class Writer;
}

namespace norva::chat_service {

// The view of a field kind: its type name, its base kind's name, and whether it is numeric
// (number, money and percent).
struct FieldKindView {
  std::string_view type;
  std::optional<std::string_view> parent;
  bool numeric = false;
};
FieldKindView field_kind_view(forms::FieldType kind) noexcept;

// {name, label, type, parent (only with a base kind), placeholder (only when set), required,
// numeric, sensitive, options, defaultOn}.
void write_field_view(json::Writer& w, const QuickToolField& field);
// {tool, label, icon, fields, fixedInput, settingsArtifactType (only when set), defaultOn,
// groups (only when there are any: {key, label, fields})}.
void write_quick_tool_view(json::Writer& w, const QuickTool& quick);

}  // namespace norva::chat_service
