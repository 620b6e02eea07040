// What the chat engine reads of quick-tool forms: the checked form (`FormSchema`) as the
// form-schema reader returns it, the reader seam itself, the sensitive keys of a form text and
// the safe-id rule.
//
// The full reader and checker of the form-schema format belongs to the forms subsystem; the tool
// registry is given it as a `FormSchemaReader`. `form_sensitive_keys` reads a form text straight,
// without checking it, so that sensitive inputs are known even for forms that fail the check.
//
// All functions are pure; any thread may call them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-json/src/value.hpp"

namespace norva::chat {

enum class Placement : uint8_t { QuickTool, Inline, Artifact, Voice };

struct FormBinding {
  enum class Kind : uint8_t { Record, Tool };
  Kind kind = Kind::Tool;
  std::string name;  // the record type or the tool, as written
};

struct FormCondition {
  enum class Op : uint8_t { Equals, NotEquals, In, IsTrue };
  std::string key;
  Op op = Op::Equals;
  std::vector<std::string> values;
};

struct FormChoice {
  std::string value;
  std::string label;
};

struct FormRequirement {
  enum class Kind : uint8_t { Never, Always, InModes };
  Kind kind = Kind::Never;
  std::vector<std::string> modes;
};

struct FormField {
  std::string key;
  std::string label;
  std::string type;  // a known type name ("text", "tax-id", ...): the written type or its parent
  FormRequirement required;
  std::optional<FormCondition> required_when;
  std::vector<FormCondition> applies_when;
  std::vector<FormChoice> choices;
  std::optional<double> max;
  bool positive = false;
  bool whole = false;
  bool sensitive = false;
  std::optional<std::string> hint;
};

struct FormGroup {
  std::string key;
  std::string label;
  std::vector<std::string> fields;
};

// A checked form.
struct FormSchema {
  std::string key;
  uint64_t version = 1;
  std::optional<std::string> label;
  std::optional<std::string> icon;
  std::vector<Placement> placements;
  FormBinding binding;
  std::map<std::string, json::Value, std::less<>> fixed_input;
  std::optional<std::string> mode_field;
  std::vector<FormGroup> groups;
  std::vector<FormField> fields;
};

// Reads and checks one form text; throws an error whose full message says what is wrong.
using FormSchemaReader = std::function<FormSchema(std::string_view text)>;

// The keys of the form's sensitive fields, in field order (repeats kept): a field is sensitive
// when its "sensitive" member is present and not false, or its "type" or "parent" is "tax-id"
// (trimmed, ASCII letters in any case); a key that is not a text is skipped. A text that is not
// JSON, or whose "fields" is not a list, gives none.
std::vector<std::string> form_sensitive_keys(std::string_view form_text);

// True for 1 to 64 bytes of ASCII letters, digits, "-" and "_".
bool is_safe_id(std::string_view text) noexcept;

}  // namespace norva::chat
