/*
 * Translates the names written in a form document into the enums of the checked form, and field
 * types back into names. One table serves both directions for types, while placements are matched
 * name by name.
 */
#include "norva-forms/src/form_schema.hpp"

#include <array>

namespace norva::forms {

namespace {

// The position of a name is its FieldType code, so the order must follow the enum: "tax-id" at
// index 6 is TaxId = 6. Unknown = 12 lies just past the end, which is how field_type_name comes to
// return an empty text for it.
constexpr std::array<std::string_view, 12> kTypeNames = {
    "text",   "number", "money", "percent", "phone", "vin",
    "tax-id", "select", "date",  "email",   "time",  "boolean",
};

}  // namespace

FieldType parse_field_type(std::string_view name) noexcept {
  for (size_t i = 0; i < kTypeNames.size(); ++i) {
    if (kTypeNames[i] == name) return static_cast<FieldType>(i);
  }
  return FieldType::Unknown;
}

std::string_view field_type_name(FieldType type) noexcept {
  const auto code = static_cast<size_t>(type);
  return code < kTypeNames.size() ? kTypeNames[code] : std::string_view();
}

std::optional<FieldType> field_type_base(FieldType type) noexcept {
  switch (type) {
    case FieldType::Money:
    case FieldType::Percent: return FieldType::Number;
    case FieldType::Phone:
    case FieldType::Vin:
    case FieldType::TaxId:
    case FieldType::Date:
    case FieldType::Email:
    case FieldType::Time:
    case FieldType::Boolean: return FieldType::Text;
    case FieldType::Text:
    case FieldType::Number:
    case FieldType::Select:
    case FieldType::Unknown: return std::nullopt;
  }
  return std::nullopt;
}

bool is_number_type(FieldType type) noexcept {
  return type == FieldType::Number || type == FieldType::Money || type == FieldType::Percent;
}

std::vector<Placement> parse_placement(const std::vector<std::string>& names) {
  // An unknown name adds nothing and raises no error, so the result may be shorter than `names`.
  std::vector<Placement> out;
  for (const std::string& name : names) {
    if (name == "quick-tool") out.push_back(Placement::QuickTool);
    if (name == "inline") out.push_back(Placement::Inline);
    if (name == "artifact") out.push_back(Placement::Artifact);
    if (name == "voice") out.push_back(Placement::Voice);
  }
  return out;
}

}  // namespace norva::forms
