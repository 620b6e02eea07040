// Masked copies of tool inputs. The sensitive keys of a tool and the one masking function are the
// engine's (chat::tool_sensitive_inputs, chat::mask_sensitive_input); this is the one-line
// summary of a quick-tool run, in which a sensitive field shows the mask.
//
// Pure functions; any thread. Nothing here fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat/src/tool.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::chat_service {

using chat::kSensitiveMask;
using chat::mask_sensitive_input;
using chat::tool_sensitive_inputs;

// " · " between the parts of a summary.
inline constexpr std::string_view kSummarySeparator = " \u00b7 ";

// What a summary reads of a quick-tool form: its label, and for each field its input name and
// whether it is sensitive (marked so, or of kind "tax-id").
struct SummaryField {
  std::string name;
  bool sensitive = false;
  bool tax_id = false;
};
struct SummaryForm {
  std::string label;
  std::vector<SummaryField> fields;
};

// The label (trimmed; the form's label when empty) followed by the value of each form field in
// form order: texts trimmed, whole numbers below 1e15 as integers, booleans as words; empty
// texts, nulls, arrays, objects and missing fields left out; a sensitive field as the mask.
// Parts joined with kSummarySeparator.
std::string mask_secret_values(const std::optional<SummaryForm>& form, std::string_view label,
                               const json::Value& input);

}  // namespace norva::chat_service
