// The staff queue stands in for a loan-origination "system" but never leaves the workstation:
// applications are handed to the credit union's own staff; the payload carries four values, the
// receipt names the notebook as the application, and the number stays sealed for staff (the
// submission keeps it, never the payload).
//
// Stateless; any thread.
#pragma once

#include "norva-loan-application/src/los/adapter.hpp"

namespace norva::loan_application {

inline constexpr std::string_view kStaffSsnPlaceholder = "<kept sealed for staff>";
inline constexpr std::string_view kStaffNothingToTest =
    "The staff queue sends nothing anywhere, so there is nothing to test";
inline constexpr std::string_view kStaffReceivedMessage =
    "Received. The application went to the credit union's staff, who will be in touch.";
inline constexpr std::string_view kStaffQueueStatus = "With the credit union's staff";

const LosAdapter& staff_adapter();

// The note of the staff queue's status answer.
std::string_view staff_status_note();

}  // namespace norva::loan_application
