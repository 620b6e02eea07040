// Texts and rows that the request summary and the write tools share: the requested rate, long
// notes broken into rows, the loan-to-value rows, the document set of a GoDocs transaction, the
// refusals of the confirm gate and the look-up of a loan on the book.
//
// Pure, any thread; `find_book_loan` blocks on the book.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "norva-banking-tools/src/loan_mod/book.hpp"
#include "norva-banking-tools/src/loan_mod/fields.hpp"
#include "norva-forms/src/form_schema.hpp"

namespace norva::banking_tools {

struct CardRow {
  std::string label;
  std::string value;
  bool operator==(const CardRow&) const = default;
};

struct NoteRow {
  std::string label;
  std::string sub_label;
  std::string text;
  bool operator==(const NoteRow&) const = default;
};

// "67.2%": the amount over the value in tenths of a percent, rounded half up; "no valued
// collateral" when the value is 0 or the amount is too large to compute with.
std::string loan_to_value_text(Cents amount, Cents value);

// The text of the rate the request asks for, by its controlling field ("rate_type" or
// "rate_treatment").
std::string rate_text(const FieldValues& values, const forms::FormSchema& form, const Loan& loan,
                      std::string_view controlling_key);

// Appends the text's words as note rows of at most 110 characters (a longer word stands alone);
// the first row carries the label and sub-label.
void wrapped_note_rows(std::vector<NoteRow>& rows, std::string_view label,
                       std::string_view sub_label, std::string_view text);

void push_row_if_present(std::vector<CardRow>& rows, std::string_view label,
                         const std::optional<std::string>& value);

// The collateral value and loan-to-value rows of a change, before and after; nothing when both
// values are 0.
void loan_to_value_rows(Cents value_before, Cents value_after, Cents amount_before,
                        Cents amount_after, const Loan& loan, std::vector<CardRow>& rows);

// The documents of a GoDocs transaction for the request, in order, without repeats.
std::vector<std::string> godocs_document_set(std::string_view kind, const FieldValues& values,
                                             const Loan& loan);

// The loan of the number, or the text for the model when the book has none or fails.
std::variant<Loan, std::string> find_book_loan(const LoanBook& book, uint64_t number,
                                               std::stop_token stop);

}  // namespace norva::banking_tools
