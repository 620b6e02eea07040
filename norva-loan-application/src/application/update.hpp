// Changing a loan application: the one step that applies an `Update` (from the assistant's
// update tool or from staff through the lending methods) to a copy of the application, and the
// small operations around it that the lending methods and the send path share.
//
// Whatever the member or staff type in applies immediately and is confirmed. A value that comes
// from a document never replaces an existing one: an empty field takes it as unconfirmed, and a
// filled field keeps it alongside as a candidate until someone accepts or dismisses it.
//
// Pure functions except `copy_lending_record`, which reads the process-wide sending set. Any
// thread may call them. Refusals throw LendingError with the message for the model or staff.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "norva-forms/src/form_schema.hpp"
#include "norva-json/src/value_fwd.hpp"
#include "norva-loan-application/src/application/records.hpp"

namespace norva::loan_application {

// Reads an update from the call's arguments. A `fields` object whose member (in key order) is
// neither a string nor null fails with "fields.{key}: pass the value as a string, or null to
// remove it"; any other decoding failure with one fixed text that says what an update holds.
Update parse_application_update(const json::Value& arguments);

// The trimmed staff identity; "A staff update needs the staff user's identity" when that is
// empty or longer than 200 characters.
std::string staff_identity(std::string_view text);

// The application after `update`, on a copy (the given one is untouched), or the first refusal:
// a sent application, a stale revision, the source, the document name, a value both set and
// accepted, then each field value (unknown keys, deletions by a document, the field's format),
// accepted candidates, dismissed candidates, confirmations, and the revision ceiling. The result
// has the next revision, schemaVersion 1 and `reviewed` false.
Application update_application_fields(const Application& application, const Update& update,
                                      const std::optional<std::string>& staff,
                                      const forms::FormSchema& schema);

// No required field missing, and every field confirmed without a candidate.
bool is_application_complete(const Application& application, const forms::FormSchema& schema);

// A copy of the application's submission as readers see it: a "pending" submission that no send
// of this notebook is working on in this process (or whose sending set is poisoned) reads
// "unknown". None without a submission.
std::optional<Submission> copy_lending_record(std::string_view notebook_id,
                                              const Application& application);

// One answer row of a form summary.
LabeledValue new_form_answer_row(std::string_view key, std::string_view label, std::string value);

}  // namespace norva::loan_application
