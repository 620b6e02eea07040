/*
 * Words the sentences and field lines that the loan-modification tools hand to the model, and
 * picks text members out of tool arguments. Field lines are built bottom up: one field becomes one
 * line, and the list version joins the lines. The two refusal functions take the same gate kinds
 * but speak for different tools, so a kind added to the gate needs a sentence in both. Apart from
 * the sample book and a requirement built once, no state is kept here.
 */
#include "norva-banking-tools/src/loan_mod/tool_common.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/text.hpp"

namespace norva::banking_tools {

// Built on the first call and never destroyed, so the returned reference stays usable even while
// other statics are torn down at exit.
const chat::ToolRequirement& loan_mod_requirement() {
  static const NoDestructor<chat::ToolRequirement> requirement(
      chat::AgentsRequirement{{"commercial-loan-modification"}, {}});
  return *requirement;
}

LoanBook& loan_book() { return sample_book(); }

BookFacts book_facts(const LoanBook& book) { return {book.bank_name(), book.is_sample()}; }

// The choices and the condition each carry their own leading space, so either can be empty without
// leaving a gap. Choices labelled Fixed and Floating with values fixed and floating give "
// Choices: Fixed (fixed), Floating (floating).".
std::string field_description_line(const LoanModField& field) {
  std::string choices;
  if (!field.choices.empty()) {
    std::string listed;
    for (const LoanModChoice& choice : field.choices) {
      if (!listed.empty()) listed += ", ";
      listed += fmt::format("{} ({})", choice.label, choice.value);
    }
    choices = fmt::format(" Choices: {}.", listed);
  }
  std::string condition;
  if (field.applies_when) {
    std::string values;
    for (const std::string& value : field.applies_when->values) {
      if (!values.empty()) values += " or ";
      values += value;
    }
    condition = fmt::format(" Only when {} is {}.", field.applies_when->key, values);
  }
  return fmt::format("- {} ({}, {}): {}.{}{}", field.key, field.type,
                     field.required ? "required" : "optional", field.label, choices, condition);
}

std::string field_descriptions_text(const FieldList& fields) {
  std::string out;
  for (const LoanModField& field : fields) {
    if (!out.empty()) out += '\n';
    out += field_description_line(field);
  }
  return out;
}

std::string gate_refusal_text(const chat::PreviewRefusal& refusal) {
  using Kind = chat::PreviewRefusal::Kind;
  switch (refusal.kind) {
    case Kind::DirectRun:
      return "Refused: a modification request is previewed and filed in the conversation only.";
    case Kind::NoPendingPreview:
      return "Nothing is waiting to be filed. Preview the request with loan_mod_submit, show the "
             "user the summary, and confirm only after the user has answered it in the chat. "
             "Nothing was filed.";
    case Kind::NotAnswered:
      return "The user has not answered the preview yet. Wait for the user's reply in the chat "
             "and confirm only when they agree to file it. Nothing was filed.";
    case Kind::ConversationUnreadable:
      return fmt::format("Error: the conversation could not be read: {}", refusal.host_error);
  }
  // Reached only by a value outside the cases above. The switch has no default, so a compiler can
  // warn about a kind that has no text yet.
  return {};
}

std::string godocs_refusal(const chat::PreviewRefusal& refusal) {
  using Kind = chat::PreviewRefusal::Kind;
  switch (refusal.kind) {
    case Kind::DirectRun:
      return "Refused: a GoDocs transaction is offered and created in the conversation.";
    case Kind::NoPendingPreview:
      return "No GoDocs transaction is waiting to be created. Offer it with loan_mod_godocs and "
             "confirm only after the user has answered the offer. Nothing was created.";
    case Kind::NotAnswered:
      return "The user has not answered the GoDocs offer yet. Wait for their reply in the chat "
             "before confirming. Nothing was created.";
    case Kind::ConversationUnreadable:
      return fmt::format("Error: the conversation could not be read: {}", refusal.host_error);
  }
  return {};
}

std::string_view godocs_offer_note() noexcept {
  return "Ask the user whether to create it; only after a yes, call loan_mod_godocs with confirm "
         "true. The sample service sends nothing and generates no documents.";
}

std::string joined_titles(const std::vector<std::string>& titles) {
  return fmt::format("{}", fmt::join(titles, "; "));
}

// The view points into `arguments` and must not outlive it.
std::optional<std::string_view> string_member(const json::Value& arguments, std::string_view key) {
  const json::Value* member = arguments.find(key);
  const json::String* text = member ? member->as_string() : nullptr;
  if (text == nullptr) return std::nullopt;
  return text->view();
}

// A missing member, a number and a text of spaces all come back as the same empty text; use
// string_member where the difference matters. The result is a copy, independent of `arguments`.
std::string trimmed_string_member(const json::Value& arguments, std::string_view key) {
  return std::string(json::trim_unicode(string_member(arguments, key).value_or("")));
}

}  // namespace norva::banking_tools
