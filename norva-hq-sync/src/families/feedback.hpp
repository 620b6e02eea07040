// The `feedback` family: feedback.record, feedback.summary, feedback.export and feedback.clear
// over the local log of product events (feedback.hpp). Refusals carry their text alone.
#pragma once

#include "norva-dispatch/src/family.hpp"

namespace norva::hq_sync {

extern const dispatch::FamilyTable kFeedbackFamily;

}  // namespace norva::hq_sync
