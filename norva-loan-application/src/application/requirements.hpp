// What a loan application still needs against its form schema: the fields it misses, those
// required now, those it would miss under another mode, what a submission to the
// loan-origination system needs beyond the form's own requirements (and the staff and Fineract
// adapters' lists built on it), the group a field is shown in, and whether an update written
// against an older revision may still apply to the current one.
//
// An application's answers are its stored field values, not trimmed; any field that is present
// is answered, no matter what text it holds. Pure functions that never fail; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "norva-forms/src/evaluate.hpp"
#include "norva-forms/src/form_schema.hpp"
#include "norva-json/src/value_fwd.hpp"
#include "norva-loan-application/src/application/records.hpp"

namespace norva::loan_application {

// Field key to value text, for the form's evaluation.
forms::Answers application_answers(const Application& application);

// The required fields without an answer, in schema order; only the mode field's key while the
// application holds no valid mode.
std::vector<std::string> application_missing_fields(const forms::FormSchema& schema,
                                                    const Application& application);
// The fields required now, answered or not, in schema order; the same mode rule.
std::vector<std::string> application_required_fields(const forms::FormSchema& schema,
                                                     const Application& application);
// The missing fields were "intent" answered `mode`, whatever the application holds.
std::vector<std::string> application_missing_fields_for_mode(const forms::FormSchema& schema,
                                                             const Application& application,
                                                             std::string_view mode);

// The fields a submission needs beyond the missing ones: those of the submission mode
// ("refinance" when the trimmed intent says exactly that, else "apply") that the application's
// own mode does not already list as missing, in that mode's order.
std::vector<std::string> submission_extra_fields(const Application& application,
                                                 const forms::FormSchema& schema);
// What the staff queue needs before a submission: submission_extra_fields.
std::vector<std::string> staff_submission_missing(const Application& application,
                                                  const forms::FormSchema& schema,
                                                  const json::Value& setup_values);
// What Fineract needs: submission_extra_fields, and "collateral" (once) unless the setup's
// `product` object holds a plain whole number under the application's trimmed collateral
// ("auto" when it has none).
std::vector<std::string> fineract_submission_missing(const Application& application,
                                                     const forms::FormSchema& schema,
                                                     const json::Value& setup_values);

// The first group (schema order) that lists `key`; null for none.
const forms::FormGroup* group_of_field(const forms::FormSchema& schema, std::string_view key);

// For an update written against `base` (the stored revision `update.expected_revision`) while
// `current` is newer: moves the expected revision to current's when nothing the update touches
// differs between the two (the mode field when base holds it, the update's fields and listed
// keys, and both rate-role fields once one of them is touched), and `reviewed` and the
// submission are unchanged. Otherwise leaves the update as it is.
void rebase_stale_update(const Application& current, const Application& base, Update& update,
                         const forms::FormSchema& schema);

}  // namespace norva::loan_application
