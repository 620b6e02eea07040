// The `reports` family of callJson: reports.render, which renders a report template (its
// `source`) with its `data` through the report registry and replies {"html": ...}.
//
// Parameters read by the record rules (a JSON error before anything else); a template that does
// not parse or render fails with "report render failed: {}" and the engine's text. Any other
// `reports.` name is an unknown method.
#pragma once

#include "norva-dispatch/src/family.hpp"

namespace norva::reports {

extern const dispatch::FamilyTable kReportsFamily;

}  // namespace norva::reports
