// Money as credit-union staff read it: "$1,234.50", "-$0.05".
#pragma once

#include <string>

namespace norva::inference {

// The amount rounded to cents (halves away from zero), written as an optional "-", "$", the
// dollars with "," before every group of three digits, "." and two digits of cents. An amount
// that is not finite, or whose cents lie outside the signed 64-bit range, gives the empty text.
// Never fails; keeps no state.
std::string money_text(double amount);

}  // namespace norva::inference
