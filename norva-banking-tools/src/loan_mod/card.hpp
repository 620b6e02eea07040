// The record card of a modification request, previewed or filed, and the card of a request
// stored in a "loan-mod-request" artifact, which the chat's record views draw again.
//
// Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "norva-banking-tools/src/loan_mod.hpp"
#include "norva-banking-tools/src/loan_mod/book.hpp"
#include "norva-banking-tools/src/loan_mod/summary.hpp"
#include "norva-chat/src/records.hpp"

namespace norva::banking_tools {

// The book facts a card states.
struct BookFacts {
  std::string bank;
  bool sample = true;
};

// The card of a request: previewed without a request id, filed with one; or the summary's
// refusal.
std::variant<chat::ChatWidget, std::string> modification_request_card(
    const BookFacts& book, const Loan& loan, std::string_view kind, const FieldValues& values,
    const std::optional<std::string>& request_id, const GoDocsMention& godocs);

// The text members of a JSON object of field values (nothing for another value).
FieldValues field_values_of(const json::Value& fields);
// The values of a stored request's fields.
inline FieldValues record_field_values(const RequestRecord& record) {
  return field_values_of(record.fields);
}

// The card of a stored request's text, or none when the text is not a stored request, its id is
// empty or its kind is not one of the five.
std::optional<chat::ChatWidget> request_record_card(std::string_view content);

}  // namespace norva::banking_tools
