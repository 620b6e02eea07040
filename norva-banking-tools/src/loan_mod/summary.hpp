// What a modification request does to its loan, as display texts: a title, a headline, rows with
// the loan's figures before and after (collateral value, balance, loan to value) and notes (the
// free texts, the warnings, the GoDocs offer or transaction). The one place where a request's
// effect on the loan is computed; its warnings inform and never block.
//
// Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "norva-banking-tools/src/loan_mod.hpp"
#include "norva-banking-tools/src/loan_mod/book.hpp"
#include "norva-banking-tools/src/loan_mod/rows.hpp"

namespace norva::banking_tools {

struct SummaryHeadline {
  std::string label;
  std::string value;
  std::optional<std::string> detail;
};

struct ModificationSummary {
  std::string title;
  SummaryHeadline headline;
  std::vector<CardRow> rows;
  std::vector<NoteRow> notes;
};

// How the summary mentions GoDocs: not at all, the documents a transaction would hold, or the
// transaction created.
struct GoDocsOffered {};
using GoDocsMention = std::variant<std::monostate, GoDocsOffered, Transaction>;

// The summary, or the refusal of the kind's request form.
std::variant<ModificationSummary, std::string> build_modification_summary(
    const Loan& loan, std::string_view kind, const FieldValues& values,
    const GoDocsMention& godocs);

// The summary without GoDocs as plain text lines; none when the summary cannot be built.
std::optional<std::string> modification_summary_text(const Loan& loan, std::string_view kind,
                                                     const FieldValues& values);

}  // namespace norva::banking_tools
