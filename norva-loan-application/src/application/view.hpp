// The loan application as the notebook displays it. Each form field is a row, under the same
// groups as in the form; a row gives the field's state (missing, to confirm, disputed by a
// document, confirmed) and a readable, masked value. The whole form's progress comes with it.
//
// Sensitive values (a field marked sensitive, and every tax-id field) are masked in everything
// shown; the record itself keeps its values as given. Nothing here changes the application. Pure
// functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-forms/src/form_schema.hpp"
#include "norva-json/src/record_fwd.hpp"
#include "norva-loan-application/src/application/records.hpp"

namespace norva::loan_application {

// One field row; `state` is "missing", "toConfirm", "candidate" or "confirmed".
struct FormFieldState {
  std::string key;
  std::string label;
  std::string state;
  std::optional<std::string> value;      // absent for "missing"
  std::optional<std::string> candidate;  // the candidate's value, when there is one
  // The candidate's document when there is a candidate, else the field's own.
  std::optional<std::string> source_document;
  std::optional<std::string> confirmed_by;
  bool operator==(const FormFieldState&) const = default;
};
const json::RecordDesc& record_desc(const FormFieldState*);

struct FormGroupProgress {
  std::string key;
  std::string label;
  std::vector<FormFieldState> rows;
  uint64_t missing = 0;     // rows "missing"
  uint64_t to_confirm = 0;  // rows "toConfirm" or "candidate"
  bool operator==(const FormGroupProgress&) const = default;
};
const json::RecordDesc& record_desc(const FormGroupProgress*);

struct FormProgress {
  std::vector<FormGroupProgress> groups;  // groups without rows left out
  uint64_t required = 0;
  uint64_t missing = 0;
  uint64_t to_confirm = 0;
  uint64_t revision = 0;
  bool operator==(const FormProgress&) const = default;
};
const json::RecordDesc& record_desc(const FormProgress*);

// The rows of a group's `keys`, in their order: those that are required now (`required`) or
// that the application holds, and that the schema defines.
std::vector<FormFieldState> group_rows(const std::vector<std::string>& keys,
                                       const std::vector<std::string>& required,
                                       const Application& application,
                                       const forms::FormSchema& schema);

// The row of `definition` for the application's field of that key (null: none).
FormFieldState describe_field_state(const forms::FormField& definition, const Field* field);

// `value` as shown for the field: trimmed; masked when sensitive ("••/••/••••" for a date,
// "•••• " and the last four characters otherwise); else by type: a number with its unit, money
// as "$1,234.50" (cents rounded half away from zero, no cents when they are zero), a percent with
// two decimals, a ten-digit US phone number as "(555) 010-1234", a choice's label, a date as
// "Mar 5, 2024", a boolean "true"/"false" as "Yes"/"No"; anything that does not read so, as it
// is.
std::string mask_field_value(const forms::FormField& definition, std::string_view value);

// The rows of every group with their counts, the lengths of the required and missing lists,
// the groups' total to confirm and the application's revision.
FormProgress form_progress(const Application& application, const forms::FormSchema& schema);

}  // namespace norva::loan_application
