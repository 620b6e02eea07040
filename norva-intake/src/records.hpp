// The call records of the `intake` family.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "norva-json/src/record_fwd.hpp"

namespace norva::intake {

// intake.meridianlink
struct IntakeParams {
  std::string loan_number;
  std::string app_type;
  // Unset and an empty list are different values here, so test the optional before looking at the
  // list.
  std::optional<std::vector<std::string>> document_types;
  std::optional<std::string> product_id;
  std::optional<std::string> product_key;
  std::optional<std::string> recipe_key;
};
// The definition ignores the pointer's value; its type alone selects the descriptor.
const json::RecordDesc& record_desc(const IntakeParams*);

// intake.parseNotification
struct ParseParams {
  std::string subject;
  std::string body;
};
const json::RecordDesc& record_desc(const ParseParams*);

}  // namespace norva::intake
