// The `intake` family: intake.meridianlink (one LoansPQ loan's documents into a notebook,
// answering LoanIntakeResult; failures are kit errors) and intake.parseNotification (the
// verdict on one queue-notice e-mail; never fails once its parameters read).
#pragma once

#include "norva-dispatch/src/family.hpp"

namespace norva::intake {

extern const dispatch::FamilyTable kIntakeFamily;

}  // namespace norva::intake
