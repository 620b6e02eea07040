/*
 * Builds the form document for a step, has the form reader check it, and draws it as a prefilled
 * chat widget with a text for the model. The same builder serves two paths: request_form_schema
 * needs just the schema, to check values against, while render_modification_review goes on to show
 * the form. In a review, submitted values are laid over the loan's current ones, each is checked,
 * and the outcome fills both the widget and the text. Refusals from the field list, the form
 * reader or the widget come back as the text side of the result.
 */
#include "norva-banking-tools/src/loan_mod/review.hpp"

#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "norva-banking-tools/src/loan_mod/values.hpp"
#include "norva-chat/src/tools/form_widget.hpp"
#include "norva-forms/src/evaluate.hpp"
#include "norva-forms/src/validate.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::banking_tools {

namespace {

using json::Value;

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  return fmt::format("{}", fmt::join(items, separator));
}

// An empty input gives an empty array, so a form that uses no optional features still writes its
// "requires" list.
Value text_list(const std::vector<std::string>& items) {
  Value list = Value::array();
  for (const std::string& item : items) list.as_array()->push_back(Value(item));
  return list;
}

// Starts with a space because it is appended to a finished sentence. An empty list is stated as
// "none" so the model is told outright that nothing came from that source.
std::string filled_sentence(std::string_view source, const std::vector<std::string>& entries) {
  if (entries.empty()) return fmt::format(" {}: none.", source);
  return fmt::format(" {}: {}.", source, joined(entries, "; "));
}

}  // namespace

// The limit counts bytes, and one character outside the set rejects the whole key: "proposed_rate"
// comes back as it is, "proposed-rate" gives none.
std::optional<std::string> loan_mod_form_key_to_input(std::string_view key) {
  if (key.empty() || key.size() > 200) return std::nullopt;
  const bool plain = std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
  if (!plain) return std::nullopt;
  return std::string(key);
}

void register_loan_mod_form_keys() {
  chat::set_form_key_mapping("loan_mod_submit", loan_mod_form_key_to_input);
}

// Key, label, type and required are written for every field; the rest appear just when set, so a
// missing member means the field has no such limit or hint.
Value form_field_json(const LoanModField& field) {
  Value out = Value::object();
  out["key"] = Value(field.key);
  out["label"] = Value(field.label);
  out["type"] = Value(field.type);
  out["required"] = Value(field.required);
  if (field.positive) out["positive"] = Value(true);
  if (field.whole) out["whole"] = Value(true);
  if (field.max) out["max"] = Value(static_cast<uint64_t>(*field.max));
  if (field.unit) out["unit"] = Value(*field.unit);
  if (field.hint) out["hint"] = Value(*field.hint);
  if (!field.choices.empty()) {
    Value choices = Value::array();
    for (const LoanModChoice& choice : field.choices) {
      Value c = Value::object();
      c["value"] = Value(choice.value);
      c["label"] = Value(choice.label);
      choices.as_array()->push_back(std::move(c));
    }
    out["choices"] = std::move(choices);
  }
  if (field.applies_when) {
    Value condition = Value::object();
    condition["key"] = Value(field.applies_when->key);
    condition["op"] = Value(field.applies_when->op);
    // The shape follows the number of values: one is written as a bare text, several as an array.
    condition["value"] = field.applies_when->values.size() == 1
                             ? Value(field.applies_when->values.front())
                             : text_list(field.applies_when->values);
    // The document takes a list of conditions, so the single condition is wrapped in an array of
    // one.
    Value conditions = Value::array();
    conditions.as_array()->push_back(std::move(condition));
    out["appliesWhen"] = std::move(conditions);
  }
  return out;
}

Value draw_loan_mod_form(std::string_view kind, std::string_view step, const FieldList& fields,
                         Value fixed_inputs) {
  std::vector<std::string> features;
  // Adds a feature once, in order of first use, however many fields need it.
  const auto uses = [&](std::string_view feature) {
    if (std::find(features.begin(), features.end(), feature) == features.end()) {
      features.emplace_back(feature);
    }
  };
  Value field_list = Value::array();
  for (const LoanModField& field : fields) {
    if (field.applies_when) {
      uses("appliesWhen");
      // An "in" condition is a feature of its own and is listed in addition to "appliesWhen".
      if (field.applies_when->op == "in") uses("condition.in");
    }
    field_list.as_array()->push_back(form_field_json(field));
  }
  Value form = Value::object();
  form["format"] = Value(1);
  // For kind "rate" and step "terms" this gives "loan-mod-rate-terms".
  form["key"] = Value(fmt::format("loan-mod-{}-{}", kind, step));
  form["version"] = Value(1);
  form["requires"] = text_list(features);
  form["label"] = Value(std::string(modification_kind_label(kind, step)));
  form["placements"] = text_list({"inline"});
  form["binding"]["tool"] = Value("loan_mod_submit");
  form["fixedInput"] = std::move(fixed_inputs);
  form["fields"] = std::move(field_list);
  return form;
}

// Checks the document through its written text, so the reader sees what a consumer of the form
// would. Writing and reading fail with different exception types; both are turned into a message
// here, and other exceptions pass through.
std::variant<forms::FormSchema, std::string> form_json_to_schema(const Value& form) {
  std::string text;
  try {
    text = json::to_string(form);
  } catch (const json::Error& e) {
    return std::string(e.what());
  }
  try {
    return forms::validate_form_schema(text);
  } catch (const forms::FormSchemaError& e) {
    return std::string(e.what());
  }
}

std::variant<forms::FormSchema, std::string> request_form_schema(const Loan& loan,
                                                                 std::string_view kind) {
  std::variant<FieldList, std::string> fields = request_fields(loan, kind);
  if (std::string* message = std::get_if<std::string>(&fields)) return std::move(*message);
  // The fixed inputs are empty because this document is read for its schema and then discarded,
  // not shown.
  return form_json_to_schema(
      draw_loan_mod_form(kind, kRequestStep, std::get<FieldList>(fields), Value::object()));
}

// The refusals come first, then the document and its schema, then the values, and last the widget
// and the text. Checking values needs the schema, and the text needs the lists gathered while the
// values are sorted.
LoanModReview render_modification_review(platform::Env& env, const Loan& loan,
                                         std::string_view kind, std::string_view step,
                                         const FieldValues& submitted,
                                         const FieldProblems& problems) {
  std::variant<FieldList, std::string> listed = modification_fields(loan, kind, step);
  if (std::string* message = std::get_if<std::string>(&listed)) return std::move(*message);
  const FieldList& fields = std::get<FieldList>(listed);
  // The guarantor step is taken as it stands, without asking check_kind_and_step. For other steps,
  // std::get relies on that function accepting whatever modification_fields accepted above; a
  // refusal would throw std::bad_variant_access.
  const std::string resolved =
      step == kGuarantorStep
          ? std::string(kGuarantorStep)
          : std::string(std::get<std::string_view>(check_kind_and_step(kind, step)));

  // Gathers every unknown key before refusing, so one reply names them all.
  std::vector<std::string> foreign;
  for (const auto& entry : submitted) {
    const std::string& key = entry.first;
    if (std::none_of(fields.begin(), fields.end(),
                     [&](const LoanModField& f) { return f.key == key; })) {
      foreign.push_back(key);
    }
  }
  if (!foreign.empty()) {
    return fmt::format(
        "These values are not fields of this step: {}. Give only the fields listed below, or "
        "draw the step they belong to.",
        joined(foreign, ", "));
  }

  // Registering on each drawing means no earlier setup call is needed. This and the form id below
  // come after the refusals, so a refused step does not use up an id.
  register_loan_mod_form_keys();
  Value fixed = Value::object();
  fixed["loan"] = Value(loan.number);
  fixed["kind"] = Value(std::string(kind));
  fixed["step"] = Value(resolved);
  fixed["form"] = Value(chat::next_form_id(env));
  const Value form = draw_loan_mod_form(kind, resolved, fields, std::move(fixed));
  std::variant<forms::FormSchema, std::string> checked_schema = form_json_to_schema(form);
  if (std::string* message = std::get_if<std::string>(&checked_schema)) return std::move(*message);
  const forms::FormSchema& schema = std::get<forms::FormSchema>(checked_schema);

  // The loan's values go in first so that submitted ones replace them.
  FieldValues prefill = loan_current_values(loan, kind, resolved);
  for (const auto& [key, value] : submitted) prefill.insert_or_assign(key, value);
  // Holds just the values that pass. A failing one counts as unanswered when deciding which fields
  // apply.
  forms::Answers checked;
  for (const auto& [key, value] : prefill) {
    FieldCheck check = check_loan_mod_field(schema, key, value);
    if (check.value) checked.emplace(key, std::move(*check.value));
  }
  const std::vector<bool> applies = forms::applicable_fields(schema, &checked);

  std::vector<std::string> from_loan;
  std::vector<std::string> from_conversation;
  std::vector<std::string> left_out;
  std::map<std::string, std::string> values;
  for (size_t i = 0; i < schema.fields.size(); ++i) {
    // A field that does not apply is left out of both the form's values and the text, even if a
    // value was submitted for it.
    if (!applies[i]) continue;
    const forms::FormField& field = schema.fields[i];
    const bool submitted_here = submitted.contains(field.key);
    // A value that passed is filled in and credited to its source. A submitted one that failed is
    // kept as typed so the user can correct it, while a loan value that failed leaves the field
    // blank.
    if (const auto it = checked.find(field.key); it != checked.end()) {
      (submitted_here ? from_conversation : from_loan)
          .push_back(fmt::format("{} {}", field.label, it->second));
      values.emplace(field.key, it->second);
    } else if (submitted_here) {
      std::string collapsed = collapse_whitespace(submitted.find(field.key)->second);
      // Counts characters, not bytes: 500 still fits, 501 is left out and named in the text. Blank
      // text is skipped without mention.
      if (json::char_count(collapsed) > kMaxFormValueChars) {
        left_out.push_back(field.key);
      } else if (!collapsed.empty()) {
        from_conversation.push_back(fmt::format("{} (needs fixing)", field.label));
        values.emplace(field.key, std::move(collapsed));
      }
    }
  }

  const bool guarantors = resolved == kGuarantorStep;
  chat::FormSubmit submit;
  // The closing sentence below quotes this label, so the text and the button agree.
  submit.label = guarantors ? "Add to request" : "Review request";
  submit.lead = guarantors ? "Add this guarantor change to the modification request."
                           : "Review this modification request.";
  submit.input_key = "fields";
  // Each field key maps to itself, in line with the mapping registered above.
  for (const forms::FormField& field : schema.fields) submit.keys.emplace(field.key, field.key);
  std::optional<chat::ChatWidget> widget = chat::form_widget(
      form, submit, values, problems,
      std::string("Sending this adds it to the request. Nothing is filed until you confirm the "
                  "summary."));
  // Without a widget the caller still gets an instruction, so the model can gather the values by
  // asking.
  if (!widget)
    return std::string("This form cannot be drawn in the chat, so ask for the values instead.");

  const std::string_view title = modification_kind_label(kind, resolved);
  std::string text =
      fmt::format("The {} form is drawn for {} (loan {}).", title, loan.borrower, loan.number);
  text += filled_sentence("Filled in from the loan", from_loan);
  text += filled_sentence("Filled in from the conversation", from_conversation);
  if (!left_out.empty()) {
    text += fmt::format(" Left out because a form field holds at most {} characters: {}.",
                        kMaxFormValueChars, joined(left_out, ", "));
  }
  // Decided by the problems the caller passed in: with none the model is told how the form is
  // sent, otherwise to wait for a corrected one.
  if (problems.empty()) {
    text += fmt::format(
        " Ask the user to check the form and send it with {}; its values then come back to "
        "loan_mod_submit.",
        submit.label);
  } else {
    text +=
        " The form is drawn again with the problems marked: tell the user what needs fixing and "
        "wait for the corrected form.";
  }
  return DrawnReview{std::move(*widget), std::move(text)};
}

}  // namespace norva::banking_tools
