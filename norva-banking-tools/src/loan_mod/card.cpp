/*
 * Turns a modification request into a chat record card, either from live values or from the stored
 * text of a filed request. Both paths meet in modification_request_card, which has the summary
 * built first and then only lays it out, so a stored request is drawn by the same rules as a fresh
 * one. A refusal from the summary comes back as text on the live path and as no card on the stored
 * path.
 */
#include "norva-banking-tools/src/loan_mod/card.hpp"

#include <fmt/format.h>

#include "norva-banking-tools/src/loan_mod/fields.hpp"
#include "norva-chat/src/widgets.hpp"

namespace norva::banking_tools {

std::variant<chat::ChatWidget, std::string> modification_request_card(
    const BookFacts& book, const Loan& loan, std::string_view kind, const FieldValues& values,
    const std::optional<std::string>& request_id, const GoDocsMention& godocs) {
  std::variant<ModificationSummary, std::string> built =
      build_modification_summary(loan, kind, values, godocs);
  // The refusal text goes to the caller unchanged, before any part of the card exists.
  if (std::string* message = std::get_if<std::string>(&built)) return std::move(*message);
  ModificationSummary& summary = std::get<ModificationSummary>(built);

  chat::RecordCardSpec spec;
  // Only the presence of an id decides between filed and preview; an empty string would still
  // count as filed, so request_record_card turns empty ids away first.
  if (request_id) {
    spec.title = fmt::format("Request {}", *request_id);
    spec.footnote =
        book.sample
            ? std::string(
                  "Sample only. No core or loan origination system was updated, and no "
                  "credit decision was made.")
            : fmt::format("Filed with {}. Approval and booking happen there, not in this chat.",
                          book.bank);
  } else {
    spec.title = summary.title;
    spec.footnote =
        book.sample ? std::string(
                          "Not filed. Saying yes files this sample request here only. Nothing "
                          "goes to a core or a loan origination system, and nothing is approved.")
                    : fmt::format(
                          "Not filed. Saying yes files this request with {}. It is not an "
                          "approval.",
                          book.bank);
  }
  spec.subtitle = fmt::format("{} · Loan {}", loan.borrower, loan.number);
  spec.figure = chat::RecordCardFigure{summary.headline.label, summary.headline.value,
                                       summary.headline.detail};
  for (CardRow& row : summary.rows)
    spec.fields.emplace_back(std::move(row.label), std::move(row.value));
  // Without notes the card gets no list at all, not an empty one under a heading.
  if (!summary.notes.empty()) {
    chat::RecordCardList list;
    list.heading = "Request";
    for (NoteRow& note : summary.notes) {
      // A note row's label, sub-label and text fill the label, value and detail of a list row,
      // whose detail holds the 110 characters of a note line whole.
      list.rows.push_back({std::move(note.label), std::move(note.sub_label), std::move(note.text)});
    }
    spec.list = std::move(list);
  }
  return chat::record_card_widget(spec);
}

// Members that are not text are skipped, and emplace keeps the first value should a name repeat.
FieldValues field_values_of(const json::Value& fields) {
  FieldValues values;
  if (const json::Value::Object* members = fields.as_object()) {
    for (const json::Member& m : *members) {
      if (const json::String* text = m.second.as_string()) {
        values.emplace(std::string(m.first), text->str());
      }
    }
  }
  return values;
}

std::optional<chat::ChatWidget> request_record_card(std::string_view content) {
  const std::optional<RequestRecord> record = parse_request_record(content);
  // The kind is checked here because stored text may name one the table does not have.
  if (!record || record->id.empty() || find_modification_kind(record->kind) == nullptr) {
    return std::nullopt;
  }
  GoDocsMention godocs;
  if (record->godocs) godocs = *record->godocs;
  std::variant<chat::ChatWidget, std::string> card =
      modification_request_card({record->bank, record->sample}, record->loan, record->kind,
                                record_field_values(*record), record->id, godocs);
  // A stored request whose summary is refused gives no card, and the refusal text is dropped.
  if (chat::ChatWidget* widget = std::get_if<chat::ChatWidget>(&card)) return std::move(*widget);
  return std::nullopt;
}

}  // namespace norva::banking_tools
