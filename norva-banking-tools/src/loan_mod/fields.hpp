// The kinds of a commercial loan modification request, their steps and the fields each step
// asks for: the one list that the forms, the value checks, the summary and the filing read. The
// lists depend on the loan (a revolving line, its collateral items, its guarantors).
//
// Also the value texts shared by hints, rows and cards: `money_text`, `date_text`, `cut_text`.
//
// Pure functions over a `Loan` and constant tables; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "norva-banking-tools/src/loan_mod.hpp"
#include "norva-banking-tools/src/loan_mod/book.hpp"

namespace norva::banking_tools {

// Amounts of a request, in cents.
__extension__ using Cents = unsigned __int128;

struct ModificationKind {
  std::string_view key;
  std::string_view title;
  std::string_view step;  // the kind's own step
};

inline constexpr std::string_view kGuarantorStep = "guarantors";
inline constexpr std::string_view kRequestStep = "request";  // the kind step and the guarantors

struct LoanModChoice {
  std::string value;
  std::string label;
  bool operator==(const LoanModChoice&) const = default;
};

// The field applies only when the field `key` holds one of `values` ("equals": one value, "in":
// two or more).
struct AppliesWhen {
  std::string key;
  std::string op;
  std::vector<std::string> values;
  bool operator==(const AppliesWhen&) const = default;
};

struct LoanModField {
  std::string label;
  std::vector<LoanModChoice> choices;
  std::optional<std::string> hint;
  std::optional<uint32_t> max;
  std::string key;
  std::string type;  // "money", "percent", "number", "date", "boolean", "select", "text"
  std::optional<std::string> unit;
  std::optional<AppliesWhen> applies_when;
  bool required = false;
  bool positive = false;
  bool whole = false;
};

using FieldList = std::vector<LoanModField>;

// The five kinds in table order.
std::span<const ModificationKind> modification_kinds() noexcept;
const ModificationKind* find_modification_kind(std::string_view key) noexcept;
std::optional<std::string_view> kind_step(std::string_view kind) noexcept;
// "Maturity extension (extension), Renewal (renewal), ..."
std::string kind_list_text();
// The form title of a kind and step.
std::string_view modification_kind_label(std::string_view kind, std::string_view step) noexcept;
// The step that a kind and an optional step resolve to, or the message refusing them. The kind is
// compared exactly; the step is trimmed, and empty or none means the kind's own step.
std::variant<std::string_view, std::string> check_kind_and_step(
    std::string_view kind, std::optional<std::string_view> step);

// The fields of a step of a kind for the loan, or the refusal message.
std::variant<FieldList, std::string> modification_fields(const Loan& loan, std::string_view kind,
                                                         std::string_view step);
// The kind step's fields followed by the guarantor fields.
std::variant<FieldList, std::string> request_fields(const Loan& loan, std::string_view kind);
// Appends the new rate's fields, which apply by the controlling field's "fixed" or "variable".
void rate_change_fields(FieldList& list, const Loan& loan, std::string_view controlling_key);
FieldList guarantor_step_fields(const Loan& loan);
// The refusal of an advance on a revolving line.
std::string advance_refusal(const Loan& loan);

// The values the loan already supplies for a step (empty texts left out).
FieldValues loan_current_values(const Loan& loan, std::string_view kind, std::string_view step);

// "$1,500.50": whole dollars grouped by commas, the cents only when not zero.
std::string money_text(Cents cents);
inline Cents dollars(uint64_t whole) noexcept { return static_cast<Cents>(whole) * 100; }
std::string decimal_text(Cents value);
// "Dec 15, 2026" for "2026-12-15"; any other text unchanged.
std::string date_text(std::string_view text);
// The first `limit` characters and "…" when the text is longer.
std::string cut_text(std::string_view text, size_t limit);

}  // namespace norva::banking_tools
