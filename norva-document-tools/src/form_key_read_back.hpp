// The read-back of a closing-service product form's keys: every field key of the form must
// decode, with the order form's key decoder, to the product input key it stands for, and the
// pairs of field key and input key go with the form.
//
// Pure; any thread.
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "norva-chat/src/tools/form_widget.hpp"

namespace norva::document_tools {

// The pairs (field key, input key) in the order of `field_keys`, or, at the first key that does
// not decode, the refusal "{field key}: a key that does not read back" (later keys are not
// looked at).
std::variant<std::vector<std::pair<std::string, std::string>>, std::string> read_back_form_keys(
    const std::vector<std::string>& field_keys, const chat::FormKeyMapping& decode);

}  // namespace norva::document_tools
