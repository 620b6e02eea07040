// The form widget (kind "form"): a form schema bound to one of the six form-drawing tools, drawn
// in the conversation so the user fills in the tool's inputs, with how a submission becomes the
// tool's arguments, what is filled in already, which fields need fixing and why, and perhaps a
// footnote.
//
// Data of a form widget, members in ascending byte order:
//   "schema"   the form schema, exactly as given
//   "submit"   {"label", "lead", "inputKey" (optional), "keys": field key → argument name}
//   "values"   field key → text shown in the field
//   "problems" field key → message
//   "footnote" optional text
//
// The form-tools table is constant; its rows' form-key mappings come with the tools themselves,
// which register them at start-up (`set_form_key_mapping`). A row without a mapping gives no
// name for any field key, so its forms are refused until its tool registers one.
//
// Schemas are read through a FormSchemaReader (the standard reader unless a caller gives
// another). A refusal says nothing by itself (the check and `form_widget` both just return
// empty); the tool that asked chooses the words for the user.
//
// Pure over constant tables and the registered mappings; any thread. Registration takes a lock;
// a mapping runs outside it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "norva-chat/src/records.hpp"
#include "norva-chat/src/tools/form_schema.hpp"
#include "norva-json/src/value_fwd.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::chat {

// The kinds of a fixed input's value: a JSON number of digits only that fits in 64 unsigned
// bits; a word, i.e. true or 1-40 bytes of lower-case ASCII letters and digits; or key text, 1-64
// bytes of lower-case letters, digits and "-", not starting or ending with "-".
enum class FixedInputKind : uint8_t { WholeNumber, Word, Key };

struct FixedInputRule {
  std::string_view name;
  FixedInputKind kind;
};

// One row of the form-tools table: the tool, the fixed inputs its forms may carry, and the one
// argument under which all field values travel, when it has one.
struct FormTool {
  std::string_view tool;
  std::span<const FixedInputRule> fixed_inputs;
  std::optional<std::string_view> input_key;
};

// The six rows, in table order.
std::span<const FormTool> form_tools() noexcept;

// Turns a field key of the form into the tool's own argument name (or none for a field the tool
// does not take).
using FormKeyMapping = std::function<std::optional<std::string>(std::string_view field_key)>;

// Sets the form-key mapping of a row's tool (an empty function takes it away); false when no
// row names the tool.
bool set_form_key_mapping(std::string_view tool, FormKeyMapping mapping);

// The data check of the "form" kind: the checked data (schema as given, submit rebuilt, values
// and problems narrowed to what may be shown), or nothing.
std::optional<json::Value> check_form_data(const json::Value& data,
                                           const FormSchemaReader& reader = form_schema_reader());

// How a submission becomes the tool's arguments.
struct FormSubmit {
  std::string label;
  std::string lead;
  std::optional<std::string> input_key;
  std::map<std::string, std::string> keys;  // field key → argument name
};

// The form widget once checked; nothing if a check fails or the widget's text would be longer
// than 163840 bytes. The footnote is clipped to 600 characters.
std::optional<ChatWidget> form_widget(const json::Value& schema, const FormSubmit& submit,
                                      const std::map<std::string, std::string>& values,
                                      const std::map<std::string, std::string>& problems,
                                      const std::optional<std::string>& footnote,
                                      const FormSchemaReader& reader = form_schema_reader());

// The process-wide form counter that every form-drawing tool's ids share: its value before this
// call (from 0), raised by one atomically.
uint64_t next_form_counter() noexcept;

// A new form id, unique in the process across every form-drawing tool: "f", the current Unix
// time in milliseconds and the next value of the form counter, both in lower-case hexadecimal,
// without separators.
std::string next_form_id(platform::Env& env);

}  // namespace norva::chat
