// Staff's settlement of a submission whose outcome is unknown: the loan system is searched for
// an application made from the notebook (the staff queue's attempts by the sealed number's
// meta); a find makes the submission submitted; a complete search that finds nothing, 15
// minutes or more after the attempt began, may clear it (rejected, so it can be sent again).
// Every outcome after the session check is written to the notebook's interaction log as
// "submission.reconciled".
//
// Blocking; any thread. Failures leave as the kit's Lending error.
#pragma once

#include <string>
#include <string_view>

#include "norva-lending/src/records.hpp"
#include "norva-loan-application/src/los/adapter.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::lending {

SubmissionResult reconcile_submission_attempt(sdk::NorvaKit& kit, std::string_view session_id,
                                              std::string_view agent_key,
                                              const std::optional<std::string>& staff, bool clear,
                                              loan_application::SharedLosSetup given);

// The lending.reconcileAttempt method.
std::string reconcile_attempt(sdk::NorvaKit& kit, const ReconcileParams& params);

}  // namespace norva::lending
