// What the four loan-modification chat tools share: their requirement (the agents with the
// "commercial-loan-modification" skill), the book they work on, the field descriptions given to
// the model in place of a form, and the texts of the confirm gate's refusals.
//
// Pure over constant texts; any thread.
#pragma once

#include <string>
#include <string_view>

#include "norva-banking-tools/src/loan_mod/book.hpp"
#include "norva-banking-tools/src/loan_mod/card.hpp"
#include "norva-banking-tools/src/loan_mod/fields.hpp"
#include "norva-chat/src/tool.hpp"
#include "norva-chat/src/tools/preview_gate.hpp"

namespace norva::banking_tools {

inline constexpr std::string_view kLoanModScope = "loan_mod";
inline constexpr std::string_view kRequestArtifact = "loan-mod-request";
inline constexpr std::string_view kLoanNumberError =
    "Error: give the loan number from loan_mod_lookup.";

const chat::ToolRequirement& loan_mod_requirement();

// The book the tools work on: the process-wide sample book.
LoanBook& loan_book();
BookFacts book_facts(const LoanBook& book);

// "- {key} ({type}, required|optional): {label}." with the choices and the condition.
std::string field_description_line(const LoanModField& field);
// One line per field, joined by line feeds.
std::string field_descriptions_text(const FieldList& fields);

// The filing tool's words for a refusal of the gate.
std::string gate_refusal_text(const chat::PreviewRefusal& refusal);
// The GoDocs tool's words for a refusal of the gate.
std::string godocs_refusal(const chat::PreviewRefusal& refusal);
// What follows the sentence that offers a GoDocs transaction.
std::string_view godocs_offer_note() noexcept;

// The titles joined by "; ".
std::string joined_titles(const std::vector<std::string>& titles);

// The member `key` when it is a JSON string, trimmed; none for any other value or none.
std::optional<std::string_view> string_member(const json::Value& arguments, std::string_view key);
// The same, with the empty text for none.
std::string trimmed_string_member(const json::Value& arguments, std::string_view key);

}  // namespace norva::banking_tools
