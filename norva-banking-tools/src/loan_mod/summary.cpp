/*
 * Works out what a requested loan change does to the loan and presents it as a title, a headline,
 * rows and notes, or as plain text. The builder first gets the form schema for the loan and kind,
 * because field values are shown through it, then computes collateral and balance before and
 * after, and lastly picks the headline and rows by kind. The text function runs the same builder
 * and flattens its result, so card data and text come from one calculation. Nothing is kept
 * between calls, and a field that was not given is an expected case throughout.
 */
#include "norva-banking-tools/src/loan_mod/summary.hpp"

#include <fmt/format.h>

#include "norva-banking-tools/src/loan_mod/fields.hpp"
#include "norva-banking-tools/src/loan_mod/review.hpp"
#include "norva-banking-tools/src/loan_mod/tool_common.hpp"
#include "norva-banking-tools/src/loan_mod/values.hpp"
#include "norva-forms/src/evaluate.hpp"

namespace norva::banking_tools {

namespace {

// All bits set is the largest value of an unsigned type; the clamping below relies on Cents being
// unsigned.
constexpr Cents kMaxCents = ~Cents(0);

// Compares against the room left under the maximum, so the test itself cannot overflow: with a at
// 5 below the maximum and b at 10, the result is the maximum.
Cents saturating_add(Cents a, Cents b) { return a > kMaxCents - b ? kMaxCents : a + b; }
// Stops at 0 where an unsigned subtraction would wrap: 300 less 500 gives 0.
Cents saturating_sub(Cents a, Cents b) { return a > b ? a - b : 0; }

// Read access to the request's values by field key. It holds references, so the form and the
// values must outlive it.
class Request {
 public:
  Request(const forms::FormSchema& form, const FieldValues& values)
      : form_(form), values_(values) {}

  // Null means the key is absent; a key with an empty value still gives a pointer. The pointer
  // refers into the values and is good only as long as they are unchanged.
  const std::string* raw(std::string_view key) const {
    const auto it = values_.find(key);
    return it == values_.end() ? nullptr : &it->second;
  }
  // An absent key gives no value, which callers either hand on to push_row_if_present or replace
  // with a text of their own.
  std::optional<std::string> display(std::string_view key) const {
    const std::string* value = raw(key);
    if (value == nullptr) return std::nullopt;
    return display_field_value(form_, key, *value);
  }
  // An absent amount and one that cannot be parsed look the same to the caller.
  std::optional<Cents> money(std::string_view key) const {
    const std::string* value = raw(key);
    return value ? parse_money_amount(*value) : std::nullopt;
  }
  // Compares the stored value, not the displayed one; an absent key matches nothing, not even an
  // empty text.
  bool is(std::string_view key, std::string_view value) const {
    const std::string* v = raw(key);
    return v != nullptr && *v == value;
  }

 private:
  const forms::FormSchema& form_;
  const FieldValues& values_;
};

std::string names_text(const std::vector<const Guarantor*>& people) {
  if (people.empty()) return "none";
  std::string out;
  for (const Guarantor* g : people) {
    if (!out.empty()) out += ", ";
    out += g->name;
  }
  return out;
}

// Describes the guarantors after the change, in the loan's order. With A, B and C on the loan and
// a reference that resolves to index 1, the release text is "Release B; still on: A, C".
std::string guarantors_row(const Loan& loan, const Request& request) {
  std::vector<const Guarantor*> all;
  for (const Guarantor& g : loan.guarantors) all.push_back(&g);
  if (request.is("change", "release")) {
    const std::string* released = request.raw("released");
    const std::optional<size_t> at =
        released ? parse_choice_reference('g', *released, loan.guarantors.size()) : std::nullopt;
    // An index one past the end stands for a reference that does not resolve: nobody is then
    // removed from the list, and the text says "a guarantor" instead of a name.
    const size_t skip = at.value_or(all.size());
    std::vector<const Guarantor*> rest;
    for (size_t i = 0; i < all.size(); ++i) {
      if (i != skip) rest.push_back(all[i]);
    }
    return fmt::format("Release {}; still on: {}",
                       skip < all.size() ? all[skip]->name : std::string("a guarantor"),
                       names_text(rest));
  }
  if (request.is("change", "add")) {
    const std::string* name = request.raw("name");
    return fmt::format("Add {} ({}); still on: {}", name ? *name : "a guarantor",
                       request.display("capacity").value_or("capacity not set"), names_text(all));
  }
  return fmt::format("Unchanged: {}", names_text(all));
}

}  // namespace

std::variant<ModificationSummary, std::string> build_modification_summary(
    const Loan& loan, std::string_view kind, const FieldValues& values,
    const GoDocsMention& godocs) {
  std::variant<forms::FormSchema, std::string> schema = request_form_schema(loan, kind);
  if (std::string* message = std::get_if<std::string>(&schema)) return std::move(*message);
  const forms::FormSchema& form = std::get<forms::FormSchema>(schema);
  const Request request(form, values);

  // Items without a value add nothing, so the total covers the valued collateral only.
  Cents collateral_before = 0;
  for (const Collateral& item : loan.collateral) {
    if (item.value_amount)
      collateral_before = saturating_add(collateral_before, dollars(*item.value_amount));
  }
  const Cents balance_before = dollars(loan.balance);
  // The total without the item the request refers to. It stays at the full total when no item is
  // named, the reference does not resolve or the item has no value.
  Cents less_released = collateral_before;
  if (const std::string* item = request.raw("existing_item")) {
    if (const std::optional<size_t> at = parse_choice_reference('c', *item, loan.collateral.size());
        at && loan.collateral[*at].value_amount) {
      less_released =
          saturating_sub(collateral_before, dollars(*loan.collateral[*at].value_amount));
    }
  }
  Cents collateral_after = collateral_before;
  Cents balance_after = balance_before;
  // With items worth 300,000 and 200,000, the second one referred to and a new one estimated at
  // 250,000: substitute gives 550,000, release 300,000 and add 750,000. An estimate that is absent
  // or unreadable counts as 0. The balance does not change.
  if (kind == "collateral") {
    const std::optional<Cents> estimated = request.money("estimated_value");
    if (request.is("action", "substitute")) {
      collateral_after = saturating_add(less_released, estimated.value_or(0));
    } else if (request.is("action", "release")) {
      collateral_after = less_released;
    } else if (request.is("action", "add")) {
      collateral_after = saturating_add(collateral_before, estimated.value_or(0));
    }
  } else if (kind == "advance") {
    // The updated value replaces the whole collateral total and is not added to it. Without one
    // the total stays, and without a readable additional amount so does the balance.
    if (const std::optional<Cents> updated = request.money("updated_value"))
      collateral_after = *updated;
    if (const std::optional<Cents> more = request.money("additional_amount")) {
      balance_after = saturating_add(balance_before, *more);
    }
  }

  ModificationSummary summary;
  const ModificationKind* known = find_modification_kind(kind);
  summary.title = known ? std::string(known->title) : "Modification";
  SummaryHeadline& headline = summary.headline;
  if (kind == "rate") {
    headline = {"New rate", rate_text(values, form, loan, "rate_type"),
                fmt::format("was {}", loan.rate)};
  } else if (kind == "extension") {
    headline = {"New maturity", request.display("proposed_maturity").value_or(""),
                fmt::format("was {}", date_text(loan.maturity))};
  } else if (kind == "renewal") {
    // The label comes from the form so that the headline uses the form's wording for this loan;
    // the literal covers a form without the field.
    const forms::FormField* amount = forms::find_field(form, "proposed_amount");
    headline = {amount ? amount->label : "Renewal amount",
                request.display("proposed_amount").value_or(""),
                fmt::format("at {}", rate_text(values, form, loan, "rate_type"))};
  } else if (kind == "advance") {
    headline = {"Additional funds", request.display("additional_amount").value_or(""),
                fmt::format("balance becomes {}", money_text(balance_after))};
  } else if (kind == "collateral") {
    // Shows the new collateral's type when there is one, otherwise the existing item, as in a
    // plain release.
    std::optional<std::string> detail = request.display("collateral_type");
    if (!detail) detail = request.display("existing_item");
    headline = {"Collateral", request.display("action").value_or(""), std::move(detail)};
  } else {
    headline = {"Request", known ? std::string(known->title) : std::string(kind), std::nullopt};
  }

  std::vector<CardRow>& rows = summary.rows;
  push_row_if_present(rows, "Loan", std::to_string(loan.number));
  push_row_if_present(rows, "Balance", money_text(balance_before));
  push_row_if_present(rows, "Rate today", loan.rate);
  // Depends on the field being present, not on the kind, so the arrow appears in any request that
  // proposes a maturity.
  if (const std::optional<std::string> maturity = request.display("proposed_maturity")) {
    push_row_if_present(rows, "Maturity",
                        fmt::format("{} → {}", date_text(loan.maturity), *maturity));
  } else {
    push_row_if_present(rows, "Maturity", date_text(loan.maturity));
  }
  if (kind == "rate") {
    push_row_if_present(rows, "New rate", rate_text(values, form, loan, "rate_type"));
    if (const std::optional<std::string> recalculates = request.display("payment_recalculates")) {
      // Compares the displayed text, so this literal must stay in step with what
      // display_field_value returns for a true value; otherwise the row would read "Unchanged" for
      // a recalculated payment.
      push_row_if_present(rows, "Payment", *recalculates == "Yes" ? "Recalculated" : "Unchanged");
    }
  } else if (kind == "renewal") {
    push_row_if_present(rows, "New rate", rate_text(values, form, loan, "rate_type"));
    if (const std::string* months = request.raw("amortization_months")) {
      push_row_if_present(rows, "Amortization", fmt::format("{} months", *months));
    }
    if (loan.revolving) {
      push_row_if_present(rows, "Payment", "Interest only on the outstanding balance");
    }
    push_row_if_present(rows, "Renewal fee", request.display("renewal_fee"));
  } else if (kind == "advance") {
    push_row_if_present(rows, "New balance", money_text(balance_after));
    push_row_if_present(rows, "Commitment", money_text(dollars(loan.commitment)));
    push_row_if_present(rows, "Rate", rate_text(values, form, loan, "rate_treatment"));
    loan_to_value_rows(collateral_before, collateral_after, balance_before, balance_after, loan,
                       rows);
  } else if (kind == "extension") {
    push_row_if_present(rows, "Payment", request.display("payment_treatment"));
    push_row_if_present(rows, "Extension fee", request.display("extension_fee"));
  } else if (kind == "collateral") {
    push_row_if_present(rows, "Released", request.display("existing_item"));
    std::string estimate;
    // Joins whichever parts are present in this fixed order, with the separator only between two
    // parts.
    for (const std::string_view key : {"estimated_value", "valuation_source", "valuation_date"}) {
      if (const std::optional<std::string> shown = request.display(key)) {
        if (!estimate.empty()) estimate += " · ";
        estimate += *shown;
      }
    }
    push_row_if_present(rows, "Estimated value", estimate);
    push_row_if_present(rows, "Lien", request.display("lien_position"));
    // Both balances are equal for this kind, so a change in the ratio comes from the collateral
    // alone.
    loan_to_value_rows(collateral_before, collateral_after, balance_before, balance_after, loan,
                       rows);
  }
  push_row_if_present(rows, "Effective", request.display("effective_date"));
  push_row_if_present(rows, "Financial difficulty", request.display("financial_difficulty"));
  push_row_if_present(rows, "Guarantors", guarantors_row(loan, request));

  std::vector<NoteRow>& notes = summary.notes;
  // An offer lists the documents the request would need; a created transaction lists its own
  // documents under its id. With neither, no GoDocs note is added.
  if (std::holds_alternative<GoDocsOffered>(godocs)) {
    wrapped_note_rows(notes, "GoDocs", "Reply yes",
                      joined_titles(godocs_document_set(kind, values, loan)));
  } else if (const Transaction* created = std::get_if<Transaction>(&godocs)) {
    wrapped_note_rows(notes, "GoDocs", created->id, joined_titles(created->documents));
  }
  if (kind == "collateral" && request.is("action", "release") && loan.collateral.size() == 1) {
    wrapped_note_rows(notes, "Note", "",
                      "This releases the loan's only collateral; it would be unsecured.");
  }
  // An advance of 100,000 on a 450,000 balance with a 500,000 commitment is reported as 50,000
  // over. Reaching the commitment exactly gives no note, and the comparison also keeps the
  // subtraction below from wrapping.
  if (kind == "advance" && balance_after > dollars(loan.commitment)) {
    wrapped_note_rows(notes, "Note", "",
                      fmt::format("The new balance is {} over the original {} commitment.",
                                  money_text(balance_after - dollars(loan.commitment)),
                                  money_text(dollars(loan.commitment))));
  }
  if (request.is("change", "release") && loan.guarantors.size() == 1) {
    wrapped_note_rows(notes, "Note", "", "This releases the loan's only guarantor.");
  }
  // Tests the stored "true", whereas the row above shows the display text of the same field.
  if (request.is("financial_difficulty", "true")) {
    wrapped_note_rows(notes, "Note", "",
                      "Borrower in financial difficulty: the bank discloses this as a "
                      "modification to such a borrower.");
  }
  // Free texts are added for any kind that carries them, unchanged apart from the wrapping into
  // rows.
  for (const auto& [label, key] :
       {std::pair<std::string_view, std::string_view>{"Reason", "reason"},
        {"Proceeds", "purpose"},
        {"New collateral", "description"}}) {
    if (const std::string* text = request.raw(key)) wrapped_note_rows(notes, label, "", *text);
  }
  return summary;
}

// Gives no value when the form schema cannot be built. It passes no GoDocs mention, so a caller
// that has an offer to report appends it itself, as the confirm call does.
std::optional<std::string> modification_summary_text(const Loan& loan, std::string_view kind,
                                                     const FieldValues& values) {
  std::variant<ModificationSummary, std::string> built =
      build_modification_summary(loan, kind, values, std::monostate());
  const ModificationSummary* summary = std::get_if<ModificationSummary>(&built);
  if (summary == nullptr) return std::nullopt;
  std::string out = fmt::format("{} — {} — loan {}", summary->title, loan.borrower, loan.number);
  out += fmt::format("\n{}: {}", summary->headline.label, summary->headline.value);
  if (summary->headline.detail) out += "\n" + *summary->headline.detail;
  for (const CardRow& row : summary->rows) out += fmt::format("\n{}: {}", row.label, row.value);
  for (const NoteRow& note : summary->notes) {
    // Only the first row of a wrapped note has a label; the rows after it become lines of their
    // own without one. Sub-labels are not printed.
    out += note.label.empty() ? "\n" + note.text : fmt::format("\n{}: {}", note.label, note.text);
  }
  return out;
}

}  // namespace norva::banking_tools
