/*
 * Produces the wording that describes a loan modification: rate and loan-to-value texts, card and
 * note rows, and the titles of the documents it calls for. The functions share no state; each
 * works from the values and the loan it is handed, and returns text or appends to the caller's
 * rows. Absent values mostly lead to an empty text, a placeholder or no row rather than an error.
 * find_book_loan stands apart, reading the loan from the book and turning a failed or empty lookup
 * into a message.
 */
#include "norva-banking-tools/src/loan_mod/rows.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "norva-banking-tools/src/loan_mod/values.hpp"
#include "norva-json/src/text.hpp"

namespace norva::banking_tools {

namespace {

// Null means the key is absent; otherwise the pointer lasts as long as the map's entry.
const std::string* value_of(const FieldValues& values, std::string_view key) {
  const auto it = values.find(key);
  return it == values.end() ? nullptr : &it->second;
}

// The loan's collateral uses the spelling "Real estate", unlike the form value "real_estate"
// tested in add_documents.
bool has_real_estate(const Loan& loan) {
  return std::any_of(loan.collateral.begin(), loan.collateral.end(),
                     [](const Collateral& c) { return c.kind == "Real estate"; });
}

// Appends titles for one collateral action; an unknown action adds nothing. A missing or other
// collateral type falls to the security agreement and financing statement.
void add_documents(std::vector<std::string>& out, std::string_view action,
                   const FieldValues& values, const Loan& loan) {
  if (action == "add") {
    const std::string* type = value_of(values, "collateral_type");
    if (type != nullptr && *type == "deposit") {
      out.emplace_back("Assignment of Deposit Account");
    } else if (type != nullptr && *type == "real_estate") {
      out.emplace_back("Mortgage");
    } else {
      out.emplace_back("Commercial Security Agreement");
      out.emplace_back("UCC Financing Statement");
    }
  } else if (action == "release") {
    const std::string* item = value_of(values, "existing_item");
    // The collateral count is passed as the limit because the result is used as an index into that
    // list. A missing or unresolved item gets the financing statement amendment.
    const std::optional<size_t> at =
        item ? parse_choice_reference('c', *item, loan.collateral.size()) : std::nullopt;
    if (at && loan.collateral[*at].kind == "Real estate") {
      out.emplace_back("Release of Mortgage");
    } else {
      out.emplace_back("UCC Financing Statement Amendment (release)");
    }
  } else if (action == "substitute") {
    // A substitution is an addition plus a release, so both sets are added, the new item's
    // documents first.
    add_documents(out, "add", values, loan);
    add_documents(out, "release", values, loan);
  }
}

}  // namespace

// Works in whole tenths of a percent, rounded half up. For 200000 over 300000: 200000000 plus
// 150000 is 200150000, divided by 300000 gives 667, shown as 66.7%.
std::string loan_to_value_text(Cents amount, Cents value) {
  constexpr Cents kMax = ~Cents(0);
  // Guards the division by zero and the multiplication by 1000; the next test guards the rounding
  // addition. Without them unsigned arithmetic would wrap to a wrong ratio.
  if (value == 0 || amount > kMax / 1000) return "no valued collateral";
  const Cents scaled = amount * 1000;
  if (scaled > kMax - value / 2) return "no valued collateral";
  const Cents per_mille = (scaled + value / 2) / value;
  return fmt::format("{}.{}%", decimal_text(per_mille / 10), static_cast<unsigned>(per_mille % 10));
}

// The caller names the key that holds the rate treatment. The result is empty when the treatment
// is absent or unknown, or when a fixed rate has no value yet.
std::string rate_text(const FieldValues& values, const forms::FormSchema& form, const Loan& loan,
                      std::string_view controlling_key) {
  const std::string* treatment = value_of(values, controlling_key);
  if (treatment == nullptr) return {};
  if (*treatment == "same") return fmt::format("Unchanged, {}", loan.rate);
  if (*treatment == "fixed") {
    const std::string* rate = value_of(values, "proposed_rate");
    if (rate == nullptr) return {};
    return fmt::format("{} fixed", display_field_value(form, "proposed_rate", *rate));
  }
  if (*treatment == "variable") {
    const std::string* index = value_of(values, "index");
    const std::string* margin = value_of(values, "margin");
    // A missing index or margin is replaced by "Index" or "0%", so a half-filled variable rate
    // still reads as a formula.
    return fmt::format("{} + {}", index ? display_field_value(form, "index", *index) : "Index",
                       margin ? display_field_value(form, "margin", *margin) : "0%");
  }
  return {};
}

// Fills each line with as many words as fit in 110 characters. Empty text adds no rows.
void wrapped_note_rows(std::vector<NoteRow>& rows, std::string_view label,
                       std::string_view sub_label, std::string_view text) {
  const std::string collapsed = collapse_whitespace(text);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < collapsed.size()) {
    size_t end = collapsed.find(' ', start);
    if (end == std::string::npos) end = collapsed.size();
    const std::string_view word = std::string_view(collapsed).substr(start, end - start);
    // The 1 is the joining space: a line of 104 characters takes a 5-letter word (110) but not a
    // 6-letter one (111). A single word longer than 110 gets its own line, uncut.
    if (!lines.empty() && json::char_count(lines.back()) + 1 + json::char_count(word) <= 110) {
      lines.back() += ' ';
      lines.back() += word;
    } else {
      lines.emplace_back(word);
    }
    start = end + 1;
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    // The labels go on the first row; the following rows leave them blank and so read as its
    // continuation.
    if (i == 0) {
      rows.push_back({std::string(label), std::string(sub_label), std::move(lines[i])});
    } else {
      rows.push_back({"", "", std::move(lines[i])});
    }
  }
}

void push_row_if_present(std::vector<CardRow>& rows, std::string_view label,
                         const std::optional<std::string>& value) {
  if (value && !value->empty()) rows.push_back({std::string(label), *value});
}

void loan_to_value_rows(Cents value_before, Cents value_after, Cents amount_before,
                        Cents amount_after, const Loan& loan, std::vector<CardRow>& rows) {
  // With no value on either side there is nothing to compare. If just one side is zero, that side
  // reads "no valued collateral".
  if (value_before == 0 && value_after == 0) return;
  rows.push_back({"Collateral value",
                  fmt::format("{} → {}", money_text(value_before), money_text(value_after))});
  // One item without a value is enough to change the label, since the ratio can't account for it.
  const bool unvalued = std::any_of(loan.collateral.begin(), loan.collateral.end(),
                                    [](const Collateral& c) { return !c.value_amount; });
  rows.push_back({unvalued ? "Loan to value (valued items)" : "Loan to value",
                  fmt::format("{} → {}", loan_to_value_text(amount_before, value_before),
                              loan_to_value_text(amount_after, value_after))});
}

// Titles come in a fixed order: those of the kind, then the mortgage modification, then the
// guarantor's. The guarantor titles depend on "change" alone, whatever the kind.
std::vector<std::string> godocs_document_set(std::string_view kind, const FieldValues& values,
                                             const Loan& loan) {
  std::vector<std::string> out;
  if (kind == "rate" || kind == "extension") {
    out.emplace_back("Change in Terms Agreement");
  } else if (kind == "renewal") {
    out.emplace_back("Promissory Note (renewal)");
    out.emplace_back("Business Loan Agreement");
  } else if (kind == "advance") {
    out.emplace_back("Change in Terms Agreement (principal increase)");
    out.emplace_back("Disbursement Request and Authorization");
  } else if (kind == "collateral") {
    if (const std::string* action = value_of(values, "action")) {
      add_documents(out, *action, values, loan);
    }
  }
  if ((kind == "renewal" || kind == "advance" || kind == "extension") && has_real_estate(loan)) {
    out.emplace_back("Modification of Mortgage");
  }
  if (const std::string* change = value_of(values, "change")) {
    if (*change == "add") out.emplace_back("Commercial Guaranty");
    if (*change == "release") out.emplace_back("Release of Guarantor");
  }
  // Keeps the first of equal titles and preserves the order.
  std::vector<std::string> unique;
  for (std::string& title : out) {
    if (std::find(unique.begin(), unique.end(), title) == unique.end()) {
      unique.push_back(std::move(title));
    }
  }
  return unique;
}

std::variant<Loan, std::string> find_book_loan(const LoanBook& book, uint64_t number,
                                               std::stop_token stop) {
  BookAnswer<std::optional<Loan>> answer = book.loan_by_number(number, std::move(stop));
  // A failed read and an empty answer are told apart: the first reports the book's error, the
  // second says that the loan number is not on this book.
  if (const BookError* error = std::get_if<BookError>(&answer)) {
    return fmt::format("Error: the loan could not be read: {}", error->message);
  }
  std::optional<Loan>& loan = std::get<std::optional<Loan>>(answer);
  if (!loan) {
    return fmt::format("No loan {} on the {} book. Look it up with loan_mod_lookup.", number,
                       book.bank_name());
  }
  return std::move(*loan);
}

}  // namespace norva::banking_tools
