// The forms of a loan modification step and their review: a field list drawn as a form document
// (the form-schema format, bound to `loan_mod_submit` with the loan, kind, step and form id as
// fixed inputs), checked by the form reader, and drawn as a "form" widget prefilled with what
// the loan and the conversation supply, with a text for the model saying what came from where.
//
// Pure but for the process-wide form counter (`chat::next_form_id`); any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "norva-banking-tools/src/loan_mod/book.hpp"
#include "norva-banking-tools/src/loan_mod/fields.hpp"
#include "norva-chat/src/records.hpp"
#include "norva-forms/src/form_schema.hpp"
#include "norva-json/src/value_fwd.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::banking_tools {

inline constexpr size_t kMaxFormValueChars = 500;

// One field as the form document writes it.
json::Value form_field_json(const LoanModField& field);

// The form document "loan-mod-{kind}-{step}" of a field list.
json::Value draw_loan_mod_form(std::string_view kind, std::string_view step,
                               const FieldList& fields, json::Value fixed_inputs);

// The checked schema of a form document, or the reader's message.
std::variant<forms::FormSchema, std::string> form_json_to_schema(const json::Value& form);

// The schema of a kind's whole request (its step and the guarantors), or the refusal.
std::variant<forms::FormSchema, std::string> request_form_schema(const Loan& loan,
                                                                 std::string_view kind);

// A drawn review: the form widget and the text for the model.
struct DrawnReview {
  chat::ChatWidget widget;
  std::string text;
};
// The review, or the plain text that replaces it (a refusal, or a form that cannot be shown).
using LoanModReview = std::variant<DrawnReview, std::string>;

using FieldProblems = std::map<std::string, std::string>;

// Maps a review field key to an argument name. Keys of 1-200 bytes made only of ASCII letters,
// digits and "_" map to themselves; any other key maps to none.
std::optional<std::string> loan_mod_form_key_to_input(std::string_view key);
// Registers that mapping as the form-key mapping of `loan_mod_submit` (again is harmless).
void register_loan_mod_form_keys();

// The review of a step (or the text that replaces it), prefilled with the loan's values and the
// submitted ones, showing `problems` on its fields.
LoanModReview render_modification_review(platform::Env& env, const Loan& loan,
                                         std::string_view kind, std::string_view step,
                                         const FieldValues& submitted,
                                         const FieldProblems& problems);

}  // namespace norva::banking_tools
