/*
 * Builds the one-line summary of a quick-tool run from its label and the input values its form
 * names. mask_secret_values walks the form's fields, value_text turns each value into text or
 * leaves it out, and the mask replaces the text of sensitive fields.
 */
#include "norva-chat-service/src/agents/masking.hpp"

#include <cmath>

#include <fmt/format.h>

#include "norva-json/src/text.hpp"

namespace norva::chat_service {

namespace {

// The text a field's value contributes; none for a value that contributes nothing.
std::optional<std::string> value_text(const json::Value& value) {
  if (const json::String* text = value.as_string()) {
    const std::string_view trimmed = json::trim_unicode(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
  }
  if (const std::optional<bool> flag = value.as_bool()) return *flag ? "true" : "false";
  if (!value.is_number()) return std::nullopt;
  const std::optional<double> number = value.as_f64();
  // The bound keeps the cast well within int64_t. So 3.0 gives "3", while 2.5 and 1e15 keep the
  // number's own text.
  if (number && std::isfinite(*number) && std::trunc(*number) == *number &&
      std::fabs(*number) < 1e15) {
    return fmt::format("{}", static_cast<int64_t>(*number));
  }
  return value.number_text();
}

}  // namespace

std::string mask_secret_values(const std::optional<SummaryForm>& form, std::string_view label,
                               const json::Value& input) {
  std::vector<std::string> parts;
  std::string_view head = json::trim_unicode(label);
  if (head.empty() && form) head = form->label;
  if (!head.empty()) parts.emplace_back(head);
  if (form) {
    for (const SummaryField& field : form->fields) {
      const json::Value* value = input.find(field.name);
      if (value == nullptr) continue;
      std::optional<std::string> text = value_text(*value);
      if (!text) continue;
      // The mask is chosen after value_text has run, so a sensitive field that is blank or null is
      // left out and not shown as a mask. With label "Pay", amount 12.0 and a filled sensitive
      // field, the parts are "Pay", "12" and the mask.
      parts.push_back(field.sensitive || field.tax_id ? std::string(kSensitiveMask)
                                                      : std::move(*text));
    }
  }
  return fmt::format("{}", fmt::join(parts, kSummarySeparator));
}

}  // namespace norva::chat_service
